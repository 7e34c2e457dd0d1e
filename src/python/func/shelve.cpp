// The results of shelve add, query and delete.
#include "client/shelve.hpp"
#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

using Shelf = std::pair<std::int64_t, std::vector<std::string>>;
constexpr auto kShelf = dict_table(key("pending", &Shelf::first), key("shelved_files", &Shelf::second));

}  // namespace

Outcome shelve_add_result_to_py(Client& c, std::int64_t pending, std::vector<std::string> path_list, std::string rgx) {
  return value_result(without_lock(
      [&] { return cmd_shelve_add(c.port, c.user, c.uid, c.workspace, pending, path_list, std::move(rgx)); }));
}

Outcome shelve_query_result_to_py(Client& c, std::vector<std::int64_t> pending_list, std::string rgx) {
  return from_result(without_lock([&] {
                       return cmd_shelve_query(c.port, c.user, c.uid, c.workspace, std::move(pending_list),
                                               std::move(rgx));
                     }),
                     [](const std::vector<Shelf>& shelves) { return to_list(shelves, kShelf); });
}

Outcome shelve_delete_result_to_py(Client& c, std::int64_t pending, std::vector<std::string> path_list,
                                   std::string rgx) {
  return value_result(without_lock(
      [&] { return cmd_shelve_delete(c.port, c.user, c.uid, c.workspace, pending, path_list, std::move(rgx)); }));
}

}  // namespace rir::py
