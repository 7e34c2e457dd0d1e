#include "client/prelude.hpp"

#include "client/workspace.hpp"

namespace rir {

Result<std::vector<MappingRule>> workspace_prelude(std::string_view address, std::string_view user,
                                                   std::string_view uid, std::string_view workspace) {
  auto item = cmd_workspace_query(address, user, uid, workspace);
  if (!item) return fail(std::move(item.error()));
  return parse_mapping(item->root, item->mapping);
}

}  // namespace rir
