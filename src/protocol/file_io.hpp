// Files at the system boundary. Paths reach the system as C strings, where a
// NUL byte would end a path early and name another file; such a path names
// nothing and fails with EINVAL.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

#include "protocol/error.hpp"

namespace rir {

inline bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

inline int stat_path(const std::string& path, struct stat& st) {
  if (has_nul(path)) return errno = EINVAL, -1;
  return ::stat(path.c_str(), &st);
}

// The name itself: a link is not followed.
inline int lstat_path(const std::string& path, struct stat& st) {
  if (has_nul(path)) return errno = EINVAL, -1;
  return ::lstat(path.c_str(), &st);
}

inline int open_path(const std::string& path, int flags, mode_t mode = 0) {
  if (has_nul(path)) return errno = EINVAL, -1;
  return ::open(path.c_str(), flags, mode);
}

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
