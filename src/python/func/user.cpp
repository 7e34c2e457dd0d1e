// Users: the text results and the user dicts.
#include "client/user.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

using U = UserQueryItem;
constexpr auto kUser =
    dict_table(key("name", &U::name), key("fullname", &U::fullname), key("email", &U::email),
               key("description", &U::desc), key("group", &U::group), key("user", &U::user),
               key("host", &U::host), key("time", &U::time, time_text));

}  // namespace

Outcome user_add_result_to_py(Client& c, std::string username, std::optional<std::string> fullname,
                              std::optional<std::string> passwd, std::optional<std::string> groups,
                              std::optional<std::string> email, std::optional<std::string> desc) {
  return text_result(without_lock(
      [&] { return cmd_user_add(c.port, c.user, c.uid, username, fullname, passwd, groups, email, desc); }));
}

Outcome user_delete_result_to_py(Client& c, std::string username) {
  return text_result(without_lock([&] { return cmd_user_delete(c.port, c.user, c.uid, username); }));
}

Outcome user_edit_result_to_py(Client& c, std::string username, std::optional<std::string> fullname,
                               std::optional<std::string> passwd, std::optional<std::string> new_passwd,
                               std::optional<std::string> groups, std::optional<std::string> email,
                               std::optional<std::string> desc) {
  return text_result(without_lock([&] {
    return cmd_user_edit(c.port, c.user, c.uid, username, fullname, passwd, new_passwd, groups, email, desc);
  }));
}

Outcome user_query_result_to_py(Client& c, std::string username) {
  return from_result(without_lock([&] { return cmd_user_query(c.port, c.user, c.uid, username); }),
                     [](const U& u) { return to_dict(u, kUser); });
}

Outcome user_list_result_to_py(Client& c) {
  return from_result(without_lock([&] { return cmd_user_list(c.port, c.user, c.uid); }),
                     [](const std::vector<U>& users) { return to_list(users, kUser); });
}

}  // namespace rir::py
