// One file's history.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/error.hpp"
#include "protocol/reply_history.hpp"

namespace rir {

// A `file` that begins with "//" is a server path and goes out as it is; any
// other is a local path, converted through the workspace's mapping first.
Result<HistoryInfo> cmd_history(std::string_view address, std::string_view user, std::string_view uid,
                                std::string_view workspace, std::string_view file, std::int64_t max_number,
                                std::int64_t offset, bool descending);

}  // namespace rir
