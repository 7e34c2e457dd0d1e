#include "local/login_store.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "local/path.hpp"
#include "local/platform/protect.hpp"
#include "local/temp_dir.hpp"
#include "protocol/interrupt.hpp"

namespace rir {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

class LoginStoreTest : public ::testing::Test {
 protected:
  // Declared before xdg, because members are initialised in order of declaration and xdg reads
  // this path.
  TempDir home;
  ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().c_str()};

  // Only builds the name; the folder itself appears once the code under test creates it.
  std::string yx() const { return home / "yx"; }
  std::string key_file() const { return yx() + "/" + std::string(kProtectKeyFileName); }

  // The raw column texts, read past the store.
  std::vector<std::string> raw_uids() const {
    SQLite::Database db(yx() + "/login_ticket.db");
    SQLite::Statement q(db, "select uid from login_ticket order by id");
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  }
  void raw_exec(const std::string& file, const std::string& sql) const {
    SQLite::Database db(yx() + "/" + file, SQLite::OPEN_READWRITE);
    db.exec(sql);
  }
  // Lets the store create its table, then writes a row past it.
  template <class Open>
  void put_row(Open open, const std::string& file, const std::string& sql) const {
    ASSERT_TRUE(open());
    raw_exec(file, sql);
  }
};

TEST_F(LoginStoreTest, ResolvesKeysInTheDataFolder) {
  // This shows that resolving a key is what creates the folder, since the fixture does not.
  EXPECT_FALSE(std::filesystem::exists(yx()));
  EXPECT_EQ(resolve_path("c_login_ticket"), yx() + "/login_ticket.db");
  EXPECT_TRUE(std::filesystem::is_directory(yx()));
  EXPECT_EQ(resolve_path("c_login_history"), yx() + "/login_history.db");
  // Keys match as a whole and by case, so neither a capital letter nor a mere prefix finds a path.
  EXPECT_EQ(resolve_path("C_login_ticket").error(), "unknown path for C_login_ticket");
  EXPECT_EQ(resolve_path("c_login").error(), "unknown path for c_login");
  EXPECT_EQ(resolve_path("").error(), "unknown path for ");
}

TEST_F(LoginStoreTest, DataFolderCreationRules) {
  // The resolver creates one level only; the module's folder call creates parents.
  ScopedEnv deep("XDG_CONFIG_HOME", (home / "a/b").c_str());
  // Neither a nor a/b exists yet, so creating the single level yx fails with ENOENT. Once
  // yx_data_dir has built the whole chain, the same key resolves below.
  EXPECT_EQ(resolve_path("c_login_ticket").error(), os_error_text(ENOENT));
  EXPECT_EQ(yx_data_dir(), home / "a/b/yx");
  struct stat st;
  ASSERT_EQ(::stat((home / "a/b/yx").c_str(), &st), 0);
  // Only the owner may enter the data folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(yx_data_dir(), home / "a/b/yx");  // again: already there
  EXPECT_EQ(resolve_path("c_login_ticket"), home / "a/b/yx/login_ticket.db");

  // A relative folder is taken from the current one, its first level included.
  auto cwd = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is changed for one call and set back
  // before the checks.
  std::filesystem::current_path(home.path());
  ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv h("HOME", "h");
  auto relative = yx_data_dir();
  std::filesystem::current_path(cwd);
  // The returned path stays relative; the folder is found below home because that was the current
  // folder during the call.
  EXPECT_EQ(relative, "h/.config/yx");
  EXPECT_TRUE(std::filesystem::is_directory(home / "h/.config/yx"));
}

TEST_F(LoginStoreTest, ConfigFolderComesFromTheEnvironment) {
  {
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");  // ignored: not absolute
    ScopedEnv h("HOME", home.path().c_str());
    // The resolver adds only the yx level, so .config must already be there.
    std::filesystem::create_directory(home / ".config");
    EXPECT_EQ(resolve_path("c_login_ticket"), home / ".config/yx/login_ticket.db");
  }
  ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr);
  // An unset and an empty HOME must behave alike. The cast gives both list elements one type,
  // without which the list would not compile.
  for (const char* h : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv no_home("HOME", h);
    EXPECT_EQ(resolve_path("c_login_ticket").error(), "failed to get config dir");
    EXPECT_EQ(yx_data_dir().error(), "failed to get config dir");
    // Opening a store wraps the failure in an error object whose detail holds the same text that
    // the path functions return directly.
    EXPECT_EQ(open_login_ticket().error().detail, "failed to get config dir");
    EXPECT_EQ(open_login_history().error().detail, "failed to get config dir");
  }
}

