#include "local/login_store.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "local/path.hpp"
#include "local/platform/protect.hpp"
#include "protocol/interrupt.hpp"

namespace rir {

// These members are defined here because the header only forward-declares SQLite::Database, and
// destroying the unique_ptr needs the complete type.
LoginStore::LoginStore(std::unique_ptr<SQLite::Database> db) : db_(std::move(db)) {}
LoginStore::LoginStore(LoginStore&&) noexcept = default;
LoginStore& LoginStore::operator=(LoginStore&&) noexcept = default;
LoginStore::~LoginStore() = default;

namespace {

// The column order is part of the contract: the insert gives its values by position and ticket_row
// reads `select *` by index. The table has no unique rule on port and user; save_login_ticket
// looks for the row first to keep one per pair. A table that already exists is left as it is.
constexpr const char* kCreateLoginTicket = R"(
            create table if not exists login_ticket (
                id      integer primary key,
                port    text not null,
                user    text not null,
                uid    text not null
            )
        )";

// SQLite gives the declared type "i64" numeric affinity, so a bound integer is stored as an
// integer, which the strict read of is_default relies on. Column order matters here as it does for
// the tickets.
constexpr const char* kCreateLoginHistory = R"(
            create table if not exists login_history (
                id          integer primary key,
                port        text not null,
                user        text,
                workspace   text,
                is_default  i64
            )
        )";

constexpr const char* kNoRows = "Query returned no rows";

// SQLite reports through exceptions; they end here as the error text.
template <class F>
auto sqlite_guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const SQLite::Exception& e) {
    return fail(e.what());
  }
}

constexpr int kBusyTimeoutMs = 5000;

// The busy time-out, waited in steps no longer than a wait slice, so that a
// call interrupted meanwhile stops waiting for the other connection (the
// statement then fails as after the whole time-out). The steps grow as
// SQLite's own do.
int busy_wait(void*, int count) {
  static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50};
  auto step = [](int i) { return i < static_cast<int>(std::size(kSteps)) ? kSteps[i] : kWaitSliceMs; };
  int waited = 0;
  for (int i = 0; i < count; ++i) waited += step(i);
  if (waited >= kBusyTimeoutMs) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(step(count), kBusyTimeoutMs - waited)));
  return interrupted_now() ? 0 : 1;
}

