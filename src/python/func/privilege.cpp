// Privileges: the text results and the privilege dicts.
#include "client/privilege.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

using P = PrivilegeQueryItem;
constexpr auto kPrivilege =
    dict_table(key("id", &P::id), key("group_name", &P::group_name), key("permission", &P::permission),
               key("path", &P::path), key("comment", &P::comment), key("user", &P::user), key("host", &P::host),
               key("time", &P::time, time_text));

}  // namespace

Outcome privilege_add_result_to_py(Client& c, std::string group_name, std::string permission, std::string path,
                                   std::string comment) {
  return text_result(
      without_lock([&] { return cmd_privilege_add(c.port, c.user, c.uid, group_name, permission, path, comment); }));
}

Outcome privilege_edit_result_to_py(Client& c, std::int64_t id, std::string group_name, std::string permission,
                                    std::string path, std::string comment) {
  return text_result(without_lock(
      [&] { return cmd_privilege_edit(c.port, c.user, c.uid, id, group_name, permission, path, comment); }));
}

Outcome privilege_delete_by_id_result_to_py(Client& c, std::int64_t id) {
  return text_result(without_lock([&] { return cmd_privilege_delete_by_id(c.port, c.user, c.uid, id); }));
}

Outcome privilege_query_by_id_result_to_py(Client& c, std::int64_t id) {
  return from_result(without_lock([&] { return cmd_privilege_query_by_id(c.port, c.user, c.uid, id); }),
                     [](const P& p) { return to_dict(p, kPrivilege); });
}

Outcome privilege_list_result_to_py(Client& c) {
  return from_result(without_lock([&] { return cmd_privilege_list(c.port, c.user, c.uid); }),
                     [](const std::vector<P>& items) { return to_list(items, kPrivilege); });
}

}  // namespace rir::py
