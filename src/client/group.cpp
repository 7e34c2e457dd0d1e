/*
 * Runs the group commands, which share one request type and differ in their command code and in
 * how the reply is read. Each takes its request builder from group_request and hands it to
 * Command. Edit alone starts the command itself and sorts the reply by its flag; the others leave
 * that to the one-reply helpers.
 */
#include "client/group.hpp"

#include "client/command.hpp"

namespace rir {

namespace {

constexpr std::string_view kTarget = "vurozi::group";
constexpr auto kFirst = HostName::before_connect;

// What add and edit may carry besides the name; absent ones go as null.
struct GroupFields {
  std::optional<std::string> email, desc, groups;
};

// Returns the builder that Command calls with the host name. The texts are captured as views, so
// the caller's strings must live until the request is built, while the optional fields are owned
// by the builder and copied into the request.
auto group_request(std::string_view user, std::string_view uid, std::string_view grp_name, GroupFields f = {}) {
  return [=, f = std::move(f)](std::string host) {
    return make_request<GroupRequest>(std::string(user), std::move(host), std::string(uid), std::string(grp_name),
                                      f.email, f.desc, f.groups);
  };
}

}  // namespace

Result<std::string> cmd_group_add(std::string_view address, std::string_view user, std::string_view uid,
                                  std::string_view grp_name, const std::optional<std::string>& email,
                                  const std::optional<std::string>& desc, const std::optional<std::string>& groups) {
  // An optional that holds an empty text is not absent: it goes out as an empty text, not as null.
  return Command::one_reply_text(address, kTarget, CommandCode::group_add, kFirst,
                                 group_request(user, uid, grp_name, {email, desc, groups}));
}

Result<std::string> cmd_group_delete(std::string_view address, std::string_view user, std::string_view uid,
                                     std::string_view grp_name) {
  return Command::one_reply_text(address, kTarget, CommandCode::group_delete, kFirst,
                                 group_request(user, uid, grp_name));
}

Result<std::string> cmd_group_edit(std::string_view address, std::string_view user, std::string_view uid,
                                   std::string_view grp_name, const std::optional<std::string>& email,
                                   const std::optional<std::string>& desc, const std::optional<std::string>& groups) {
  // The reply is read by hand because a Warning counts as success here and has to be logged
  // through the same command.
  auto cmd = Command::start(address, kTarget, CommandCode::group_edit, kFirst,
                            group_request(user, uid, grp_name, {email, desc, groups}));
  if (!cmd) return fail(std::move(cmd.error()));
  auto msg = cmd->receive();
  if (!msg) return fail(std::move(msg.error()));
  switch (msg->mf) {
    case MsgFlag::Ok: return std::move(msg->detail);
    case MsgFlag::Warning: cmd->log(LogLevel::warn, msg->detail); return std::string();
    // Any other flag is a failure with the reply's detail as its text.
    default: return fail(std::move(msg->detail));
  }
}

Result<GroupQueryItem> cmd_group_query(std::string_view address, std::string_view user, std::string_view uid,
                                       std::string_view grp_name) {
  return Command::one_reply_as<GroupQueryItem>(address, kTarget, CommandCode::group_query, kFirst,
                                               group_request(user, uid, grp_name));
}

Result<std::vector<GroupQueryItem>> cmd_group_list(std::string_view address, std::string_view user,
                                                   std::string_view uid) {
  // A list has no group to name, so the shared request carries an empty name and null fields.
  return Command::one_reply_as<std::vector<GroupQueryItem>>(address, kTarget, CommandCode::group_list, kFirst,
                                                            group_request(user, uid, ""));
}

}  // namespace rir
