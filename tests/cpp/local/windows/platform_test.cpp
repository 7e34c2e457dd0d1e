// The Windows layer against the system's own view of the same things.
#include <winsock2.h>
#include <windows.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "local/digest.hpp"
#include "local/file_util.hpp"
#include "local/login_store.hpp"
#include "local/path.hpp"
#include "local/platform/config_dir.hpp"
#include "local/platform/local_time.hpp"
#include "local/platform/protect.hpp"
#include "protocol/base64.hpp"
#include "protocol/file_io.hpp"
#include "protocol/windows/wide.hpp"

namespace rir {
namespace {

std::filesystem::path fs(const std::string& utf8) { return std::filesystem::path(win::widen(utf8)); }

// A folder of its own under the system's temporary folder, removed with its
// read-only files when the test ends.
class WinTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    root_ = win::narrow(std::wstring_view(buf, n)) + "rir-win-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(::GetTickCount64());
    ASSERT_TRUE(std::filesystem::create_directory(fs(root_)));
  }
  void TearDown() override {
    // The prefixed form, so that paths past 260 characters go too.
    const std::filesystem::path root(win::long_path(root_));
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(root, ec))
      ::SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(root, ec);
  }
  std::string at(const std::string& name) const { return root_ + "\\" + name; }
  std::string write(const std::string& name, const std::string& content) const {
    UniqueFd fd(open_path(at(name), O_WRONLY | O_CREAT | O_TRUNC));
    EXPECT_TRUE(fd) << name;
    EXPECT_TRUE(write_fd_all(fd.get(), content.data(), content.size()));
    return at(name);
  }
  static std::string read(const std::string& path) {
    UniqueFd fd(open_path(path, O_RDONLY));
    if (!fd) return "<missing>";
    std::string out(4096, '\0');
    const int n = ::_read(fd.get(), out.data(), static_cast<unsigned>(out.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
  }

  std::string root_;
};

TEST(WindowsPlatform, DataFolderIsTheRoamingApplicationDataFolder) {
  const char* appdata = std::getenv("APPDATA");
  ASSERT_NE(appdata, nullptr);
  EXPECT_EQ(roaming_app_data_dir(), std::string(appdata));
  auto dir = yx_data_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, std::string(appdata) + "\\yx");
  EXPECT_TRUE(std::filesystem::is_directory(fs(*dir)));
  auto ticket = resolve_path("c_login_ticket");
  ASSERT_TRUE(ticket);
  EXPECT_EQ(*ticket, *dir + "/login_ticket.db");
}

TEST(WindowsPlatform, ProtectionRoundTripsAndRefusesAlteredValues) {
  const std::string secret = "ticket-\x01\xff-\xe2\x82\xac";
  auto text = protect_for_user(secret, "port-a|user-a");
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(is_protected_text(*text));
  EXPECT_EQ(text->find(secret), std::string::npos);
  EXPECT_EQ(unprotect_for_user(*text, "port-a|user-a"), secret);

  // The protected bytes are signed, and the context takes part.
  const std::string failed = "failed to unprotect login ticket";
  auto raw = decode_base64(std::string_view(*text).substr(5));
  ASSERT_TRUE(raw);
  for (std::size_t back : {1, 30}) {
    std::string altered = *raw;
    altered[altered.size() - back] ^= 0x01;
    EXPECT_EQ(unprotect_for_user(text->substr(0, 5) + encode_base64(altered), "port-a|user-a").error(), failed)
        << back;
  }
  EXPECT_EQ(unprotect_for_user(*text, "port-a|user-b").error(), failed);
  EXPECT_EQ(unprotect_for_user(text->substr(0, text->size() - 8), "port-a|user-a").error(), failed);
  EXPECT_EQ(unprotect_for_user("not protected", "port-a|user-a").error(), failed);
}

TEST(WindowsPlatform, TicketPastedIntoAnotherRowDoesNotUnprotect) {
  const std::string tag = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
  const std::string port = "127.0.0.1:" + tag, user_a = "a" + tag, user_b = "b" + tag;
  auto store = open_login_ticket();
  ASSERT_TRUE(store);
  ASSERT_TRUE(save_login_ticket(*store, port, user_a, "secret-a"));
  ASSERT_TRUE(save_login_ticket(*store, port, user_b, "secret-b"));
  EXPECT_EQ(select_login_ticket(*store, port, user_a)->uid, "secret-a");

  SQLite::Database db(*resolve_path("c_login_ticket"), SQLite::OPEN_READWRITE);
  SQLite::Statement pasted(db,
                           "update login_ticket set uid = (select uid from login_ticket where port = ?1 and "
                           "user = ?2) where port = ?1 and user = ?3");
  pasted.bind(1, port);
  pasted.bind(2, user_a);
  pasted.bind(3, user_b);
  ASSERT_EQ(pasted.exec(), 1);
  auto row = select_login_ticket(*store, port, user_b);
  EXPECT_FALSE(row && row->uid == "secret-a");
}

