#include "local/platform/readonly.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "protocol/file_io.hpp"

namespace rir {

namespace {
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
}

Result<bool> os_is_readonly(const std::string& path) {
  struct stat st;
  if (stat_path(path, st) != 0) return fail(os_error_text(errno));
  return (st.st_mode & kWriteBits) == 0;
}

Result<void> os_set_readonly(const std::string& path, bool readonly) {
  struct stat st;
  if (stat_path(path, st) != 0) return fail(os_error_text(errno));
  mode_t mode = st.st_mode & 07777;
  mode = readonly ? (mode & ~kWriteBits) : (mode | S_IWUSR);
  if (::chmod(path.c_str(), mode) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace rir