TEST_F(LoginStoreTest, CreatesTablesWithTheirStatementTexts) {
  ASSERT_TRUE(open_login_ticket());
  ASSERT_TRUE(open_login_history());
  auto sql_of = [&](const std::string& file, const std::string& table) {
    SQLite::Database db(yx() + "/" + file);
    SQLite::Statement q(db, "select sql from sqlite_master where name=?1");
    q.bind(1, table);
    std::string sql = q.executeStep() ? q.getColumn(0).getString() : std::string();
    // Everything before the first parenthesis is cut off. If the table has no row, sql is empty,
    // find returns npos and min brings it back to 0, so substr gives "" instead of throwing.
    return sql.substr(std::min(sql.find('('), sql.size()));
  };
  // SQLite rewrites the head of the statement but keeps the column list as written.
  EXPECT_EQ(sql_of("login_ticket.db", "login_ticket"),
            "(\n"
            "                id      integer primary key,\n"
            "                port    text not null,\n"
            "                user    text not null,\n"
            "                uid    text not null\n"
            "            )");
  EXPECT_EQ(sql_of("login_history.db", "login_history"),
            "(\n"
            "                id          integer primary key,\n"
            "                port        text not null,\n"
            "                user        text,\n"
            "                workspace   text,\n"
            "                is_default  i64\n"
            "            )");
  // Opening again keeps what is there.
  {
    // This store closes at the end of the block, so the ticket read back later can only have come
    // from the file.
    auto store = open_login_ticket();
    ASSERT_TRUE(store);
    ASSERT_TRUE(save_login_ticket(*store, "h:1", "u", "t"));
  }
  auto again = open_login_ticket();
  ASSERT_TRUE(again);
  EXPECT_EQ(select_login_ticket(*again, "h:1", "u")->uid, "t");
}

TEST_F(LoginStoreTest, OpenFailureIsSQLitesText) {
  // SQLite cannot open a folder as a database, which forces the failure without touching
  // permissions.
  std::filesystem::create_directories(yx() + "/login_ticket.db");  // a folder where the file should be
  auto store = open_login_ticket();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().detail, "unable to open database file");
}