template <class Store>
YxResult<Store> open_store(std::string_view key, const char* create) {
  auto path = resolve_path(key);
  if (!path) return yx_fail(path.error());
  try {
    auto db = std::make_unique<SQLite::Database>(
        *path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    // The busy time-out is busy_wait's, not SQLite's own.
    sqlite3_busy_handler(db->getHandle(), busy_wait, nullptr);
    sqlite3_extended_result_codes(db->getHandle(), 1);
    db->exec(create);
    return Store(std::move(db));
  } catch (const SQLite::Exception& e) {
    return yx_fail(e.what());
  }
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Reads a row's columns in order, strictly: a value of another type is an error, not
// a conversion. The first such column is the row's error; later reads give nothing.
class Columns {
 public:
  explicit Columns(SQLite::Statement& query) : query_(query) {}

  // The empty text is only a placeholder: once a column has failed, result() returns the error and
  // drops the values.
  std::string text(int index) { return usable(index, SQLITE_TEXT) ? query_.getColumn(index).getString() : ""; }
  std::int64_t integer(int index) { return usable(index, SQLITE_INTEGER) ? query_.getColumn(index).getInt64() : 0; }

  template <class T>
  Result<T> result(T value) const {
    if (error_) return fail(*error_);
    return value;
  }

 private:
  bool usable(int index, int type) {
    // Keeps the first error, so the message names the leftmost bad column.
    if (error_) return false;
    // The type is asked before the value is fetched, since a conversion in SQLite can change the
    // type it reports.
    SQLite::Column column = query_.getColumn(index);
    if (column.getType() == type) return true;
    // A null user in a history row gives "Invalid column type Null at index: 2, name: user".
    error_ = std::string("Invalid column type ") + type_name(column.getType()) + " at index: " +
             std::to_string(index) + ", name: " + column.getName();
    return false;
  }

  // Refers to the caller's statement, which must stand on a row and outlive this reader.
  SQLite::Statement& query_;
  std::optional<std::string> error_;
};

// Bound as text (copied), embedded NUL bytes included.
void bind_text(SQLite::Statement& query, int index, std::string_view text) { query.bind(index, std::string(text)); }

// A protected ticket belongs to its row's port and user: pasted into another
// row it no longer unprotects. The length prefix keeps ("a:1", "bc") apart
// from ("a:1b", "c").
std::string ticket_context(std::string_view port, std::string_view user) {
  return std::to_string(port.size()) + ":" + std::string(port) + std::string(user);
}

Result<LoginTicketRow> ticket_row(SQLite::Statement& q) {
  Columns c(q);
  auto row = c.result(LoginTicketRow{c.integer(0), c.text(1), c.text(2), c.text(3)});
  // A ticket written before protection existed is read in the clear.
  if (!row || !is_protected_text(row->uid)) return row;
  auto uid = unprotect_for_user(row->uid, ticket_context(row->port, row->user));
  if (!uid) return std::unexpected(uid.error());
  row->uid = std::move(*uid);
  return row;
}

Result<LoginHistoryRow> history_row(SQLite::Statement& q) {
  Columns c(q);
  return c.result(LoginHistoryRow{c.integer(0), c.text(1), c.text(2), c.text(3), c.integer(4)});
}

}  // namespace

YxResult<LoginTicketStore> open_login_ticket() {
  return open_store<LoginTicketStore>("c_login_ticket", kCreateLoginTicket);
}

YxResult<LoginHistoryStore> open_login_history() {
  return open_store<LoginHistoryStore>("c_login_history", kCreateLoginHistory);
}

Result<LoginTicketRow> select_login_ticket(LoginTicketStore& store, std::string_view port, std::string_view user) {
  return sqlite_guarded([&]() -> Result<LoginTicketRow> {
    SQLite::Statement q(store.database(), "select * from login_ticket where port=(?1) and user=(?2)");
    bind_text(q, 1, port);
    bind_text(q, 2, user);
    if (!q.executeStep()) return fail(kNoRows);
    return ticket_row(q);
  });
}

Result<std::size_t> save_login_ticket(LoginTicketStore& store, std::string_view port, std::string_view user,
                                      std::string_view ticket) {
  auto protected_ticket = protect_for_user(ticket, ticket_context(port, user));
  if (!protected_ticket) return std::unexpected(protected_ticket.error());
  // Whether the row exists decides, not whether its ticket can be read: a row that
  // no longer unprotects (lost key, copied database) is replaced, never duplicated.
  bool exists = false;
  try {
    SQLite::Statement q(store.database(), "select id from login_ticket where port=(?1) and user=(?2)");
    bind_text(q, 1, port);
    bind_text(q, 2, user);
    exists = q.executeStep();
  } catch (const SQLite::Exception&) {
    exists = false;  // an unusable select falls through to the insert
  }
  return sqlite_guarded([&]() -> Result<std::size_t> {
    if (exists) {
      SQLite::Statement q(store.database(), "update login_ticket set uid=(?3) where port=(?1) and user=(?2)");
      bind_text(q, 1, port);
      bind_text(q, 2, user);
      bind_text(q, 3, *protected_ticket);
      return static_cast<std::size_t>(q.exec());
    }
    SQLite::Statement q(store.database(), "insert into login_ticket values (?1, ?2, ?3, ?4)");
    q.bind(1);
    bind_text(q, 2, port);
    bind_text(q, 3, user);
    bind_text(q, 4, *protected_ticket);
    return static_cast<std::size_t>(q.exec());
  });
}

Result<std::int64_t> count_login_history(LoginHistoryStore& store) {
  return sqlite_guarded([&]() -> Result<std::int64_t> {
    SQLite::Statement q(store.database(), "select count(*) from login_history");
    if (!q.executeStep()) return fail(kNoRows);
    Columns c(q);
    return c.result(c.integer(0));
  });
}

Result<std::size_t> save_login_history(LoginHistoryStore& store, std::string_view port, std::string_view user,
                                       std::string_view workspace) {
  auto count = count_login_history(store);
  if (!count) return std::unexpected(count.error());
  std::int64_t is_default = *count == 0 ? 1 : 0;
  try {
    SQLite::Statement q(store.database(),
                        "select id from login_history where port=(?1) and user=(?2) and workspace=(?3)");
    bind_text(q, 1, port);
    bind_text(q, 2, user);
    bind_text(q, 3, workspace);
    if (q.executeStep()) return 0;
  } catch (const SQLite::Exception&) {
    // an unusable select falls through to the insert
  }
  return sqlite_guarded([&]() -> Result<std::size_t> {
    SQLite::Statement q(store.database(), "insert into login_history values (?1, ?2, ?3, ?4, ?5)");
    q.bind(1);
    bind_text(q, 2, port);
    bind_text(q, 3, user);
    bind_text(q, 4, workspace);
    q.bind(5, is_default);
    return static_cast<std::size_t>(q.exec());
  });
}

Result<LoginHistoryRow> select_default_login(LoginHistoryStore& store) {
  return sqlite_guarded([&]() -> Result<LoginHistoryRow> {
    SQLite::Statement q(store.database(), "select * from login_history where is_default=1");
    if (!q.executeStep()) return fail(kNoRows);
    return history_row(q);
  });
}

}  // namespace rir
