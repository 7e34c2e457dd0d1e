#include "local/file_util.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "local/platform/host.hpp"
#include "local/platform/readonly.hpp"
#include "local/utf8.hpp"
#include "protocol/file_io.hpp"
#include "protocol/network.hpp"

namespace rir {

bool path_exists(const std::string& path) {
  struct stat st;
  return stat_path(path, st) == 0;
}

bool is_existing_file(const std::string& path) {
  struct stat st;
  return stat_path(path, st) == 0 && S_ISREG(st.st_mode);
}

Result<bool> is_readonly(const std::string& path) { return os_is_readonly(path); }

Result<void> set_readonly(const std::string& path, bool readonly) { return os_set_readonly(path, readonly); }

Result<void> remove_file(const std::string& path) {
  if (has_nul(path)) return fail(os_error_text(EINVAL));
  if (::unlink(path.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

bool is_link(const std::string& path) {
  struct stat st;
  return lstat_path(path, st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

std::int64_t to_ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int link_exclusive(const std::string& from, const std::string& to) {
  return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0);  // the name itself, a link not followed
}

int move_exclusive(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

// The way is missing here (no hard links, no exclusive rename), as opposed to a real failure.
bool unsupported(int err) { return err == EPERM || err == EMLINK || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

int keep_at(const std::string& from, const std::string& to, KeepBy how) {
  if (how == KeepBy::beside) {
    if (link_exclusive(from, to) == 0) return 0;
    if (!unsupported(errno)) return -1;
    return move_exclusive(from, to);
  }
  if (move_exclusive(from, to) == 0) return 0;
  if (!unsupported(errno) || link_exclusive(from, to) != 0) return -1;
  return ::unlink(from.c_str());
}

}  // namespace

FileIdentity file_identity(const std::string& path) {
  struct stat st;
  if (lstat_path(path, st) != 0) return {};
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    if (stat_path(path, target) == 0) st = target;
  }
  return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size), to_ns(st.st_mtim), to_ns(st.st_ctim)};
}

Result<std::string> keep_as_local(const std::string& path, KeepBy how) {
  const std::string base = path + ".local";
  if (has_nul(base)) return fail(os_error_text(EINVAL));
  std::string name = base;
  // The counter sequence of the free-name rule: base, base0, base1, ...
  for (std::int64_t counter = 0;; ++counter) {
    if (keep_at(path, name, how) == 0) return name;
    if (errno != EEXIST) return fail(os_error_text(errno));
    name = base + std::to_string(counter);
  }
}

std::int64_t to_epoch_ms(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::int64_t to_epoch_ms(const timespec& time) {
  // tv_nsec lies in [0, 1e9), so plain division already rounds toward negative infinity.
  return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

Result<std::int64_t> modified_ms(const std::string& path) {
  struct stat st;
  if (stat_path(path, st) != 0) return fail(os_error_text(errno));
  return to_epoch_ms(st.st_mtim);
}

std::string first_free_name(std::string_view base, std::int32_t& counter) {
  for (;;) {
    std::string name = std::string(base) + std::to_string(counter++);
    if (!path_exists(name)) return name;
  }
}

std::string temp_download_name(std::string_view path) {
  std::string name = std::string(path) + ".yxt";
  if (!path_exists(name)) return name;
  std::int32_t counter = 0;
  return first_free_name(name, counter);
}

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The entry names of one folder in the order the system lists them; none when it
// cannot be read. The folder is closed before its subfolders are opened, so deep
// trees need no more than one open descriptor.
struct Entry {
  std::string name;
  unsigned char type;
};
std::vector<Entry> read_entries(const std::string& dir) {
  std::vector<Entry> entries;
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return entries;
  while (const dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), e->d_type});
  }
  return entries;
}

std::string join(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

}  // namespace

std::vector<std::string> list_files_recursive(const std::string& folder) {
  std::vector<std::string> files;
  struct stat st;
  // The root itself is followed when it is a link.
  if (stat_path(folder, st) != 0) return files;
  if (S_ISREG(st.st_mode)) {
    files.push_back(utf8_lossy(folder));
    return files;
  }
  if (!S_ISDIR(st.st_mode)) return files;

  struct Level {
    std::string dir;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  stack.push_back({folder, read_entries(folder)});
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& e = top.entries[top.next++];
    std::string path = join(top.dir, e.name);
    unsigned char type = e.type;
    if (type == DT_UNKNOWN) {
      struct stat lst;
      if (::lstat(path.c_str(), &lst) != 0) continue;
      type = S_ISDIR(lst.st_mode) ? DT_DIR : S_ISLNK(lst.st_mode) ? DT_LNK : S_ISREG(lst.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      auto entries = read_entries(path);
      stack.push_back({std::move(path), std::move(entries)});  // `top` is not used after this
    } else if (type == DT_REG || (type == DT_LNK && is_existing_file(path))) {
      files.push_back(utf8_lossy(path));
    }
  }
  return files;
}

Result<std::string> local_host_name() {
  auto name = os_host_name();
  if (!name) return name;
  if (!validate_utf8(*name)) return fail(utf8_lossy(*name));
  return name;
}

}  // namespace rir
