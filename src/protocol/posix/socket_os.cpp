#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "protocol/network.hpp"
#include "protocol/socket_os.hpp"

namespace rir {

namespace {

void set_int_option(int fd, int level, int name, int value) {
  (void)::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

Result<void> sockets_ready() { return {}; }

void close_socket(int fd) noexcept { ::close(fd); }

void shutdown_socket_both(int fd) noexcept { (void)::shutdown(fd, SHUT_RDWR); }

bool wait_socket(int fd, SocketEvent event, int ms) {
  pollfd p{fd, static_cast<short>(event == SocketEvent::readable ? POLLIN : POLLOUT), 0};
  const int rc = ::poll(&p, 1, ms);
  if (rc > 0) return true;
  return rc < 0 && errno != EINTR;  // a failed wait: the next call reports it
}

YxResult<std::optional<std::size_t>> recv_now(int fd, char* p, std::size_t n) {
  for (;;) {
    ssize_t got = ::recv(fd, p, n, MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return yx_fail(os_error_text(errno));
    return std::nullopt;
  }
}

YxResult<std::optional<std::size_t>> send_now(int fd, std::span<const std::string_view> pieces, bool more) {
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
    ssize_t put = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return yx_fail(os_error_text(errno));
    return std::nullopt;
  }
}

void push_sends(int fd) noexcept {
  // Setting no-delay (already set) sends what is queued.
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

YxResult<int> duplicate_socket(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return yx_fail(os_error_text(errno));
  return copy;
}

YxResult<int> start_connect(const sockaddr* addr, std::size_t len, bool& pending) {
  const int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return yx_fail(os_error_text(errno));
  pending = false;
  if (::connect(fd, addr, static_cast<socklen_t>(len)) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      const int error = errno;
      ::close(fd);
      return yx_fail(os_error_text(error));
    }
    pending = true;
  }
  return fd;
}

YxResult<void> finish_connect(int fd, bool pending) {
  if (pending) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return yx_fail(os_error_text(errno));
    if (error != 0) return yx_fail(os_error_text(error));
  }
  // Back to blocking for anything that uses the descriptor directly.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Best effort: the bytes are the same either way. Nagle's algorithm would
  // hold back a small write that follows another (the short last frame of a
  // long message) until the peer's delayed acknowledgement; every write is
  // meant to leave at once. Keep-alive and the user time-out end a connection
  // whose server vanished without closing it, whether it was idle or sending.
  set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
  set_int_option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMs);
  return {};
}

std::string connect_timed_out_text() { return os_error_text(ETIMEDOUT); }

}  // namespace rir
