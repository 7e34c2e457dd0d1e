/*
 * Turns known keys into database paths and makes the folders such paths need. resolve_path makes
 * at most the last folder level itself, while yx_data_dir goes through create_folders, which makes
 * every missing level. Both take the folder's name from yx_folder_path, which creates nothing.
 */
#include "local/path.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "local/platform/config_dir.hpp"
#include "protocol/file_io.hpp"

namespace rir {
namespace {

// The keys this client requests; every other name is unknown.
constexpr std::array<std::string_view, 2> kPathKeys = {"c_login_ticket", "c_login_history"};

Result<std::string> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  return exe.parent_path().string();
}

}  // namespace

Result<std::string> resolve_path(std::string_view key) {
  if (std::find(kPathKeys.begin(), kPathKeys.end(), key) == kPathKeys.end())
    return fail("unknown path for " + std::string(key));
  // Only the first underscore splits: "c_login_ticket" gives the prefix "c" and the name
  // "login_ticket", so the file is login_ticket.db in the yx folder.
  std::size_t underscore = key.find('_');
  std::string_view prefix = key.substr(0, underscore);
  std::string_view name = key.substr(underscore + 1);

  if (prefix == "c") {
    auto dir = yx_folder_path();
    if (!dir) return dir;
    FileMeta meta;
    // make_folder runs only when the look fails, so errno is then its own. It makes one level: a
    // missing parent folder is an error here.
    if (meta_path(*dir, meta) != 0 && make_folder(*dir) != 0) return fail(os_error_text(errno));
    return *dir + "/" + std::string(name) + ".db";
  }
  if (prefix == "f" || prefix == "s") {
    auto dir = executable_dir();
    if (!dir) return dir;
    return *dir + "/" + std::string(name) + (prefix == "s" ? ".db" : "");
  }
  return fail("unknown prefix for " + std::string(key));
}

Result<void> create_folders(const std::string& dir, bool private_to_user) {
  // Like `mkdir -p`; the search starts past the first byte so that an absolute
  // path skips "/" itself.
#ifdef _WIN32
  constexpr const char* kSeparators = "/\\";
#else
  constexpr const char* kSeparators = "/";
#endif
  // For "/a/b" the levels are "/a" and then "/a/b": the last search gives npos, for which substr
  // takes the whole text. An empty `dir` makes nothing and succeeds.
  for (std::size_t pos = 0; pos != std::string::npos;) {
    pos = dir.find_first_of(kSeparators, pos + 1);
    std::string level = dir.substr(0, pos);
    if (level.empty()) continue;
#ifdef _WIN32
    // A drive ("C:") or a share's root cannot be made; they exist or nothing does.
    FileMeta meta;
    if (level.ends_with(':') || meta_path(level, meta) == 0) continue;
#endif
    if (make_folder(level, private_to_user) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  return {};
}

Result<std::string> yx_data_dir() {
  auto dir = yx_folder_path();
  if (!dir) return dir;
  if (auto made = create_private_folders(*dir); !made) return fail(made.error());
  FileMeta meta;
  if (meta_path(*dir, meta) != 0) return fail(os_error_text(errno));
  // create_folders accepts EEXIST, which a plain file of that name gives too, so the kind is
  // checked here.
  if (meta.kind != FileKind::folder) return fail(os_error_text(ENOTDIR));
  return dir;
}

}  // namespace rir
