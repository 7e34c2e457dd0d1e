#include "local/file_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local/temp_dir.hpp"

namespace rir {
namespace {

using testing::TempDir;
using ::testing::UnorderedElementsAre;

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission and special bits, so the result compares
  // directly with an octal mode.
  return st.st_mode & 07777;
}

TEST(FileUtil, ExistenceFollowsLinks) {
  TempDir t;
  std::string file = t.write("f.txt", "x");
  std::filesystem::create_directory(t / "dir");
  std::filesystem::create_symlink(file, t / "to_file");
  std::filesystem::create_symlink(t / "gone", t / "dangling");
  // Both answers follow links, so a dangling link counts as missing although the link itself is
  // there.
  struct Case { std::string path; bool exists, is_file; } cases[] = {
      {file, true, true},         {t / "dir", true, false},     {t / "missing", false, false},
      {t / "to_file", true, true}, {t / "dangling", false, false}, {"", false, false},
      {file + std::string("\0.x", 3), false, false},  // not cut short at the NUL: names nothing
  };
  for (auto& c : cases) {
    EXPECT_EQ(path_exists(c.path), c.exists) << c.path;
    EXPECT_EQ(is_existing_file(c.path), c.is_file) << c.path;
  }
}

TEST(FileUtil, ReadOnlyTakesEveryWriteBitAndGivesBackTheOwnersOnly) {
  TempDir t;
  std::string file = t.write("f.txt");
  ASSERT_EQ(::chmod(file.c_str(), 0766), 0);
  EXPECT_EQ(is_readonly(file), false);

  ASSERT_TRUE(set_readonly(file, true));
  // 0766 without the write bits 0222 is 0544; the read and execute bits are untouched.
  EXPECT_EQ(mode_of(file), 0544u);
  EXPECT_EQ(is_readonly(file), true);
  ASSERT_TRUE(set_readonly(file, true));  // again: no change, no failure
  EXPECT_EQ(mode_of(file), 0544u);

  ASSERT_TRUE(set_readonly(file, false));
  // Only 0200 is added to 0544, giving 0744 and not the original 0766, because the earlier group
  // and other write bits are not remembered.
  EXPECT_EQ(mode_of(file), 0744u);  // group and others stay without write
  EXPECT_EQ(is_readonly(file), false);
  ASSERT_TRUE(set_readonly(file, false));
  EXPECT_EQ(mode_of(file), 0744u);

  // A file writable by the group only is not read-only.
  ASSERT_EQ(::chmod(file.c_str(), 0464), 0);
  // 0464 & 0222 is 0020, so one write bit is left, and one is enough to make the file not
  // read-only, even though the owner cannot write.
  EXPECT_EQ(is_readonly(file), false);
}

TEST(FileUtil, AttributeErrorsCarryTheSystemText) {
  TempDir t;
  const std::string missing = t / "missing";
  const std::string text = os_error_text(ENOENT);
  EXPECT_EQ(is_readonly(missing).error(), text);
  EXPECT_EQ(set_readonly(missing, true).error(), text);
  EXPECT_EQ(modified_ms(missing).error(), text);

  // A NUL byte would cut the path short and name another file.
  const std::string file = t.write("f.txt");
  // The part before the NUL names a file that exists, so a helper that passed the bare C string on
  // would succeed here instead of failing.
  const std::string with_nul = file + std::string("\0", 1);
  const std::string invalid = os_error_text(EINVAL);
  EXPECT_EQ(is_readonly(with_nul).error(), invalid);
  EXPECT_EQ(set_readonly(with_nul, true).error(), invalid);
  EXPECT_EQ(modified_ms(with_nul).error(), invalid);
  // The refused call must not have changed the file whose name comes before the NUL.
  EXPECT_EQ(is_readonly(file), false);
  // Listing has no error to return, so a path it cannot use gives an empty list.
  EXPECT_TRUE(list_files_recursive(with_nul).empty());
}

TEST(FileUtil, RemoveFileTakesFilesAndLinksButNoFolder) {
  TempDir t;
  std::string file = t.write("f.txt", "x");
  std::filesystem::create_symlink(file, t / "link");
  std::filesystem::create_directory(t / "dir");
  EXPECT_TRUE(remove_file(t / "link"));
  EXPECT_TRUE(path_exists(file));
  EXPECT_TRUE(remove_file(file));
  EXPECT_FALSE(path_exists(file));
  EXPECT_EQ(remove_file(t / "dir").error(), "Is a directory");
  EXPECT_TRUE(path_exists(t / "dir"));
  EXPECT_EQ(remove_file(file).error(), "No such file or directory");
  t.write("g");
  EXPECT_EQ(remove_file(t / std::string("g\0x", 3)).error(), "Invalid argument");
  EXPECT_TRUE(path_exists(t / "g"));
}

TEST(FileUtil, IdentityTellsEveryKindOfChange) {
  TempDir t;
  const std::string f = t.write("f", "abc");
  std::filesystem::create_symlink(t / "gone", t / "dangling");
  const FileIdentity seen = file_identity(f);
  EXPECT_TRUE(seen.exists);
  EXPECT_EQ(file_identity(f), seen);
  EXPECT_FALSE(file_identity(t / "missing").exists);
  EXPECT_TRUE(file_identity(t / "dangling").exists);
  EXPECT_EQ(file_identity(t / "dangling"), file_identity(t / "dangling"));

  // Rewritten in place with the same size and time, then replaced by a new file.
  struct stat before;
  ASSERT_EQ(::stat(f.c_str(), &before), 0);
  t.write("f", "xyz");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  EXPECT_NE(file_identity(f), seen);  // the change time moved
  const FileIdentity rewritten = file_identity(f);
  t.write("g", "xyz");
  std::filesystem::rename(t / "g", f);
  EXPECT_NE(file_identity(f), rewritten);
}

TEST(FileUtil, KeptCopiesTakeTheFirstFreeLocalName) {
  TempDir t;
  const std::string f = t.write("f", "mine");
  t.write("f.local", "older");
  std::filesystem::create_symlink(t / "elsewhere", t / "f.local0");  // taken too, though it leads nowhere
  auto kept = keep_as_local(f, KeepBy::beside);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, t / "f.local1");
  EXPECT_EQ(file_identity(*kept).inode, file_identity(f).inode);  // the same file under two names
  EXPECT_FALSE(path_exists(t / "elsewhere"));

