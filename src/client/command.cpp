/*
 * Turns an address text into a connected stream and supplies the steps a Command exchange is made
 * of. The text is split and classified first, then resolved, then each address is tried until one
 * connects or the shared deadline passes. The Command members pass framed messages over that
 * stream and reduce network errors to their text.
 */
#include "client/command.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "protocol/interrupt.hpp"
#include "protocol/socket_os.hpp"

namespace rir {

namespace {

// Leading zeros are allowed: "000080" is port 80.
Result<std::uint16_t> parse_port(std::string_view text) {
  // Without this, "host:" would pass as port 0.
  if (text.empty()) return fail("invalid port value");
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("invalid port value");
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value stays at or below 655359 and cannot wrap however long the
    // text is.
    if (value > 65535) return fail("invalid port value");
  }
  return static_cast<std::uint16_t>(value);
}

bool is_ipv4_literal(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

bool is_ipv6_literal(const std::string& host) {
  in6_addr a{};
  return inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

struct AddrInfoFree {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

}  // namespace

Result<SocketTarget> parse_socket_address(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("invalid socket address");
  std::string host(address.substr(0, colon));
  auto port = parse_port(address.substr(colon + 1));
  // The size test comes first because front() and back() need a non-empty host, and ":80" gives an
  // empty one.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner = host.substr(1, host.size() - 2);
    if (port && is_ipv6_literal(inner)) return SocketTarget{std::move(inner), *port, true};
  } else if (port && is_ipv4_literal(host)) {
    return SocketTarget{std::move(host), *port, true};
  }
  // A bad port ends up here whatever the host looks like. An unbracketed "::1:80" passes as host
  // "::1", port 80, not marked literal.
  if (!port) return fail(port.error());
  return SocketTarget{std::move(host), *port, false};
}

Result<TcpStream> connect_tcp(std::string_view address) {
  auto target = parse_socket_address(address);
  if (!target) return fail(target.error());

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (target->literal) hints.ai_flags = AI_NUMERICHOST;
  const std::string service = std::to_string(target->port);
  // Must precede getaddrinfo, which on Windows needs Winsock started.
  if (auto ready = sockets_ready(); !ready) return std::unexpected(ready.error());
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(target->host.c_str(), service.c_str(), &hints, &found);
#ifdef _WIN32
  if (rc != 0) return fail(std::string(gai_strerrorA(rc)));
#else
  // For EAI_SYSTEM the real reason is in errno, so it is read before another call can change it.
  if (rc != 0) return fail(rc == EAI_SYSTEM ? os_error_text(errno) : std::string(gai_strerror(rc)));
#endif
  // Owns the list through the loop, since ai_addr points into it.
  const std::unique_ptr<addrinfo, AddrInfoFree> list(found);

  // One bound for the whole connect, however many addresses it tries.
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  std::string last_error = "could not resolve to any addresses";
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    auto stream = TcpStream::connect(ai->ai_addr, ai->ai_addrlen, deadline);
    if (stream) return std::move(*stream);
    last_error = std::move(stream.error().detail);
    // An interrupt ends the whole connect; moving on to the next address would ignore it.
    if (last_error == kInterruptedText || std::chrono::steady_clock::now() >= deadline) break;
  }
  return fail(std::move(last_error));
}

Result<Command> Command::connect(std::string_view address, std::string_view target) {
  auto stream = connect_tcp(address);
  if (!stream) return fail(std::move(stream.error()));
  return Command(std::move(*stream), target);
}

Result<void> Command::send_request(std::string_view message) { return as_result(send_framed(stream_, message)); }

Result<YxMsg> Command::receive() { return as_result(recv_msg(stream_)); }

Result<void> Command::send(std::string_view value) { return as_result(send_msg(stream_, MsgFlag::Send, value)); }

// The detail is the result under the accepted flag and the error text under a different one. A
// Warning envelope therefore fails here unless it is the accepted flag.
Result<std::string> Command::expect_ok(MsgFlag accepted) {
  auto msg = receive();
  if (!msg) return fail(std::move(msg.error()));
  if (msg->mf != accepted) return fail(std::move(msg->detail));
  return std::move(msg->detail);
}

}  // namespace rir
