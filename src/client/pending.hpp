// Moving files into a pending change, and listing pending changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/reply_change.hpp"
#include "protocol/reply_file.hpp"

namespace rir {

// The paths go to the server as the caller wrote them.
Result<PendingInfo> cmd_pending(std::string_view address, std::string_view user, std::string_view uid,
                                std::string_view workspace, const std::vector<std::string>& path_list,
                                const std::vector<std::int64_t>& pendinglist, std::int64_t new_pending,
                                std::string_view rgx);
Result<std::vector<PendingFileInfo>> cmd_pendinglist_query(std::string_view address, std::string_view user,
                                                           std::string_view uid,
                                                           const std::vector<std::int64_t>& pending_list);

}  // namespace rir
