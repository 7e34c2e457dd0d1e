#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <mutex>

#include "protocol/socket_os.hpp"
#include "protocol/windows/wide.hpp"

namespace rir {

namespace {

SOCKET as_socket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

std::string socket_error_text() { return win::error_text(static_cast<DWORD>(::WSAGetLastError())); }

}  // namespace

Result<void> sockets_ready() {
  // Started once and never cleaned up: sockets may live until the process ends.
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return fail(win::error_text(static_cast<DWORD>(started)));
  return {};
}

void close_socket(int fd) noexcept { ::closesocket(as_socket(fd)); }

YxResult<std::size_t> socket_recv(int fd, char* p, std::size_t n) {
  const int want = static_cast<int>(std::min<std::size_t>(n, 1 << 30));
  for (;;) {
    const int got = ::recv(as_socket(fd), p, want, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (::WSAGetLastError() != WSAEINTR) return yx_fail(socket_error_text());
  }
}

YxResult<std::size_t> socket_send(int fd, std::span<const std::string_view> pieces) {
  // Sockets never raise a signal on Windows: a closed peer is an error value.
  std::array<WSABUF, 4> bufs;
  DWORD count = 0;
  for (auto piece : pieces.first(std::min(pieces.size(), bufs.size())))
    bufs[count++] = {static_cast<ULONG>(piece.size()), const_cast<char*>(piece.data())};
  for (;;) {
    DWORD put = 0;
    if (::WSASend(as_socket(fd), bufs.data(), count, &put, 0, nullptr, nullptr) == 0) return put;
    if (::WSAGetLastError() != WSAEINTR) return yx_fail(socket_error_text());
  }
}

YxResult<int> duplicate_socket(int fd) {
  // A duplicate for this same process; handles are not inherited by children.
  WSAPROTOCOL_INFOW info;
  if (::WSADuplicateSocketW(as_socket(fd), ::GetCurrentProcessId(), &info) != 0) return yx_fail(socket_error_text());
  const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (copy == INVALID_SOCKET) return yx_fail(socket_error_text());
  return static_cast<int>(copy);
}

Result<int> connect_socket(const sockaddr* addr, std::size_t len) {
  if (auto ready = sockets_ready(); !ready) return std::unexpected(ready.error());
  const SOCKET s = ::WSASocketW(addr->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(socket_error_text());
  if (::connect(s, addr, static_cast<int>(len)) != 0) {
    std::string text = socket_error_text();
    ::closesocket(s);
    return fail(std::move(text));
  }
  return static_cast<int>(s);
}

void set_socket_no_delay(int fd) {
  BOOL one = TRUE;
  (void)::setsockopt(as_socket(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

}  // namespace rir
