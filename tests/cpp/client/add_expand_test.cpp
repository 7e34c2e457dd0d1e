/*
 * Checks which pairs of server path and local path expand_add_paths returns for given mapping
 * rules and entries. The table test builds a fresh folder for each case, runs the expansion and
 * compares the pairs after sorting, so it says nothing about order. The second test compares
 * unsorted and pins down order and repeats. The case about an unreadable folder goes through a
 * child process when the tests run as root, since root would not be stopped by the permissions.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/add.hpp"
#include "local/temp_dir.hpp"

namespace rir {
namespace {

using Pairs = std::vector<AddPair>;
namespace fs = std::filesystem;

// "{R}" stands for the workspace root, a fresh temporary folder.
std::string at(const std::string& root, std::string text) {
  // The search resumes behind the inserted root, so the replacement itself is never scanned again.
  // Text without the mark comes back unchanged.
  for (auto pos = text.find("{R}"); pos != std::string::npos; pos = text.find("{R}", pos + root.size()))
    text.replace(pos, 3, root);
  return text;
}

// The expansion in a child process without root's privileges, so that
// permissions bind; the pairs come back through a pipe.
Pairs expand_unprivileged(const testing::TempDir& t, const std::vector<MappingRule>& rules,
                          const std::vector<std::string>& entries) {
  // An ordinary user is already bound by permissions and needs no child. For root, the folder is
  // opened to others first, because the child will no longer own it.
  if (::geteuid() != 0) return expand_add_paths(rules, entries);
  ::chmod(t.path().c_str(), 0755);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // The child leaves through _exit on both of its paths, so it never returns into the test runner
  // or runs the parent's exit handlers.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    std::string out;
    // Each pair travels as two strings with a zero byte after each. A path cannot contain that
    // byte, so no escaping is needed.
    for (const auto& p : expand_add_paths(rules, entries)) out += p.arc + '\0' + p.local + '\0';
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string in;
  char buf[4096];
  // The loop ends when read reports end of file, which happens only because the parent has closed
  // its own copy of the write end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) in.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // Waiting comes after reading: a child blocked on a full pipe would never exit if the parent
  // waited first.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit code 2 from a failed change of user, or death by a signal, fails the test here rather
  // than passing for an empty expansion.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Pairs pairs;
  for (std::size_t pos = 0; pos < in.size();) {
    // For "A", zero, "B", zero: pos 0 gives mid 1 and end 3, so the pair is "A" and "B" and the
    // next pos is 4, the size, which ends the loop.
    std::size_t mid = in.find('\0', pos), end = in.find('\0', mid + 1);
    pairs.push_back({in.substr(pos, mid - pos), in.substr(mid + 1, end - mid - 1)});
    pos = end + 1;
  }
  return pairs;
}

// One row of the table. The mapping has one rule per line, and a leading "-" excludes; "{R}" is
// replaced in entries and pairs but not in the mapping.
struct Case {
  const char* name;
  const char* mapping;
  std::vector<std::string> files;  // created under the root
  std::vector<std::string> entries;
  Pairs pairs;  // in any order within an entry's walk
  // Runs after the files exist and before the expansion, for links and permissions.
  std::function<void(const std::string& root)> setup = {};
  bool unprivileged = false;
};

TEST(AddExpansion, Table) {
  // Maps the whole server tree onto the root, so //proj/a.txt and {R}/a.txt name the same file.
  const char* kPlain = "//proj/... --> /...";
  // In "file mapped twice" the local entry yields the //mirror path of the later rule. The entry
  // //proj/a.txt leads to the same local file, which maps back to //mirror/a.txt and not to
  // itself, so it adds no pair.
  const Case cases[] = {
      {"local file", kPlain, {"a.txt"}, {"{R}/a.txt"}, {{"//proj/a.txt", "{R}/a.txt"}}},
      {"local file, normalised", kPlain, {"a.txt"}, {" {R}\\a.txt\t"}, {{"//proj/a.txt", "{R}/a.txt"}}},
      {"server file, missing on disk", kPlain, {}, {"//proj/gone.txt"}, {{"//proj/gone.txt", "{R}/gone.txt"}}},
      {"unmapped and empty entries", kPlain, {"a.txt"}, {"/elsewhere/a.txt", "//other/a.txt", "", "/elsewhere/"}, {}},
      {"disabled server file", "//proj/... --> /...\n-//proj/private/...", {}, {"//proj/private/x"}, {}},
      // Converted there and back, the path must come back as it went.
      {"file mapped twice", "//proj/... --> /...\n//mirror/... --> /...", {"a.txt"}, {"{R}/a.txt", "//proj/a.txt"},
       {{"//mirror/a.txt", "{R}/a.txt"}}},
      {"local folder",
       kPlain,
       {"a.txt", "sub/b.txt", "sub/deeper/c.txt"},
       {"{R}/"},
       {{"//proj/a.txt", "{R}/a.txt"}, {"//proj/sub/b.txt", "{R}/sub/b.txt"},
        {"//proj/sub/deeper/c.txt", "{R}/sub/deeper/c.txt"}}},
      {"local subfolder mapped elsewhere by a later rule",
       "//proj/a/... --> /x/...\n//proj/b/... --> /x/b/...",
       {"x/1", "x/b/2"},
       {"{R}/x/"},
       {{"//proj/a/1", "{R}/x/1"}, {"//proj/b/2", "{R}/x/b/2"}}},
      {"server folder with an excluded subfolder",
       "//proj/... --> /...\n-//proj/private/...",
       {"a.txt", "private/s.txt"},
       {"//proj/"},
       {{"//proj/a.txt", "{R}/a.txt"}}},
      // Rules after the last one that includes the folder are not consulted.
      {"server folder, subfolder rule last",
       "//proj/a/... --> /x/...\n//proj/a/b/... --> /y/...",
       {"x/1", "x/b/2", "y/3"},
       {"//proj/a/"},
       {{"//proj/a/1", "{R}/x/1"}}},
      {"server folder, subfolder rule first",
       "//proj/a/b/... --> /y/...\n//proj/a/... --> /x/...",
       {"x/1", "x/b/2", "y/3"},
       {"//proj/a/"},
       {{"//proj/a/1", "{R}/x/1"}, {"//proj/a/b/2", "{R}/x/b/2"}}},
      // A file rule's local side {R}/x must not take {R}/xy/ out of the walk.
      {"file rule beside a folder with a longer name",
       "//proj/x --> /x\n//proj/p/... --> /xy/...\n//proj/... --> /main/...\n//proj/w/... --> /xy/...",
       {"main/m.txt", "xy/f.txt"},
       {"//proj/"},
       {{"//proj/m.txt", "{R}/main/m.txt"}, {"//proj/w/f.txt", "{R}/xy/f.txt"}}},
      // Only server paths at or under the entry: //lib/g was never named.
      {"server folder holding another server folder's files",
       "//proj/a/... --> /x/...\n//lib/... --> /x/lib/...",
       {"x/f", "x/lib/g"},
       {"//proj/a/"},
       {{"//proj/a/f", "{R}/x/f"}}},
      {"nested folders walked once",
       "//proj/sub/... --> /sub/...\n//proj/... --> /...",
       {"a.txt", "sub/b.txt"},
       {"{R}/"},
       {{"//proj/a.txt", "{R}/a.txt"}, {"//proj/sub/b.txt", "{R}/sub/b.txt"}}},
      {"links: to a folder not followed, to a file kept, dangling dropped",
       kPlain,
       {"real/f.txt", "a.txt"},
       {"{R}/"},
       {{"//proj/real/f.txt", "{R}/real/f.txt"}, {"//proj/a.txt", "{R}/a.txt"}, {"//proj/to_file", "{R}/to_file"}},
       [](const std::string& r) {
         // The folder link must add no //proj/to_folder/f.txt, while the file link appears under
         // its own name and not its target's. Nothing is ever created at "nowhere".
         fs::create_directory_symlink(r + "/real", r + "/to_folder");
         fs::create_symlink(r + "/a.txt", r + "/to_file");
         fs::create_symlink(r + "/nowhere", r + "/dangling");
       }},
      {"unreadable folder left out",
       kPlain,
       {"ok.txt", "locked/hidden.txt"},
       {"{R}/"},
       {{"//proj/ok.txt", "{R}/ok.txt"}},
       [](const std::string& r) { ::chmod((r + "/locked").c_str(), 0); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that a case does not see files made by another.
    testing::TempDir t;
    const std::string& root = t.path();
    for (const auto& f : c.files) t.write(f, "x");
    // The order matters for the locked folder: its file has to be written before the mode drops to
    // 0.
    if (c.setup) c.setup(root);
    const auto rules = parse_mapping(root, c.mapping);
    std::vector<std::string> entries;
    for (const auto& e : c.entries) entries.push_back(at(root, e));
    Pairs got = c.unprivileged ? expand_unprivileged(t, rules, entries) : expand_add_paths(rules, entries);
    Pairs want;
    for (const auto& p : c.pairs) want.push_back({at(root, p.arc), at(root, p.local)});
    // The local path alone settles the order because no case expects the same one twice. A new
    // case that did would compare its equal entries in an unspecified order.
    auto by_local = [](const AddPair& a, const AddPair& b) { return a.local < b.local; };
    std::sort(got.begin(), got.end(), by_local);
    std::sort(want.begin(), want.end(), by_local);
    EXPECT_EQ(got, want);
  }
}

TEST(AddExpansion, EntryOrderAndDuplicatesAcrossEntries) {
  testing::TempDir t;
  const std::string r = t.path();
  t.write("a.txt");
  t.write("d/b.txt");
  const auto rules = parse_mapping(r, "//proj/... --> /...");
  // The pairs follow the entries: the folder d, then a.txt, then b.txt by its local path, then d
  // by its server path. So d/b.txt is expected three times, as repeats across entries are kept.
  const Pairs want = {{"//proj/d/b.txt", r + "/d/b.txt"},
                      {"//proj/a.txt", r + "/a.txt"},
                      {"//proj/d/b.txt", r + "/d/b.txt"},
                      {"//proj/d/b.txt", r + "/d/b.txt"}};
  EXPECT_EQ(expand_add_paths(rules, {r + "/d/", "//proj/a.txt", r + "/d/b.txt", "//proj/d/"}), want);
}

}  // namespace
}  // namespace rir
