#include "client/delete.hpp"

#include <tuple>

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

// (arc_file, client_file or None); the recorded time is not shown.
Outcome deleted_items(const std::vector<DeleteItem>& items) {
  return to_list(items, [](const DeleteItem& item) { return to_py(std::tie(item.arc_file, item.client_file)); });
}

constexpr auto kDelete =
    dict_table(key("pending", &DeleteInfo::pending), key("deleted_items", &DeleteInfo::delete_item_list, deleted_items));

}  // namespace

Outcome delete_result_to_py(Client& c, std::vector<std::string> path_list, std::string rgx, std::int64_t pending) {
  return from_result(
      without_lock([&] { return cmd_delete(c.port, c.user, c.uid, c.workspace, std::move(path_list), rgx, pending); }),
      [](const DeleteInfo& info) { return to_dict(info, kDelete); });
}

}  // namespace rir::py
