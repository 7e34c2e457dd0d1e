// Workspaces: the text results and the workspace dicts.
#include "client/workspace.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

// Only 1 means locked; the server may send other values.
Outcome locked(std::int64_t lock) { return to_py(lock == 1); }

using W = WorkspaceItem;
constexpr auto kWorkspace =
    dict_table(key("name", &W::name), key("root", &W::root), key("mapping", &W::mapping),
               key("description", &W::description), key("lock", &W::lock, locked), key("user", &W::user),
               key("host", &W::host), key("time", &W::time, time_text));

}  // namespace

Outcome workspace_add_result_to_py(Client& c, std::string name, std::string root, std::string mapping,
                                   std::string desc, std::int64_t lock) {
  return text_result(
      without_lock([&] { return cmd_workspace_add(c.port, c.user, c.uid, name, root, mapping, desc, lock); }));
}

Outcome workspace_delete_result_to_py(Client& c, std::string name) {
  return text_result(without_lock([&] { return cmd_workspace_delete(c.port, c.user, c.uid, name); }));
}

Outcome workspace_edit_result_to_py(Client& c, std::string name, std::string new_name, std::string root,
                                    std::string mapping, std::string desc, std::int64_t lock) {
  return text_result(without_lock(
      [&] { return cmd_workspace_edit(c.port, c.user, c.uid, name, new_name, root, mapping, desc, lock); }));
}

Outcome workspace_query_result_to_py(Client& c, std::string name) {
  return from_result(without_lock([&] { return cmd_workspace_query(c.port, c.user, c.uid, name); }),
                     [](const W& w) { return to_dict(w, kWorkspace); });
}

Outcome workspace_list_result_to_py(Client& c, std::int64_t max_number, std::int64_t offset, bool descending) {
  return from_result(
      without_lock([&] { return cmd_workspace_list(c.port, c.user, c.uid, max_number, offset, descending); }),
      [](const std::vector<W>& items) { return to_list(items, kWorkspace); });
}

}  // namespace rir::py
