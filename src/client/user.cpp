/*
 * Sends the five user commands to the server, each as one UserRequest under its own command code.
 * The functions differ in that code, in the fields they fill and in how the reply is read: as text
 * for add, delete and edit, as parsed items for query and list. Each hands Command a callable that
 * builds the request once it is given the host name, so nothing is built before that name is
 * known. No state is kept between calls.
 */
#include "client/user.hpp"

#include "client/command.hpp"

namespace rir {

namespace {

constexpr std::string_view kTarget = "vurozi::user";
constexpr auto kFirst = HostName::before_connect;

// What add and edit may carry besides the name; absent ones go as null.
struct UserFields {
  // All six have the same type and callers fill them by position, so a changed order here still
  // compiles but sends values under the wrong field.
  std::optional<std::string> fullname, passwd, new_passwd, groups, email, desc;
};

// Returns a callable that makes the request from the host name. The three views are captured as
// views and copied into strings only when it runs, so their characters must live until then; the
// optional fields are owned by the callable.
auto user_request(std::string_view user, std::string_view uid, std::string_view username, UserFields f = {}) {
  return [=, f = std::move(f)](std::string host) {
    return make_request<UserRequest>(std::string(user), std::move(host), std::string(uid), std::string(username),
                                     f.fullname, f.passwd, f.new_passwd, f.groups, f.email, f.desc);
  };
}

}  // namespace

Result<std::string> cmd_user_add(std::string_view address, std::string_view user, std::string_view uid,
                                 std::string_view username, const std::optional<std::string>& fullname,
                                 const std::optional<std::string>& passwd, const std::optional<std::string>& groups,
                                 const std::optional<std::string>& email, const std::optional<std::string>& desc) {
  // The {} in third place is new_passwd, which add leaves absent; without it groups would land in
  // that field.
  return Command::one_reply_text(address, kTarget, CommandCode::user_add, kFirst,
                                 user_request(user, uid, username, {fullname, passwd, {}, groups, email, desc}));
}

Result<std::string> cmd_user_delete(std::string_view address, std::string_view user, std::string_view uid,
                                    std::string_view username) {
  // With no fields given, the default f leaves all six optionals absent.
  return Command::one_reply_text(address, kTarget, CommandCode::user_delete, kFirst,
                                 user_request(user, uid, username));
}

Result<std::string> cmd_user_edit(std::string_view address, std::string_view user, std::string_view uid,
                                  std::string_view username, const std::optional<std::string>& fullname,
                                  const std::optional<std::string>& passwd,
                                  const std::optional<std::string>& new_passwd,
                                  const std::optional<std::string>& groups, const std::optional<std::string>& email,
                                  const std::optional<std::string>& desc) {
  return Command::one_reply_text(address, kTarget, CommandCode::user_edit, kFirst,
                                 user_request(user, uid, username, {fullname, passwd, new_passwd, groups, email, desc}));
}

Result<UserQueryItem> cmd_user_query(std::string_view address, std::string_view user, std::string_view uid,
                                     std::string_view username) {
  return Command::one_reply_as<UserQueryItem>(address, kTarget, CommandCode::user_query, kFirst,
                                              user_request(user, uid, username));
}

Result<std::vector<UserQueryItem>> cmd_user_list(std::string_view address, std::string_view user,
                                                 std::string_view uid) {
  // A list names no user: the username goes as an empty string, not as null.
  return Command::one_reply_as<std::vector<UserQueryItem>>(address, kTarget, CommandCode::user_list, kFirst,
                                                           user_request(user, uid, ""));
}

}  // namespace rir
