// The workspace prelude: the commands that convert between server and local
// paths first learn the workspace's root and mapping on a connection of their own.
#pragma once

#include <string_view>
#include <vector>

#include "local/db/workspace.hpp"
#include "protocol/error.hpp"

namespace rir {

// The rules of the client's workspace; a failed query's text comes back unchanged.
Result<std::vector<MappingRule>> workspace_prelude(std::string_view address, std::string_view user,
                                                   std::string_view uid, std::string_view workspace);

}  // namespace rir
