// The operating system's socket calls that a connection makes, one small
// function each, so that the stream logic above them is the same everywhere.
// A socket is an int (a Windows SOCKET fits one). Errors are the system's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/error.hpp"

struct sockaddr;

namespace rir {

// Once per process before the first socket (the Windows socket library).
Result<void> sockets_ready();
void close_socket(int fd) noexcept;
// Ends both directions, so that a wait on the socket in another thread returns.
void shutdown_socket_both(int fd) noexcept;

enum class SocketEvent : std::uint8_t { readable, writable };
// Sleeps until the socket is ready for the event or has failed (true), or
// `ms` pass (false; -1 waits without a limit).
bool wait_socket(int fd, SocketEvent event, int ms);

// One receive or send that never waits: the count (0 received at the peer's
// end), or none when the socket has nothing yet or takes nothing now. A send
// takes up to 4 pieces in order; a closed peer is an error value, never a
// signal that ends the process. `more`: more bytes follow at once, so the
// system may hold these back for a fuller packet (where it can).
YxResult<std::optional<std::size_t>> recv_now(int fd, char* p, std::size_t n);
YxResult<std::optional<std::size_t>> send_now(int fd, std::span<const std::string_view> pieces, bool more = false);
// Sends at once whatever sends with `more` held back.
void push_sends(int fd) noexcept;

// A second descriptor of the same connection, not inherited by children.
YxResult<int> duplicate_socket(int fd);

// A stream socket that has started to connect; `pending` when the connect
// goes on and the socket must be waited for as writable.
YxResult<int> start_connect(const sockaddr* addr, std::size_t len, bool& pending);
// The connect's outcome, and the connection's options set: no-delay,
// keep-alive with its idle time, interval and count, and the user time-out,
// each where the system takes it.
YxResult<void> finish_connect(int fd, bool pending);
// The system's text for a connect that timed out.
std::string connect_timed_out_text();

}  // namespace rir
