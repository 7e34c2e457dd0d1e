// status: the server's state of files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/reply_status.hpp"

namespace rir {

// Asks the server about the listed paths and returns its items; an empty path_list fails, and the
// list is consumed by the request.
Result<std::vector<StatusItem>> cmd_status(std::string_view address, std::string_view user, std::string_view uid,
                                           std::string_view workspace, std::vector<std::string> path_list,
                                           std::string_view rgx);

}  // namespace rir