TEST_F(WinTemp, ReadOnlyAttributeIsSetAndCleared) {
  const std::string file = write("f.txt", "x");
  EXPECT_EQ(is_readonly(file), false);
  ASSERT_TRUE(set_readonly(file, true));
  EXPECT_EQ(is_readonly(file), true);
  EXPECT_TRUE(::GetFileAttributesW(win::long_path(file).c_str()) & FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(set_readonly(file, true));  // twice is still read-only
  ASSERT_TRUE(set_readonly(file, false));
  EXPECT_EQ(is_readonly(file), false);
  EXPECT_TRUE(UniqueFd(open_path(file, O_WRONLY)));
  EXPECT_EQ(set_readonly(at("missing"), true).error(), "No such file or directory");
}

TEST(WindowsPlatform, HostNameIsTheMachinesDnsName) {
  auto name = local_host_name();
  ASSERT_TRUE(name) << name.error();
  ASSERT_FALSE(name->empty());
  // Winsock's own answer, reached by another road.
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf), 0);
  ::WSACleanup();
  EXPECT_EQ(::_stricmp(name->c_str(), buf), 0) << *name << " / " << buf;
}

TEST_F(WinTemp, RenameReplacesAReadOnlyTarget) {
  const std::string target = write("target.txt", "old");
  const std::string temp = write("target.txt.yxt", "new");
  ASSERT_TRUE(set_readonly(target, true));
  ASSERT_EQ(replace_path(temp, target), 0) << os_error_text(errno);
  EXPECT_EQ(read(target), "new");
  EXPECT_FALSE(path_exists(temp));
  // A missing source leaves the target as it is.
  EXPECT_EQ(replace_path(at("none"), target), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read(target), "new");
}

TEST_F(WinTemp, ExclusiveCreationRefusesAnExistingName) {
  const std::string file = write("f.txt", "kept");
  EXPECT_EQ(open_path(file, O_WRONLY | O_CREAT | O_EXCL), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read(file), "kept");
  ASSERT_TRUE(set_readonly(file, true));
  EXPECT_EQ(open_path(file, O_WRONLY | O_CREAT | O_EXCL), -1);
  EXPECT_EQ(errno, EEXIST);
  UniqueFd fresh(open_path(at("g.txt"), O_WRONLY | O_CREAT | O_EXCL));
  EXPECT_TRUE(fresh);
}

TEST_F(WinTemp, Utf8AndLongPathsReachTheSystem) {
  // Past 260 characters, through folders named outside any code page.
  std::string dir = root_;
  for (int i = 0; i < 6; ++i) dir += "\\" + std::string(50, static_cast<char>('a' + i)) + "\xc3\xa9\xe2\x82\xac";
  ASSERT_GT(dir.size(), 300u);
  ASSERT_TRUE(create_private_folders(dir));
  const std::string name = "\xf0\x9f\x98\x80 caf\xc3\xa9.txt";
  const std::string file = dir + "/" + name;
  {
    UniqueFd fd(open_path(file, O_WRONLY | O_CREAT | O_EXCL));
    ASSERT_TRUE(fd) << os_error_text(errno);
    ASSERT_TRUE(write_fd_all(fd.get(), "abc", 3));
  }
  EXPECT_TRUE(is_existing_file(file));
  EXPECT_EQ(read(file), "abc");
  EXPECT_EQ(list_files_recursive(dir), std::vector<std::string>{dir + "/" + name});
  // The name the system stores is the same text in UTF-16.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(win::long_path(file))));
  EXPECT_EQ(hash_file(file, "sha1"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  ASSERT_TRUE(remove_file(file));
  EXPECT_FALSE(path_exists(file));
}

TEST_F(WinTemp, ModificationTimeIsTheLastWriteTime) {
  const std::string file = write("t.txt", "x");
  struct Case {
    std::int64_t ticks;  // since 1601, in 100 ns
    std::int64_t ms;
  };
  const Case cases[] = {
      {116444736000000000, 0},
      {116444736000000000 + 15'000'000 + 9999, 1500},
      {116444736000000000 - 1, -1},  // before 1970, rounded down
      {133000000000000000, 1655526400000},
  };
  for (const Case& c : cases) {
    HANDLE h = ::CreateFileW(win::long_path(file).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME ft{static_cast<DWORD>(c.ticks), static_cast<DWORD>(static_cast<std::uint64_t>(c.ticks) >> 32)};
    ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft));
    ::CloseHandle(h);
    EXPECT_EQ(modified_ms(file), c.ms) << c.ticks;
  }
}

TEST_F(WinTemp, DigestsFromTheSystemsCryptography) {
  const std::string file = write("abc", "abc");
  EXPECT_EQ(hash_file(file, "sha1"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hash_file(file, "sha256"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash_file(file, "sha512"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(hash_file(root_, "sha1").error(), root_ + " -- is not a file");
}

TEST(WindowsPlatform, LocalTimeFollowsTheSystemsZone) {
  // The C runtime reads the same zone through its own code when TZ is unset.
  ::_putenv_s("TZ", "");
  ::_tzset();
  for (std::int64_t ms : {0LL, 1704067200000LL, 1719835200123LL, 4102444800000LL}) {
    const __time64_t t = ms / 1000;
    std::tm tm{};
    ASSERT_EQ(::_localtime64_s(&tm, &t), 0);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    std::string expected = text;
    if (ms % 1000 != 0) expected += "." + std::to_string(ms % 1000);
    EXPECT_EQ(local_time_text(ms), expected) << ms;
  }
}

}  // namespace
}  // namespace rir
