/*
 * Logs a user in or out on a server and records logins locally. cmd_login and cmd_connect both run
 * login_exchange, which sends the request, waits for an Ok reply and only then writes to the
 * stores; as_yx wraps its text error in the error type they return. cmd_logout makes its own
 * exchange and touches no store.
 */
#include "client/login.hpp"

#include "client/command.hpp"

namespace rir {

namespace {

constexpr std::string_view kTarget = "vurozi::login";

Result<std::string> login_exchange(std::string_view address, std::string_view user, std::string_view workspace,
                                   std::string_view uid, std::string_view password, LoginHistoryStore history,
                                   LoginTicketStore tickets) {
  // start calls the lambda before it returns, so capturing the views by reference is enough; the
  // record gets its own copies.
  auto cmd = Command::start(address, kTarget, CommandCode::login, HostName::after_connect, [&](std::string host) {
    return make_request<LoginRequest>(std::string(user), std::move(host), std::string(uid), std::string(password));
  });
  if (!cmd) return fail(std::move(cmd.error()));
  auto ticket = cmd->expect_ok();
  if (!ticket) return fail(std::move(ticket.error()));

  std::string result;
  // With a password the ticket goes to the store and stays out of the result; with an empty one
  // nothing is stored and the reply's detail is returned to the caller.
  if (!password.empty()) {
    if (auto saved = save_login_ticket(tickets, address, user, *ticket); !saved) return fail(std::move(saved.error()));
    result = "ok: user " + std::string(user) + " login.";
  } else {
    result = "ok: " + *ticket;
  }
  // Runs last, so a failed ticket save leaves no history entry. A failure here is returned
  // although the server has already accepted the login.
  if (auto saved = save_login_history(history, address, user, workspace); !saved) return fail(std::move(saved.error()));
  return result;
}

YxResult<std::string> as_yx(Result<std::string> r) {
  if (r) return std::move(*r);
  return yx_fail(std::move(r.error()));
}

}  // namespace

YxResult<std::string> cmd_login(std::string_view address, std::string_view user, std::string_view workspace,
                                std::string_view uid, std::string_view password, LoginHistoryStore history,
                                LoginTicketStore tickets) {
  return as_yx(login_exchange(address, user, workspace, uid, password, std::move(history), std::move(tickets)));
}

YxResult<std::string> cmd_connect(std::string_view address, std::string_view user, std::string_view workspace,
                                  std::string_view uid, std::string_view password, LoginHistoryStore history,
                                  LoginTicketStore tickets) {
  return as_yx(login_exchange(address, user, workspace, uid, password, std::move(history), std::move(tickets)));
}

Result<std::string> cmd_logout(std::string_view address, std::string_view user, std::string_view uid) {
  auto cmd = Command::start(address, kTarget, CommandCode::logout, HostName::after_connect, [&](std::string host) {
    return make_request<LogoutRequest>(std::string(user), std::move(host), std::string(uid));
  });
  if (!cmd) return fail(std::move(cmd.error()));
  auto detail = cmd->expect_ok();
  if (!detail) return fail(std::move(detail.error()));
  return "ok: " + *detail;
}

}  // namespace rir