TEST_F(LoginStoreTest, ABusyWaitEndsWhenTheCallIsInterrupted) {
  ASSERT_TRUE(open_login_history());
  SQLite::Database other(yx() + "/login_history.db", SQLite::OPEN_READWRITE);
  other.exec("begin exclusive");  // the store now waits for it, up to 5 s
  struct AfterTwo final : Interruption {
    int asked = 0;
    bool requested() override { return ++asked == 2; }
  } check;
  const auto start = std::chrono::steady_clock::now();
  {
    InterruptScope scope(&check);
    EXPECT_FALSE(open_login_history());
  }
  EXPECT_EQ(check.asked, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "well before the 5 s time-out";
  other.exec("rollback");
}

TEST_F(LoginStoreTest, FirstLoginIsTheDefault) {
  auto store = open_login_history();
  ASSERT_TRUE(store);
  EXPECT_EQ(select_default_login(*store).error(), "Query returned no rows");
  EXPECT_EQ(count_login_history(*store), 0);
  // The result is the number of rows written. Server, user and workspace together identify a
  // login, so a change in any one of them, even a trailing blank, adds a row; of the six saves
  // here five add one.
  EXPECT_EQ(save_login_history(*store, "h:1", "ann", "ws"), 1u);
  EXPECT_EQ(save_login_history(*store, "h:2", "bob", "ws"), 1u);
  EXPECT_EQ(save_login_history(*store, "h:1", "ann", "ws"), 0u);   // known: nothing written
  EXPECT_EQ(save_login_history(*store, "h:1", "Ann", "ws"), 1u);   // compared as given
  EXPECT_EQ(save_login_history(*store, "h:1", "ann ", "ws"), 1u);
  EXPECT_EQ(save_login_history(*store, "h:1", "ann", "ws2"), 1u);
  EXPECT_EQ(count_login_history(*store), 5);
  // Later logins do not take over the default: it is still row 1, the first one saved.
  EXPECT_EQ(select_default_login(*store), (LoginHistoryRow{1, "h:1", "ann", "ws", 1}));

  SQLite::Database db(yx() + "/login_history.db");
  // The store gives back a single default row, so a raw count is needed to show that no other row
  // carries the mark.
  EXPECT_EQ(db.execAndGet("select count(*) from login_history where is_default=1").getInt64(), 1);
}

TEST_F(LoginStoreTest, DefaultRowOfAnotherTypeIsAnError) {
  put_row(open_login_history, "login_history.db", "insert into login_history values (null, 'h:1', null, 'ws', 1)");
  auto store = open_login_history();
  ASSERT_TRUE(store);
  EXPECT_EQ(select_default_login(*store).error(), "Invalid column type Null at index: 2, name: user");
}

TEST_F(LoginStoreTest, TicketIsStoredProtectedAndReplacedInPlace) {
  auto store = open_login_ticket();
  ASSERT_TRUE(store);
  EXPECT_EQ(select_login_ticket(*store, "h:1", "ann").error(), "Query returned no rows");
  EXPECT_EQ(save_login_ticket(*store, "h:1", "ann", "first-ticket"), 1u);
  // Same server and user, so the row is updated and keeps id 1, as the comparison below shows.
  EXPECT_EQ(save_login_ticket(*store, "h:1", "ann", "second-ticket"), 1u);
  EXPECT_EQ(save_login_ticket(*store, "h:1", "Ann", "other-ticket"), 1u);  // another row
  EXPECT_EQ(select_login_ticket(*store, "h:1", "ann"), (LoginTicketRow{1, "h:1", "ann", "second-ticket"}));
  EXPECT_EQ(select_login_ticket(*store, "h:1", "Ann")->uid, "other-ticket");
  EXPECT_EQ(select_login_ticket(*store, "h:1", " ann").error(), "Query returned no rows");

  auto uids = raw_uids();
  // Three saves leave two rows, because the second one replaced the first.
  ASSERT_EQ(uids.size(), 2u);
  for (auto& u : uids) {
    EXPECT_TRUE(is_protected_text(u)) << u;
    // Each ticket saved above contains the word "ticket", so finding it in the raw column would
    // mean it was stored in clear text.
    EXPECT_EQ(u.find("ticket"), std::string::npos) << u;
  }
  struct stat st;
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  // The key file can be read and written by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(LoginStoreTest, ClearTextTicketIsReadAsIs) {
  put_row(open_login_ticket, "login_ticket.db", "insert into login_ticket values (null, 'h:1', 'ann', 'plain-uid')");
  auto store = open_login_ticket();
  ASSERT_TRUE(store);
  EXPECT_EQ(select_login_ticket(*store, "h:1", "ann")->uid, "plain-uid");
  raw_exec("login_ticket.db", "insert into login_ticket values (null, 'h:1', 'bob', x'00')");
  EXPECT_EQ(select_login_ticket(*store, "h:1", "bob").error(), "Invalid column type Blob at index: 3, name: uid");
  EXPECT_FALSE(std::filesystem::exists(key_file()));  // reading clear text needs no key
}

// A row whose ticket no longer unprotects is refused on reading, and the next
// save replaces it rather than adding a row that reads would never reach.
TEST_F(LoginStoreTest, UnreadableTicketIsRefusedThenReplaced) {
  auto store = open_login_ticket();
  ASSERT_TRUE(store);
  ASSERT_TRUE(save_login_ticket(*store, "h:1", "ann", "secret-one"));
  std::string stored = raw_uids().at(0);

  auto tampered = stored;
  // Swapping in A, or B where A already stands, is sure to change the character and keeps it
  // within the base64 alphabet.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  // One value is altered, one is cut to 10 characters and one has characters that base64 does not
  // allow. All three must give the same error and must not fall back to being read as clear text.
  for (const std::string& bad : {tampered, stored.substr(0, 10), std::string("yxp1:not base64!")}) {
    raw_exec("login_ticket.db", "update login_ticket set uid='" + bad + "'");
    auto r = select_login_ticket(*store, "h:1", "ann");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "failed to unprotect login ticket");
  }

  // A lost key: the old value was protected under a key that is gone.
  raw_exec("login_ticket.db", "update login_ticket set uid='" + stored + "'");
  // The intact value was put back first, so the missing key is now the only reason for the
  // failure.
  std::filesystem::remove(key_file());
  EXPECT_EQ(select_login_ticket(*store, "h:1", "ann").error(), "failed to unprotect login ticket");

  // Saving does not need the old value to be readable: it makes a new key and overwrites the row,
  // so one row remains and reads back.
  EXPECT_EQ(save_login_ticket(*store, "h:1", "ann", "secret-two"), 1u);
  EXPECT_EQ(raw_uids().size(), 1u);
  EXPECT_EQ(select_login_ticket(*store, "h:1", "ann")->uid, "secret-two");
}

