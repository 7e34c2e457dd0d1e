// Groups: the text results and the group dicts.
#include "client/group.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

using G = GroupQueryItem;
constexpr auto kGroup = dict_table(key("name", &G::name), key("email", &G::email), key("description", &G::desc),
                                   key("group", &G::group), key("user", &G::user), key("host", &G::host),
                                   key("time", &G::time, time_text));

}  // namespace

Outcome group_add_result_to_py(Client& c, std::string grp_name, std::optional<std::string> email,
                               std::optional<std::string> desc, std::optional<std::string> groups) {
  return text_result(without_lock([&] { return cmd_group_add(c.port, c.user, c.uid, grp_name, email, desc, groups); }));
}

Outcome group_delete_result_to_py(Client& c, std::string grp_name) {
  return text_result(without_lock([&] { return cmd_group_delete(c.port, c.user, c.uid, grp_name); }));
}

Outcome group_edit_result_to_py(Client& c, std::string grp_name, std::optional<std::string> email,
                                std::optional<std::string> desc, std::optional<std::string> groups) {
  return text_result(
      without_lock([&] { return cmd_group_edit(c.port, c.user, c.uid, grp_name, email, desc, groups); }));
}

Outcome group_query_result_to_py(Client& c, std::string grp_name) {
  return from_result(without_lock([&] { return cmd_group_query(c.port, c.user, c.uid, grp_name); }),
                     [](const G& g) { return to_dict(g, kGroup); });
}

Outcome group_list_result_to_py(Client& c) {
  return from_result(without_lock([&] { return cmd_group_list(c.port, c.user, c.uid); }),
                     [](const std::vector<G>& groups) { return to_list(groups, kGroup); });
}

}  // namespace rir::py
