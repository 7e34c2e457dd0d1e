/*
 * Looks up, renames, removes and lists local files on top of the platform layer, and turns errno
 * into error texts where a Result is returned. Yes-or-no lookups fold every failure into false,
 * whereas look_up keeps the error beside the identity. Names for kept copies are claimed by the
 * link or rename itself, while names for temporary downloads are only tested for being free.
 */
#include "local/file_util.hpp"

#include <cerrno>

#include "local/platform/dir.hpp"
#include "local/platform/host.hpp"
#include "local/platform/readonly.hpp"
#include "local/utf8.hpp"
#include "protocol/file_io.hpp"
#include "protocol/network.hpp"

namespace rir {

// Follows links, so a link whose target is gone counts as absent.
bool path_exists(const std::string& path) {
  FileMeta meta;
  return meta_path(path, meta) == 0;
}

bool is_existing_file(const std::string& path) {
  FileMeta meta;
  return meta_path(path, meta) == 0 && meta.kind == FileKind::file;
}

Result<bool> is_readonly(const std::string& path) { return os_is_readonly(path); }

Result<void> set_readonly(const std::string& path, bool readonly) { return os_set_readonly(path, readonly); }

Result<void> remove_file(const std::string& path) {
  if (remove_file_path(path) != 0) return fail(os_error_text(errno));
  return {};
}

// The false argument looks at the link itself; a followed link would report the kind of its
// target.
bool is_link(const std::string& path) {
  FileMeta meta;
  return meta_path(path, meta, false) == 0 && meta.kind == FileKind::link;
}

namespace {

// The way is missing here (no hard links, no exclusive rename), as opposed to a real failure.
bool unsupported(int err) { return err == EPERM || err == EMLINK || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// With KeepBy::beside a hard link is tried first, which leaves `from` in place; otherwise the
// rename comes first, and its fallback links and then removes `from`. Both ways refuse an existing
// `to`, and EEXIST is not among the unsupported codes, so it reaches keep_as_local unchanged.
int keep_at(const std::string& from, const std::string& to, KeepBy how) {
  if (how == KeepBy::beside) {
    if (link_exclusive_path(from, to) == 0) return 0;
    if (!unsupported(errno)) return -1;
    return move_exclusive_path(from, to);
  }
  if (move_exclusive_path(from, to) == 0) return 0;
  if (!unsupported(errno) || link_exclusive_path(from, to) != 0) return -1;
  return remove_file_path(from);
}

}  // namespace

namespace {

FileIdentity identity_of(const FileMeta& meta) {
  return {true, meta.device, meta.inode, static_cast<std::int64_t>(meta.size), meta.modified_ns, meta.changed_ns};
}

}  // namespace

PathLook look_up(const std::string& path) {
  // A lookup that fails for another reason than nothing being there asks
  // for the time alone, which some systems give where they refuse the
  // identity.
  const auto without_identity = [&](FileIdentity identity) -> PathLook {
    // Saved first, because the lookup below may overwrite errno.
    const int error = errno;
    FileMeta plain;
    if (error != ENOENT && meta_path(path, plain) == 0) return {identity, plain.modified_ms};
    return {identity, std::nullopt, error};
  };
  FileMeta meta;
  if (identify_path(path, meta, false) != 0) return without_identity({});
  if (meta.kind != FileKind::link) return {identity_of(meta), meta.modified_ms};
  FileMeta target;
  // A dangling link ends here: it keeps the link's own identity but has no time, and carries the
  // error.
  if (identify_path(path, target, true) != 0) return without_identity(identity_of(meta));
  return {identity_of(target), target.modified_ms};
}

FileIdentity file_identity(const std::string& path) { return look_up(path).identity; }

Result<std::string> keep_as_local(const std::string& path, KeepBy how) {
  const std::string base = path + ".local";
  // A C path stops at its first NUL, so such a name would reach a different file.
  if (has_nul(base)) return fail(os_error_text(EINVAL));
  std::string name = base;
  // The counter sequence of the free-name rule: base, base0, base1, ...
  for (std::int64_t counter = 0;; ++counter) {
    // Trying the name also claims it. If a.local and a.local0 are taken, the third attempt uses
    // a.local1.
    if (keep_at(path, name, how) == 0) return name;
    if (errno != EEXIST) return fail(os_error_text(errno));
    name = base + std::to_string(counter);
  }
}

// Rounds down before the epoch too: -1.5 ms becomes -2, where a plain cast would give -1.
std::int64_t to_epoch_ms(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::int64_t to_epoch_ms(const timespec& time) {
  // tv_nsec lies in [0, 1e9), so plain division already rounds toward negative infinity.
  return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

Result<std::int64_t> modified_ms(const std::string& path) {
  FileMeta meta;
  if (meta_path(path, meta) != 0) return fail(os_error_text(errno));
  return meta.modified_ms;
}

// `counter` ends one past the number used, so a later call with the same variable goes on from
// there.
std::string first_free_name(std::string_view base, std::int32_t& counter) {
  for (;;) {
    std::string name = std::string(base) + std::to_string(counter++);
    if (!path_exists(name)) return name;
  }
}

std::string temp_download_base(std::string_view path) { return std::string(path) + ".yxt"; }

// For "a" this gives a.yxt, or a.yxt0 when that exists, then a.yxt1.
std::string temp_download_name(std::string_view path) {
  std::string name = temp_download_base(path);
  if (!path_exists(name)) return name;
  std::int32_t counter = 0;
  return first_free_name(name, counter);
}

namespace {

std::string join(const std::string& dir, const std::string& name) {
#ifdef _WIN32
  if (dir.ends_with('\\')) return dir + name;
#endif
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

}  // namespace

// Walks depth first with its own stack instead of recursion. Links to files are listed but links
// to folders are not entered, so a link cycle cannot trap the walk. A folder that cannot be looked
// up gives an empty list.
std::vector<std::string> list_files_recursive(const std::string& folder) {
  std::vector<std::string> files;
  FileMeta meta;
  // The root itself is followed when it is a link.
  if (meta_path(folder, meta) != 0) return files;
  if (meta.kind == FileKind::file) {
    files.push_back(utf8_lossy(folder));
    return files;
  }
  if (meta.kind != FileKind::folder) return files;

  struct Level {
    std::string dir;
    std::vector<DirEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  stack.push_back({folder, read_dir_entries(folder)});
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirEntry& e = top.entries[top.next++];
    // Joined from the raw names; only the listed results go through utf8_lossy, since a replaced
    // character would no longer open the folder.
    std::string path = join(top.dir, e.name);
    if (e.kind == FileKind::folder) {
      auto entries = read_dir_entries(path);
      stack.push_back({std::move(path), std::move(entries)});  // `top` is not used after this
    } else if (e.kind == FileKind::file || (e.kind == FileKind::link && is_existing_file(path))) {
      files.push_back(utf8_lossy(path));
    }
  }
  return files;
}

Result<std::string> local_host_name() {
  auto name = os_host_name();
  if (!name) return name;
  // A name that is not valid UTF-8 is a failure, with its lossy form as the error text.
  if (!validate_utf8(*name)) return fail(utf8_lossy(*name));
  return name;
}

}  // namespace rir
