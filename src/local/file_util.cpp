#include "local/file_util.hpp"

#include <dirent.h>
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

std::string temp_download_name(std::string_view path, std::int32_t& counter) {
  std::string name = std::string(path) + ".yxt";
  if (!path_exists(name)) return name;
  return first_free_name(name, counter);
}

std::string temp_download_name(std::string_view path) {
  std::int32_t counter = 0;
  return temp_download_name(path, counter);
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
