// The two login stores in the per-user data folder: the tickets the server issued
// (one per server address and user) and the logins made (the first is the default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/error.hpp"

namespace SQLite {
class Database;
}

namespace rir {

struct LoginTicketRow {
  std::int64_t id = 0;
  std::string port;
  std::string user;
  std::string uid;  // the ticket in the clear

  bool operator==(const LoginTicketRow&) const = default;
};

struct LoginHistoryRow {
  std::int64_t id = 0;
  std::string port;
  std::string user;
  std::string workspace;
  std::int64_t is_default = 0;

  bool operator==(const LoginHistoryRow&) const = default;
};

// An open SQLite connection, closed when the store is dropped. Used by one thread.
class LoginStore {
 public:
  explicit LoginStore(std::unique_ptr<SQLite::Database> db);
  LoginStore(LoginStore&&) noexcept;
  LoginStore& operator=(LoginStore&&) noexcept;
  ~LoginStore();

  SQLite::Database& database() const { return *db_; }

 private:
  std::unique_ptr<SQLite::Database> db_;
};

class LoginTicketStore : public LoginStore {
  using LoginStore::LoginStore;
};

class LoginHistoryStore : public LoginStore {
  using LoginStore::LoginStore;
};

// Open (creating when missing) login_ticket.db and login_history.db.
YxResult<LoginTicketStore> open_login_ticket();
YxResult<LoginHistoryStore> open_login_history();

// The row of (port, user) with its ticket unprotected. Texts are compared as given.
Result<LoginTicketRow> select_login_ticket(LoginTicketStore& store, std::string_view port, std::string_view user);
// Replaces the ticket of (port, user), or adds the row; the ticket is stored protected.
Result<std::size_t> save_login_ticket(LoginTicketStore& store, std::string_view port, std::string_view user,
                                      std::string_view ticket);

Result<std::int64_t> count_login_history(LoginHistoryStore& store);
// Adds the login unless it is known (then 0); the first login ever saved is the default.
Result<std::size_t> save_login_history(LoginHistoryStore& store, std::string_view port, std::string_view user,
                                       std::string_view workspace);
Result<LoginHistoryRow> select_default_login(LoginHistoryStore& store);

}  // namespace rir
