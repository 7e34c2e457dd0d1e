/*
 * Writes a whole buffer by looping over partial writes; after a failure, some leading bytes may
 * already have reached the descriptor.
 */
#include "protocol/file_io.hpp"

namespace rir {

Result<void> write_fd_all(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (put == 0) return fail("failed to write whole buffer");
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return {};
}

}  // namespace rir
