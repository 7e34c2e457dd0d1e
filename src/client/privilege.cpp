#include "client/privilege.hpp"

#include "client/command.hpp"

namespace rir {

namespace {

constexpr std::string_view kTarget = "vurozi::privilege";
constexpr auto kFirst = HostName::before_connect;

// Commands without a privilege of their own send id -1; those that only name
// one send four empty texts.
auto privilege_request(std::string_view user, std::string_view uid, std::int64_t id,
                       std::string_view group_name = "", std::string_view permission = "",
                       std::string_view path = "", std::string_view comment = "") {
  return [=](std::string host) {
    return make_request<PrivilegeRequest>(std::string(user), std::move(host), std::string(uid), id,
                                          std::string(group_name), std::string(permission), std::string(path),
                                          std::string(comment));
  };
}

}  // namespace

Result<std::string> cmd_privilege_add(std::string_view address, std::string_view user, std::string_view uid,
                                      std::string_view group_name, std::string_view permission,
                                      std::string_view path, std::string_view comment) {
  return Command::one_reply_text(address, kTarget, CommandCode::privilege_add, kFirst,
                                 privilege_request(user, uid, -1, group_name, permission, path, comment));
}

Result<std::string> cmd_privilege_delete_by_id(std::string_view address, std::string_view user,
                                               std::string_view uid, std::int64_t id) {
  return Command::one_reply_text(address, kTarget, CommandCode::privilege_delete_by_id, kFirst,
                                 privilege_request(user, uid, id));
}

Result<std::string> cmd_privilege_edit(std::string_view address, std::string_view user, std::string_view uid,
                                       std::int64_t id, std::string_view group_name, std::string_view permission,
                                       std::string_view path, std::string_view comment) {
  return Command::one_reply_text(address, kTarget, CommandCode::privilege_edit, kFirst,
                                 privilege_request(user, uid, id, group_name, permission, path, comment));
}

Result<PrivilegeQueryItem> cmd_privilege_query_by_id(std::string_view address, std::string_view user,
                                                     std::string_view uid, std::int64_t id) {
  return Command::one_reply_as<PrivilegeQueryItem>(address, kTarget, CommandCode::privilege_query_by_id, kFirst,
                                                   privilege_request(user, uid, id));
}

Result<std::vector<PrivilegeQueryItem>> cmd_privilege_list(std::string_view address, std::string_view user,
                                                           std::string_view uid) {
  return Command::one_reply_as<std::vector<PrivilegeQueryItem>>(address, kTarget, CommandCode::privilege_list,
                                                                kFirst, privilege_request(user, uid, -1));
}

}  // namespace rir
