// The constructor, new_with_default and the login methods.
#include "client/login.hpp"

#include "local/login_store.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

// A store that cannot be opened ends the call as an internal fault.
template <class Store>
PyResult<Store> open_or_fault(YxResult<Store> store, const char* what) {
  if (!store) return internal_fault(std::string("failed to get ") + what + " file: " + store.error().display());
  return std::move(*store);
}

PyResult<LoginTicketStore> ticket_store() { return open_or_fault(open_login_ticket(), "login ticket"); }
PyResult<LoginHistoryStore> history_store() { return open_or_fault(open_login_history(), "login history"); }

// Both stores, the history first, for the calls that need the two.
struct Stores {
  LoginHistoryStore history;
  LoginTicketStore tickets;
};

PyResult<Stores> both_stores() {
  auto history = history_store();
  if (!history) return std::unexpected(history.error());
  auto tickets = ticket_store();
  if (!tickets) return std::unexpected(tickets.error());
  return Stores{std::move(*history), std::move(*tickets)};
}

// The stored ticket of (port, user), "" when there is none.
std::string stored_uid(LoginTicketStore& store, const std::string& port, const std::string& user) {
  auto row = select_login_ticket(store, port, user);
  return row ? std::move(row->uid) : std::string();
}

// After an exchange: the ticket that the store now holds, or the fixed failure.
PyResult<std::string> reread_uid(const Client& c) {
  auto store = ticket_store();
  if (!store) return std::unexpected(store.error());
  auto row = select_login_ticket(*store, c.port, c.user);
  if (!row) return error_text("failed to get login ticket.");
  return std::move(row->uid);
}

}  // namespace

// The login stores wait on each other for up to their busy time-out, and
// the commands on the server: both with the interpreter lock released.

Outcome construct_yx(std::string port, std::string user, std::string workspace, std::string password) {
  Client c{std::move(port), std::move(user), std::move(workspace), std::move(password), {}};
  auto uid = without_lock([&]() -> PyResult<std::string> {
    auto store = ticket_store();
    if (!store) return std::unexpected(store.error());
    return stored_uid(*store, c.port, c.user);
  });
  if (!uid) return std::unexpected(uid.error());
  c.uid = std::move(*uid);
  return new_yx(std::move(c));
}

Outcome new_with_default_to_py() {
  auto client = without_lock([&]() -> PyResult<Client> {
    auto stores = both_stores();
    if (!stores) return std::unexpected(stores.error());
    auto row = select_default_login(stores->history);
    if (!row) return error_text("no default login found.");
    std::string uid = stored_uid(stores->tickets, row->port, row->user);
    return Client{std::move(row->port), std::move(row->user), std::move(row->workspace), "", std::move(uid)};
  });
  if (!client) return std::unexpected(client.error());
  return new_yx(std::move(*client));
}

Outcome connect_to_py(Client& c) {
  auto uid = without_lock([&]() -> PyResult<std::string> {
    auto stores = both_stores();
    if (!stores) return std::unexpected(stores.error());
    auto done = cmd_connect(c.port, c.user, c.workspace, c.uid, c.password, std::move(stores->history),
                            std::move(stores->tickets));
    if (!done) return error_text(done.error().display());
    return reread_uid(c);
  });
  if (!uid) return std::unexpected(uid.error());
  c.uid = std::move(*uid);
  return Ref::borrow(Py_None);
}

Outcome login_to_py(Client& c, std::string passwd) {
  auto done = without_lock([&]() -> PyResult<std::string> {
    auto stores = both_stores();
    if (!stores) return std::unexpected(stores.error());
    auto login =
        cmd_login(c.port, c.user, c.workspace, c.uid, passwd, std::move(stores->history), std::move(stores->tickets));
    // A non-empty password refreshes the ticket whatever the exchange gave.
    if (!passwd.empty()) {
      auto uid = reread_uid(c);
      if (!uid) return std::unexpected(uid.error());
      c.uid = std::move(*uid);
    }
    if (!login) return error_text(login.error().display());
    return std::move(*login);
  });
  if (!done) return std::unexpected(done.error());
  return to_str(*done);
}

Outcome logout_to_py(Client& c) {
  auto done = without_lock([&] { return cmd_logout(c.port, c.user, c.uid); });
  if (!done) return error_text(std::move(done.error()));
  return to_str(*done);
}

}  // namespace rir::py