// A sealed ticket copied into another row, however close its port and user,
// does not unprotect there; its own row still reads.
TEST_F(LoginStoreTest, SealedTicketIsBoundToItsPortAndUser) {
  auto store = open_login_ticket();
  ASSERT_TRUE(store);
  const std::pair<std::string, std::string> others[] = {{"h:1", "bob"}, {"h:2", "ann"}, {"h:1a", "nn"}};
  ASSERT_TRUE(save_login_ticket(*store, "h:1", "ann", "ann-ticket"));
  for (const auto& [port, user] : others) ASSERT_TRUE(save_login_ticket(*store, port, user, "other"));
  const std::string sealed = raw_uids().at(0);
  raw_exec("login_ticket.db", "update login_ticket set uid='" + sealed + "' where id > 1");
  for (const auto& [port, user] : others) {
    SCOPED_TRACE(port + " " + user);
    EXPECT_EQ(select_login_ticket(*store, port, user).error(), "failed to unprotect login ticket");
  }
  EXPECT_EQ(select_login_ticket(*store, "h:1", "ann")->uid, "ann-ticket");
}

TEST_F(LoginStoreTest, DamagedKeyFileIsAnError) {
  auto store = open_login_ticket();
  ASSERT_TRUE(store);
  ASSERT_TRUE(save_login_ticket(*store, "h:1", "ann", "secret"));
  // One byte short of the 32 a key has. Unlike a missing key, a damaged one is not replaced on
  // saving, so reading and saving both report it.
  std::filesystem::resize_file(key_file(), 31);
  EXPECT_EQ(select_login_ticket(*store, "h:1", "ann").error(), "login ticket key file is damaged");
  EXPECT_EQ(save_login_ticket(*store, "h:1", "ann", "secret").error(), "login ticket key file is damaged");
}

TEST_F(LoginStoreTest, ConcurrentFirstUseAgreesOnOneKey) {
  ASSERT_TRUE(yx_data_dir());
  constexpr int kThreads = 8;
  std::vector<Result<std::string>> protected_texts(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { protected_texts[i] = protect_for_user("ticket-" + std::to_string(i), "c"); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(protected_texts[i]) << protected_texts[i].error();
    EXPECT_EQ(unprotect_for_user(*protected_texts[i], "c"), "ticket-" + std::to_string(i));
  }
  // No temporary key files are left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(yx()), std::filesystem::directory_iterator()), 1);
}

TEST_F(LoginStoreTest, ProtectionRoundTripsAnyBytes) {
  ASSERT_TRUE(yx_data_dir());
  for (std::string secret : {std::string(), std::string("a"), std::string("with\0nul", 8), std::string(1000, 'z')}) {
    auto p = protect_for_user(secret, "context");
    ASSERT_TRUE(p);
    EXPECT_EQ(unprotect_for_user(*p, "context"), secret);
    EXPECT_EQ(unprotect_for_user(*p, "contexts").error(), "failed to unprotect login ticket");
    EXPECT_NE(*p, *protect_for_user(secret, "context"));  // a fresh nonce each time
  }
  EXPECT_EQ(unprotect_for_user("plain", "").error(), "failed to unprotect login ticket");
}

}  // namespace
}  // namespace rir
