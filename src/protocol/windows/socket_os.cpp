#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <array>

#include "protocol/network.hpp"
#include "protocol/socket_os.hpp"
#include "protocol/windows/wide.hpp"

namespace rir {

namespace {

// Option numbers of the system's interface that some header sets lack.
constexpr int kTcpKeepIdle = 3;  // TCP_KEEPALIVE, in seconds
constexpr int kTcpMaxRt = 5;
constexpr int kTcpKeepCount = 16;
constexpr int kTcpKeepInterval = 17;

SOCKET as_socket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

std::string text_of(int error) { return win::error_text(static_cast<DWORD>(error)); }
std::string last_error_text() { return text_of(::WSAGetLastError()); }

void set_int_option(SOCKET s, int level, int name, DWORD value) {
  (void)::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// Winsock has no per-call "do not wait": every socket here is non-blocking
// for its whole life, and the calls that would block wait in wait_socket.
bool make_non_blocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

Result<void> sockets_ready() {
  // Started once and never cleaned up: sockets may live until the process ends.
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return fail(text_of(started));
  return {};
}

void close_socket(int fd) noexcept { ::closesocket(as_socket(fd)); }

void shutdown_socket_both(int fd) noexcept { (void)::shutdown(as_socket(fd), SD_BOTH); }

bool wait_socket(int fd, SocketEvent event, int ms) {
  WSAPOLLFD p{as_socket(fd), static_cast<SHORT>(event == SocketEvent::readable ? POLLRDNORM : POLLWRNORM), 0};
  const int rc = ::WSAPoll(&p, 1, ms);
  return rc != 0;  // ready, or a failed wait that the next call reports
}

YxResult<std::optional<std::size_t>> recv_now(int fd, char* p, std::size_t n) {
  const int want = static_cast<int>(std::min<std::size_t>(n, 1 << 30));
  for (;;) {
    const int got = ::recv(as_socket(fd), p, want, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    const int error = ::WSAGetLastError();
    if (error == WSAEINTR) continue;
    if (error == WSAEWOULDBLOCK) return std::nullopt;
    return yx_fail(text_of(error));
  }
}

YxResult<std::optional<std::size_t>> send_now(int fd, std::span<const std::string_view> pieces, bool /*more*/) {
  // Sockets never raise a signal on Windows: a closed peer is an error value.
  std::array<WSABUF, 4> bufs;
  DWORD count = 0;
  for (auto piece : pieces.first(std::min(pieces.size(), bufs.size())))
    bufs[count++] = {static_cast<ULONG>(piece.size()), const_cast<char*>(piece.data())};
  for (;;) {
    DWORD put = 0;
    if (::WSASend(as_socket(fd), bufs.data(), count, &put, 0, nullptr, nullptr) == 0) return std::size_t{put};
    const int error = ::WSAGetLastError();
    if (error == WSAEINTR) continue;
    if (error == WSAEWOULDBLOCK) return std::nullopt;
    return yx_fail(text_of(error));
  }
}

// Nothing is ever held back here.
void push_sends(int /*fd*/) noexcept {}

YxResult<int> duplicate_socket(int fd) {
  // A duplicate for this same process; handles are not inherited by children.
  WSAPROTOCOL_INFOW info;
  if (::WSADuplicateSocketW(as_socket(fd), ::GetCurrentProcessId(), &info) != 0) return yx_fail(last_error_text());
  const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (copy == INVALID_SOCKET) return yx_fail(last_error_text());
  if (!make_non_blocking(copy)) {
    std::string text = last_error_text();
    ::closesocket(copy);
    return yx_fail(std::move(text));
  }
  return static_cast<int>(copy);
}

YxResult<int> start_connect(const sockaddr* addr, std::size_t len, bool& pending) {
  if (auto ready = sockets_ready(); !ready) return yx_fail(ready.error());
  const SOCKET s = ::WSASocketW(addr->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return yx_fail(last_error_text());
  pending = false;
  if (!make_non_blocking(s) || ::connect(s, addr, static_cast<int>(len)) != 0) {
    const int error = ::WSAGetLastError();
    if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) {
      ::closesocket(s);
      return yx_fail(text_of(error));
    }
    pending = true;
  }
  return static_cast<int>(s);
}

YxResult<void> finish_connect(int fd, bool pending) {
  const SOCKET s = as_socket(fd);
  if (pending) {
    int error = 0;
    int size = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
      return yx_fail(last_error_text());
    if (error != 0) return yx_fail(text_of(error));
  }
  // Best effort, as on every system: no-delay, keep-alive and its timing
  // (Windows 10 1709 and later take them one by one), and TCP_MAXRT, the
  // nearest to a user time-out, in whole seconds.
  set_int_option(s, IPPROTO_TCP, TCP_NODELAY, 1);
  set_int_option(s, SOL_SOCKET, SO_KEEPALIVE, 1);
  set_int_option(s, IPPROTO_TCP, kTcpKeepIdle, kKeepAliveIdleSeconds);
  set_int_option(s, IPPROTO_TCP, kTcpKeepInterval, kKeepAliveIntervalSeconds);
  set_int_option(s, IPPROTO_TCP, kTcpKeepCount, kKeepAliveProbes);
  set_int_option(s, IPPROTO_TCP, kTcpMaxRt, kUserTimeoutMs / 1000);
  return {};
}

std::string connect_timed_out_text() { return text_of(WSAETIMEDOUT); }

}  // namespace rir