  auto moved = keep_as_local(f, KeepBy::move);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, t / "f.local2");
  EXPECT_FALSE(path_exists(f));
  std::ifstream in(*moved);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
  EXPECT_EQ(keep_as_local(f, KeepBy::move).error(), "No such file or directory");
}

TEST(FileUtil, ModifiedTimeIsFlooredToMilliseconds) {
  TempDir t;
  std::string file = t.write("f.txt");
  // A time is whole seconds plus nanoseconds that count forward, also before the epoch. {-1,
  // 999'500'000} is -0.5 ms, which floors to -1 where truncation would give 0; {-2, 999'000'001}
  // is -1000.999999 ms and floors to -1001.
  struct Case { time_t sec; long nsec; std::int64_t ms; } cases[] = {
      {0, 0, 0},
      {0, 999'999'999, 999},
      {-1, 999'500'000, -1},  // half a millisecond before the epoch
      {-1, 0, -1000},
      {-2, 999'000'001, -1001},
      {1'700'000'000, 123'456'789, 1'700'000'000'123},
      {10'000'000'000, 999'999'999, 10'000'000'000'999},  // past the nanosecond clock's range
  };
  for (auto& c : cases) {
    // The first entry is the access time and the second the modification time; only the second
    // matters here.
    timespec times[2] = {{c.sec, c.nsec}, {c.sec, c.nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The time is read back because a file system with a narrower range may store another value,
    // and then the case proves nothing.
    if (st.st_mtim.tv_sec != c.sec) continue;  // the file system cannot hold this time
    EXPECT_EQ(modified_ms(file), c.ms) << c.sec << "." << c.nsec;
  }
  timespec recent[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), recent, 0), 0);
  // Through a link, the target's time.
  std::filesystem::create_symlink(file, t / "link");
  EXPECT_EQ(modified_ms(t / "link"), 1'700'000'000'123);

  using namespace std::chrono;
  // The clock conversion floors as well: -1 microsecond is -0.001 ms and becomes -1, while 1999
  // microseconds is 1.999 ms and becomes 1.
  EXPECT_EQ(to_epoch_ms(system_clock::time_point(microseconds(-1))), -1);
  EXPECT_EQ(to_epoch_ms(system_clock::time_point(microseconds(1999))), 1);
}

TEST(FileUtil, TemporaryDownloadNames) {
  TempDir t;
  const std::string target = t / "a.txt";
  EXPECT_EQ(temp_download_name(target), target + ".yxt");

  t.write("a.txt.yxt0");  // only the counted name exists
  EXPECT_EQ(temp_download_name(target), target + ".yxt");

  t.write("a.txt.yxt");
  // .yxt and .yxt0 are both taken by now, so .yxt1 is the first free name.
  EXPECT_EQ(temp_download_name(target), target + ".yxt1");
  std::filesystem::create_directory(t / "a.txt.yxt1");  // any kind of object is taken
  EXPECT_EQ(temp_download_name(target), target + ".yxt2");

  std::int32_t counter = 0;
  // The counter goes in and comes out. From 0, the names .yxt0 and .yxt1 are taken, .yxt2 is
  // returned and the counter is left at 3.
  EXPECT_EQ(first_free_name(t / "a.txt.yxt", counter), target + ".yxt2");
  EXPECT_EQ(counter, 3);
  // Nothing has created .yxt2, yet the next call goes on from 3. A caller that keeps its counter
  // gets a new name each time without creating the files in between.
  EXPECT_EQ(first_free_name(t / "a.txt.yxt", counter), target + ".yxt3");
  EXPECT_EQ(counter, 4);
}

TEST(FileUtil, ListsFilesDepthFirstWithoutFollowingFolderLinks) {
  TempDir t;
  t.write("root/a.txt");
  t.write("root/sub/b.txt");
  t.write("root/sub/deeper/c.txt");
  t.write("root/sub/d.txt");
  t.write("outside/e.txt");
  std::filesystem::create_directories(t / "root/empty/emptier");
  // A linked folder is neither entered nor listed, so outside/e.txt turns up only through the file
  // link made next.
  std::filesystem::create_symlink(t / "outside", t / "root/folder_link");
  std::filesystem::create_symlink(t / "outside/e.txt", t / "root/file_link");
  std::filesystem::create_symlink(t / "nowhere", t / "root/dangling");
  ::mkfifo((t / "root/fifo").c_str(), 0600);

  const std::string r = t / "root";
  auto files = list_files_recursive(r);
  // The order in which a folder yields its entries is not fixed, so the sets are compared. The
  // link to a file appears under its own path; the dangling link, the FIFO and the empty folders
  // do not appear.
  EXPECT_THAT(files, UnorderedElementsAre(r + "/a.txt", r + "/sub/b.txt", r + "/sub/deeper/c.txt", r + "/sub/d.txt",
                                          r + "/file_link"));
  // Depth first: everything below sub/ comes in one run.
  auto in_sub = [&](const std::string& f) { return f.starts_with(r + "/sub/"); };
  auto first = std::find_if(files.begin(), files.end(), in_sub);
  auto last = std::find_if(files.rbegin(), files.rend(), in_sub).base();
  EXPECT_EQ(std::count_if(first, last, in_sub), 3);

  // A trailing slash on the root gives no doubled separator.
  EXPECT_THAT(list_files_recursive(r + "/sub/deeper/"), UnorderedElementsAre(r + "/sub/deeper/c.txt"));
}

TEST(FileUtil, ListingEdgeCases) {
  TempDir t;
  std::filesystem::create_directories(t / "only_empty/a/b");
  std::filesystem::create_directories(t / "only_empty/c");
  EXPECT_TRUE(list_files_recursive(t / "only_empty").empty());
  // A missing root gives the same empty result as a tree without files, so callers cannot tell the
  // two apart from the list.
  EXPECT_TRUE(list_files_recursive(t / "missing").empty());
  std::string file = t.write("single.txt");
  // A root that is itself a file is returned as the only entry.
  EXPECT_THAT(list_files_recursive(file), UnorderedElementsAre(file));
  // A root that is a link to a folder is walked.
  t.write("real/x.txt");
  std::filesystem::create_symlink(t / "real", t / "root_link");
  // The results keep the root as it was given and do not switch to the folder the link points to.
  EXPECT_THAT(list_files_recursive(t / "root_link"), UnorderedElementsAre(t / "root_link/x.txt"));
  // Names that are not UTF-8 come out with U+FFFD.
  t.write("odd/bad\xff\xfe.txt");
  // \xff and \xfe can never start a UTF-8 sequence, so each becomes its own U+FFFD, written here
  // as EF BF BD. The returned path therefore no longer names the file on disk.
  EXPECT_THAT(list_files_recursive(t / "odd"), UnorderedElementsAre(t / "odd/bad\xEF\xBF\xBD\xEF\xBF\xBD.txt"));
}

TEST(FileUtil, ListingSkipsUnreadableFolders) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir t;
  t.write("root/ok.txt");
  t.write("root/locked/hidden.txt");
  // With mode 0 the folder cannot be read; the listing must pass over it and still return its
  // readable sibling.
  ASSERT_EQ(::chmod((t / "root/locked").c_str(), 0), 0);
  EXPECT_THAT(list_files_recursive(t / "root"), UnorderedElementsAre(t / "root/ok.txt"));
}

TEST(FileUtil, HostNameIsTheSystems) {
  // The zeroed buffer and the size of one less keep the name terminated even if the system fills
  // all the space it is given.
  char buf[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(local_host_name(), std::string(buf));
}

}  // namespace
}  // namespace rir

#include "local/utf8.hpp"
#include "protocol/network.hpp"

namespace rir {
namespace {

TEST(Utf8, ReplacesEachMaximalSubpart) {
  // A cut-off sequence that was valid so far becomes one U+FFFD, so F0 9F 98 before "x" gives one.
  // ED does not allow A0 after it, so ED A0 80 falls apart into three, and F4 90 80 80, above
  // U+10FFFF, into four. The split literals stop a hex escape from taking in the "b" that follows.
  struct Case { std::string in, out; bool valid; } cases[] = {
      {"plain", "plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"a\xFF" "b", "a\uFFFD" "b", false},
      {"\xE2\x82", "\uFFFD", false},                 // truncated sequence: one replacement
      {"\xF0\x9F\x98" "x", "\uFFFD" "x", false},
      {"\xC0\xAF", "\uFFFD\uFFFD", false},           // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", false}, // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // Validation succeeds for just those inputs that the lossy conversion leaves unchanged.
    EXPECT_EQ(validate_utf8(c.in).has_value(), c.valid) << c.in;
  }
}

}  // namespace
}  // namespace rir
