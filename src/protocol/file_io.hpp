// Files at the system boundary. Paths reach the system as C strings, where a
// NUL byte would end a path early and name another file; such a path names
// nothing and fails with EINVAL.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "protocol/error.hpp"

#ifdef _WIN32
#include <io.h>
// Handles are not inherited unless asked for, and creation never follows a
// link: CREATE_NEW fails on any name that exists.
#define O_CLOEXEC 0
#define O_NOFOLLOW 0
#endif

namespace rir {

inline bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

#ifndef _WIN32
inline int stat_path(const std::string& path, struct stat& st) {
  if (has_nul(path)) return errno = EINVAL, -1;
  return ::stat(path.c_str(), &st);
}

inline int open_path(const std::string& path, int flags, mode_t mode = 0) {
  if (has_nul(path)) return errno = EINVAL, -1;
  return ::open(path.c_str(), flags, mode);
}
#else
// A C runtime descriptor over CreateFileW (O_CREAT|O_EXCL is CREATE_NEW),
// shared for reading, writing and deleting as POSIX files are. The mode is
// not used: the read-only attribute is set on its own.
int open_path(const std::string& path, int flags, int mode = 0);
#endif

// The kinds of file the callers tell apart.
enum class FileKind : std::uint8_t { file, folder, link, other };

struct FileMeta {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;  // the last write, in whole milliseconds since the Unix epoch
  // Filled by identify_path (and everywhere on POSIX): which file it is, and
  // its times to the nanosecond.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;  // the last change of content or metadata
};

// The calls below return 0, or -1 with errno set, as the system calls they
// stand for do; os_error_text(errno) is the text.
int meta_path(const std::string& path, FileMeta& meta, bool follow_links = true);
int meta_fd(int fd, FileMeta& meta);
// Reads up to n bytes at `offset`: the count (0 at the end), or -1. Where the
// system has no read that leaves the file's position alone, the position
// moves: seek_fd before reading on from it.
std::int64_t read_fd_at(int fd, void* data, std::size_t n, std::uint64_t offset);
int seek_fd(int fd, std::uint64_t offset);
// The same with the file's identity and both times in nanoseconds.
int identify_path(const std::string& path, FileMeta& meta, bool follow_links);
// One folder level; private to this user, or as the system makes new folders
// (the process's mask), where the system has modes.
int make_folder(const std::string& path, bool private_to_user = true);
// A file (or a link itself), never a folder.
int remove_file_path(const std::string& path);
// `from` takes the name `to` in one step; an existing target is replaced,
// even a read-only one, and never removed first.
int replace_path(const std::string& from, const std::string& to);
// A second (hard) link `to` of the file `from` (a link itself, not followed),
// failing with EEXIST when the name is taken.
int link_exclusive_path(const std::string& from, const std::string& to);
// A rename that fails with EEXIST rather than replace anything.
int move_exclusive_path(const std::string& from, const std::string& to);

// Writes all n bytes, retrying after signals.
Result<void> write_fd_all(int fd, const void* data, std::size_t n);

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over to a new owner.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Close errors of a written file matter (deferred write-back failures).
  Result<void> close() noexcept {
    if (fd_ < 0) return {};
    int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0 && errno != EINTR) return fail(os_error_text(errno));
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace rir
