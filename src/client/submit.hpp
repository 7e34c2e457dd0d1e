// Submit: the accepted files' content ids, the uploads of the contents the
// server lacks, and the commit of them all as one change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/command.hpp"
#include "protocol/error.hpp"
#include "protocol/reply_file.hpp"

namespace rir {

// Every file the server accepts ends read-only, uploaded or already stored;
// nothing is undone when a later step fails.
Result<InfoHeader> cmd_submit(std::string_view address, std::string_view user, std::string_view uid,
                              std::string_view workspace, std::vector<std::string> path_list, std::string desc,
                              std::string rgx, std::int64_t pending, const ProgressSender* progress = nullptr,
                              const StopFlag* stop = nullptr);

}  // namespace rir
