/*
 * Turns path keys into file paths and creates the per-user data folder. A key must be on the fixed
 * list; its prefix then chooses the folder and the rest gives the file name. resolve_path creates
 * only the last folder level, while yx_data_dir creates the parents too.
 */
#include "local/path.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "local/platform/config_dir.hpp"

namespace rir {
namespace {

// The keys this client requests; every other name is unknown.
constexpr std::array<std::string_view, 2> kPathKeys = {"c_login_ticket", "c_login_history"};

// Private data: the folders are for this user only.
constexpr mode_t kDirMode = S_IRWXU;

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
  // Only the first underscore splits: "c_login_ticket" gives prefix "c" and name "login_ticket",
  // hence the file "login_ticket.db".
  std::size_t underscore = key.find('_');
  std::string_view prefix = key.substr(0, underscore);
  std::string_view name = key.substr(underscore + 1);

  if (prefix == "c") {
    auto dir = yx_folder_path();
    if (!dir) return dir;
    struct stat st;
    if (::stat(dir->c_str(), &st) != 0 && ::mkdir(dir->c_str(), kDirMode) != 0) return fail(os_error_text(errno));
    return *dir + "/" + std::string(name) + ".db";
  }
  if (prefix == "f" || prefix == "s") {
    auto dir = executable_dir();
    if (!dir) return dir;
    return *dir + "/" + std::string(name) + (prefix == "s" ? ".db" : "");
  }
  return fail("unknown prefix for " + std::string(key));
}

Result<void> create_private_folders(const std::string& dir) {
  // Like `mkdir -p`; the search starts past the first byte so that an absolute
  // path skips "/" itself.
  for (std::size_t pos = 0; pos != std::string::npos;) {
    // For "/a/b" the search finds the slash at 2 and makes "/a", then finds none and makes the
    // whole "/a/b". The npos that ends the loop also makes substr take the full text.
    pos = dir.find('/', pos + 1);
    std::string level = dir.substr(0, pos);
    if (level.empty()) continue;
    // EEXIST also comes back for a plain file of that name.
    if (::mkdir(level.c_str(), kDirMode) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  return {};
}

Result<std::string> yx_data_dir() {
  auto dir = yx_folder_path();
  if (!dir) return dir;
  if (auto made = create_private_folders(*dir); !made) return fail(made.error());
  struct stat st;
  if (::stat(dir->c_str(), &st) != 0) return fail(os_error_text(errno));
  // Needed because create_private_folders accepts a level that exists without asking whether it is
  // a folder.
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  return dir;
}

}  // namespace rir
