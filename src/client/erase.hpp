// Erasing server paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/reply_file.hpp"

namespace rir {

// The paths go to the server as the caller wrote them; only a Recv reply is accepted.
Result<EraseInfo> cmd_erase(std::string_view address, std::string_view user, std::string_view uid,
                            const std::vector<std::string>& path_list, std::string_view rgx);

}  // namespace rir
