// The operating system's socket calls that a connection makes, one small
// function each, so that the stream logic above them is the same everywhere.
// A socket is an int (a Windows SOCKET fits one). Errors are the system's text.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "protocol/error.hpp"

struct sockaddr;

namespace rir {

// Once per process before the first socket (the Windows socket library).
Result<void> sockets_ready();
void close_socket(int fd) noexcept;
// One receive of up to n bytes; 0 is the peer's end. Retries after signals.
YxResult<std::size_t> socket_recv(int fd, char* p, std::size_t n);
// One send of the pieces (at most 4) in order; the count taken. A closed peer
// is an error value, never a signal that ends the process.
YxResult<std::size_t> socket_send(int fd, std::span<const std::string_view> pieces);
// A second descriptor of the same connection, not inherited by children.
YxResult<int> duplicate_socket(int fd);
// A connected stream socket to the address, or the system's text.
Result<int> connect_socket(const sockaddr* addr, std::size_t len);
// Best effort: a small write after another leaves at once.
void set_socket_no_delay(int fd);

}  // namespace rir
