// delete: marks server files for deletion and removes their unchanged local copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/reply_file.hpp"

namespace rir {

Result<DeleteInfo> cmd_delete(std::string_view address, std::string_view user, std::string_view uid,
                              std::string_view workspace, std::vector<std::string> path_list, std::string_view rgx,
                              std::int64_t pending);

}  // namespace rir
