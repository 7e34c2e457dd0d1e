/*
 * Thin wrappers over POSIX calls that read file metadata and create, link, move or remove names.
 * Failure is -1 with the cause left in errno, so a caller must read errno before making another
 * call. Both metadata routes, by path and by descriptor, end in one conversion from struct stat,
 * so their results compare field by field.
 */
#include <fcntl.h>

#include <cstdio>

#include "protocol/file_io.hpp"

namespace rir {

namespace {

// The stamps only tell one state of a file from another: a time far outside
// the range wraps (defined, unsigned) instead of overflowing.
std::int64_t stamp_ns(const struct timespec& t) {
  // One nanosecond before the epoch is tv_sec -1 and tv_nsec 999999999; the unsigned sum wraps and
  // casts back to -1.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
                                   static_cast<std::uint64_t>(t.tv_nsec));
}

void fill(const struct stat& st, FileMeta& meta) {
  // A link shows up here only after lstat, since stat reports the link's target.
  meta.kind = S_ISREG(st.st_mode)   ? FileKind::file
              : S_ISDIR(st.st_mode) ? FileKind::folder
              : S_ISLNK(st.st_mode) ? FileKind::link
                                    : FileKind::other;
  meta.size = static_cast<std::uint64_t>(st.st_size);
  // tv_nsec lies in [0, 1e9), so plain division already rounds toward negative infinity.
  meta.modified_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  meta.device = static_cast<std::uint64_t>(st.st_dev);
  meta.inode = static_cast<std::uint64_t>(st.st_ino);
  meta.modified_ns = stamp_ns(st.st_mtim);
  meta.changed_ns = stamp_ns(st.st_ctim);
}

}  // namespace

int meta_path(const std::string& path, FileMeta& meta, bool follow_links) {
  // c_str() ends at the first NUL, so a path holding one would silently name a different, shorter
  // path.
  if (has_nul(path)) return errno = EINVAL, -1;
  struct stat st;
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return -1;
  // Reached only on success, so a failed call leaves the caller's meta untouched.
  fill(st, meta);
  return 0;
}

int identify_path(const std::string& path, FileMeta& meta, bool follow_links) {
  return meta_path(path, meta, follow_links);
}

int meta_fd(int fd, FileMeta& meta) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  fill(st, meta);
  return 0;
}

std::int64_t read_fd_at(int fd, void* data, std::size_t n, std::uint64_t offset) {
  // pread leaves the descriptor's own offset alone and may return fewer than n bytes; 0 means end
  // of file.
  return ::pread(fd, data, n, static_cast<off_t>(offset));
}

int seek_fd(int fd, std::uint64_t offset) { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0; }

int make_folder(const std::string& path, bool private_to_user) {
  if (has_nul(path)) return errno = EINVAL, -1;
  // The umask still narrows 0777: with 022 the folder gets 0755.
  return ::mkdir(path.c_str(), private_to_user ? S_IRWXU : 0777);
}

int remove_file_path(const std::string& path) {
  if (has_nul(path)) return errno = EINVAL, -1;
  return ::unlink(path.c_str());
}

int replace_path(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return errno = EINVAL, -1;
  // An existing target is replaced atomically; across filesystems this fails with EXDEV.
  return ::rename(from.c_str(), to.c_str());
}

int link_exclusive_path(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return errno = EINVAL, -1;
  return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0);  // the name itself, a link not followed
}

int move_exclusive_path(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return errno = EINVAL, -1;
  // An existing target fails with EEXIST; a filesystem lacking this flag gives EINVAL, the same
  // code as a NUL in a path.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

}  // namespace rir
