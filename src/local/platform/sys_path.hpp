// Paths reach the system as C strings, where a NUL byte would end a path early and
// name another file; such a path names nothing and fails with EINVAL.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace rir {

inline bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

inline int stat_path(const std::string& path, struct stat& st) {
  if (has_nul(path)) return errno = EINVAL, -1;
  return ::stat(path.c_str(), &st);
}

inline int open_path(const std::string& path, int flags) {
  if (has_nul(path)) return errno = EINVAL, -1;
  return ::open(path.c_str(), flags);
}

}  // namespace rir
