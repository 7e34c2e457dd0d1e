/*
 * Sends the changelist requests and reads the single reply each one gets. Five commands fill a
 * ChangeFields, change_request wraps it in a callable, and Command calls that with the host name,
 * sends the record and reads one envelope; cmd_changelist_query builds a different record inline.
 * The host name is fetched before connecting, so a failure there opens no connection. No state is
 * kept between calls: each has its own connection, closed before it returns.
 */
#include "client/change.hpp"

#include "client/command.hpp"
#include "protocol/reply_payload.hpp"

namespace rir {

namespace {

constexpr std::string_view kTarget = "vurozi::change";
constexpr auto kFirst = HostName::before_connect;

// The request the five change commands share; each fills what it does not
// use with these values.
struct ChangeFields {
  // The text members are views of the caller's arguments, so a value must not outlive the command
  // call that fills it. Designated initialisers must follow declaration order, so reordering these
  // members stops the callers from compiling.
  std::string_view workspace{};
  std::vector<std::int64_t> change_list{};
  std::string_view desc{};
  std::int64_t status = 0;
  std::string_view query_user{}, query_workspace{}, query_host{};
  // Only cmd_change_list sets these; the other users of the struct still send 500 and 0.
  std::int64_t max_number = 500, offset = 0;
  bool descending = false;
};

// The callable holds views of user and uid but owns f, so the change list outlives this function's
// return. It is not mutable, which makes f const inside it: the list cannot be moved out into the
// record.
auto change_request(std::string_view user, std::string_view uid, ChangeFields f) {
  return [=, f = std::move(f)](std::string host) {
    return make_request<ChangeRequest>(std::string(user), std::move(host), std::string(uid),
                                       std::string(f.workspace), f.change_list, std::string(f.desc), f.status,
                                       std::string(f.query_user), std::string(f.query_workspace),
                                       std::string(f.query_host), f.max_number, f.offset, f.descending);
  };
}

}  // namespace

Result<std::int64_t> cmd_change_new(std::string_view address, std::string_view user, std::string_view uid,
                                    std::string_view workspace, std::string_view desc) {
  // The one reply that is not JSON: the number as decimal text.
  auto number = Command::one_reply_text(address, kTarget, CommandCode::change_new, kFirst,
                                        change_request(user, uid, {.workspace = workspace, .desc = desc}));
  if (!number) return fail(std::move(number.error()));
  // The whole detail must be one number: "42" gives 42, while "42 " or an empty detail is an
  // error.
  return parse_decimal_i64(*number);
}

Result<std::pair<std::vector<std::int64_t>, std::string>> cmd_change_edit(
    std::string_view address, std::string_view user, std::string_view uid, std::string_view workspace,
    const std::vector<std::int64_t>& change_list, std::string_view desc) {
  // An Ok reply whose detail does not parse as this pair also fails, so an error here does not
  // prove that the edit was refused.
  return Command::one_reply_as<std::pair<std::vector<std::int64_t>, std::string>>(
      address, kTarget, CommandCode::change_edit, kFirst,
      change_request(user, uid, {.workspace = workspace, .change_list = change_list, .desc = desc}));
}

Result<std::vector<std::int64_t>> cmd_change_delete(std::string_view address, std::string_view user,
                                                    std::string_view uid, std::string_view workspace,
                                                    const std::vector<std::int64_t>& change_list) {
  // The numbers come from the reply and are not compared with change_list.
  return Command::one_reply_as<std::vector<std::int64_t>>(
      address, kTarget, CommandCode::change_delete, kFirst,
      change_request(user, uid, {.workspace = workspace, .change_list = change_list}));
}

Result<std::vector<std::int64_t>> cmd_change_list(std::string_view address, std::string_view user,
                                                  std::string_view uid, std::string_view workspace,
                                                  std::int64_t status, std::string_view query_user,
                                                  std::string_view query_workspace, std::string_view query_host,
                                                  std::int64_t max_number, std::int64_t offset, bool descending) {
  // The query_ values travel beside the caller's own user, workspace and host name and do not
  // replace them.
  return Command::one_reply_as<std::vector<std::int64_t>>(
      address, kTarget, CommandCode::change_list, kFirst,
      change_request(user, uid,
                     {.workspace = workspace, .status = status, .query_user = query_user,
                      .query_workspace = query_workspace, .query_host = query_host, .max_number = max_number,
                      .offset = offset, .descending = descending}));
}

// The one change command that sends an empty workspace.
Result<std::vector<ChangeInfo>> cmd_change_list_status(std::string_view address, std::string_view user,
                                                       std::string_view uid,
                                                       const std::vector<std::int64_t>& change_list) {
  return Command::one_reply_as<std::vector<ChangeInfo>>(address, kTarget, CommandCode::change_list_status, kFirst,
                                                        change_request(user, uid, {.change_list = change_list}));
}

Result<std::vector<ChangeFileInfo>> cmd_changelist_query(std::string_view address, std::string_view user,
                                                         std::string_view uid,
                                                         const std::vector<std::int64_t>& change_list) {
  return Command::one_reply_as<std::vector<ChangeFileInfo>>(
      address, kTarget, CommandCode::changelist_query, kFirst, [&](std::string host) {
        // Capturing by reference is enough, since the callable runs before one_reply_as returns.
        return make_request<ChangelistQueryRequest>(std::string(user), std::move(host), std::string(uid),
                                                    change_list);
      });
}

}  // namespace rir
