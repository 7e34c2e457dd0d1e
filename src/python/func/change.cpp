// Changes: numbers, the edit pair, and the dicts of change_list_status and
// changelist_query.
#include "client/change.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

using Numbers = std::vector<std::int64_t>;
using EditPair = std::pair<Numbers, std::string>;

constexpr auto kEdit = dict_table(key("updated_changes", &EditPair::first), key("desc", &EditPair::second));

// A dict whose one key holds the command's list.
Outcome numbers_dict(const char* name, const Numbers& numbers) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return python_error();
  Outcome list = to_py(numbers);
  if (!list) return list;
  if (PyDict_SetItemString(dict.get(), name, list->get()) != 0) return python_error();
  return dict;
}

Outcome status_text(std::int64_t status) { return to_str(status == 1 ? "submit" : "pending"); }

// Only the number is always there; each other key only with its field.
using S = ChangeInfo;
constexpr auto kChange = dict_table(
    key("change", &S::change), key("status", &S::status, status_text).omit_absent(),
    key("user", &S::user).omit_absent(), key("host", &S::host).omit_absent(),
    key("workspace", &S::workspace).omit_absent(), key("desc", &S::desc).omit_absent(),
    key("time", &S::time, time_text).omit_absent());

Outcome file_items(const std::vector<ChangeFileItem>& items) {
  return to_list(items, [](const ChangeFileItem& i) { return to_py(std::tie(i.arc_file, i.version, i.op)); });
}

// Every key always there; the time stays the server's integer.
using C = ChangeFileInfo;
constexpr auto kChangeFiles =
    dict_table(key("change", &C::change), key("user", &C::user), key("host", &C::host),
               key("workspace", &C::workspace), key("desc", &C::desc), key("time", &C::time),
               key("change_file_list", &C::change_file_list, file_items));

}  // namespace

Outcome change_new_result_to_py(Client& c, std::string desc) {
  return value_result(without_lock([&] { return cmd_change_new(c.port, c.user, c.uid, c.workspace, desc); }));
}

Outcome change_edit_result_to_py(Client& c, std::vector<std::int64_t> change_list, std::string desc) {
  return from_result(
      without_lock([&] { return cmd_change_edit(c.port, c.user, c.uid, c.workspace, change_list, desc); }),
      [](const EditPair& edited) { return to_dict(edited, kEdit); });
}

Outcome change_delete_result_to_py(Client& c, std::vector<std::int64_t> change_list) {
  return from_result(without_lock([&] { return cmd_change_delete(c.port, c.user, c.uid, c.workspace, change_list); }),
                     [](const Numbers& deleted) { return numbers_dict("deleted_pending_list", deleted); });
}

Outcome change_list_result_to_py(Client& c, std::int64_t status, std::string query_user,
                                 std::string query_workspace, std::string query_host, std::int64_t max_number,
                                 std::int64_t offset, bool descending) {
  return from_result(without_lock([&] {
                       return cmd_change_list(c.port, c.user, c.uid, c.workspace, status, query_user, query_workspace,
                                              query_host, max_number, offset, descending);
                     }),
                     [](const Numbers& changes) { return numbers_dict("change_list", changes); });
}

Outcome change_list_status_result_to_py(Client& c, std::vector<std::int64_t> change_list) {
  return from_result(without_lock([&] { return cmd_change_list_status(c.port, c.user, c.uid, change_list); }),
                     [](const std::vector<S>& changes) { return to_list(changes, kChange); });
}

Outcome changelist_query_result_to_py(Client& c, std::vector<std::int64_t> change_list) {
  return from_result(without_lock([&] { return cmd_changelist_query(c.port, c.user, c.uid, change_list); }),
                     [](const std::vector<C>& changes) { return to_list(changes, kChangeFiles); });
}

}  // namespace rir::py
