#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "protocol/socket_os.hpp"

namespace rir {

Result<void> sockets_ready() { return {}; }

void close_socket(int fd) noexcept { ::close(fd); }

YxResult<std::size_t> socket_recv(int fd, char* p, std::size_t n) {
  for (;;) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return yx_fail(os_error_text(errno));
  }
}

YxResult<std::size_t> socket_send(int fd, std::span<const std::string_view> pieces) {
  std::array<iovec, 4> iov;
  std::size_t count = 0;
  for (auto piece : pieces.first(std::min(pieces.size(), iov.size())))
    iov[count++] = {const_cast<char*>(piece.data()), piece.size()};
  for (;;) {
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = count;
    // sendmsg, not writev: MSG_NOSIGNAL makes a closed peer an error value,
    // not a process-ending SIGPIPE.
    ssize_t put = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno != EINTR) return yx_fail(os_error_text(errno));
  }
}

YxResult<int> duplicate_socket(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return yx_fail(os_error_text(errno));
  return copy;
}

Result<int> connect_socket(const sockaddr* addr, std::size_t len) {
  const int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error_text(errno));
  int rc;
  do {
    rc = ::connect(fd, addr, static_cast<socklen_t>(len));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    return fail(os_error_text(error));
  }
  return fd;
}

// Nagle's algorithm would hold back a small write that follows another
// (the short last frame of a long message) until the peer's delayed
// acknowledgement; every write is meant to leave at once.
void set_socket_no_delay(int fd) {
  int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace rir
