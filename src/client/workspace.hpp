// The workspace administration commands.
#pragma once

#include <string_view>

#include "protocol/error.hpp"
#include "protocol/reply_admin.hpp"

namespace rir {

// One workspace record by name; also the first step of the workspace prelude.
Result<WorkspaceItem> cmd_workspace_query(std::string_view address, std::string_view user, std::string_view uid,
                                          std::string_view name);

}  // namespace rir
