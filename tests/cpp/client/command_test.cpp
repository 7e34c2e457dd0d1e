/*
 * Pins down address parsing, TCP connecting, stop checks and progress reports. Addresses run
 * through tables of text against expected host, port and literal flag, or against the exact error
 * text. The connection tests use real loopback sockets: a Listener owns a port picked by the
 * kernel, and its lifetime decides whether a connection is taken or refused.
 */
#include "client/command.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace rir {
namespace {

TEST(SocketAddress, LiteralsAndNames) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    bool literal;
  };
  const Case cases[] = {
      {"127.0.0.1:80", "127.0.0.1", 80, true},
      {"[::1]:65535", "::1", 65535, true},
      {"localhost:0", "localhost", 0, false},
      {"a:b:c:8080", "a:b:c", 8080, false},   // split at the last colon
      {"::1:22", "::1", 22, false},           // unbracketed IPv6 goes to the resolver
      {"[::1]x:22", "[::1]x", 22, false},
      {":7", "", 7, false},
      {"localhost:000080", "localhost", 80, false},  // a decimal number, leading zeros and all
  };
  for (const auto& c : cases) {
    // For "::1:22" the last colon leaves host "::1" and port 22, and literal stays false because
    // an IPv6 literal needs its brackets.
    auto t = parse_socket_address(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error();
    EXPECT_EQ(t->host, c.host) << c.text;
    EXPECT_EQ(t->port, c.port) << c.text;
    EXPECT_EQ(t->literal, c.literal) << c.text;
  }
}

TEST(SocketAddress, Refusals) {
  EXPECT_EQ(parse_socket_address("localhost").error(), "invalid socket address");
  EXPECT_EQ(parse_socket_address("").error(), "invalid socket address");
  // These have a colon, so the fault moves to the port: it must be digits only and at most 65535,
  // which rules out signs, names and an empty port.
  for (const char* bad : {"localhost:", "localhost:http", "localhost:65536", "localhost:-1", "localhost:+80",
                          "1.2.3.4:99999", "[::1]:1x", "localhost:123456"})
    EXPECT_EQ(parse_socket_address(bad).error(), "invalid port value") << bad;
}

// A listener on a free loopback port; closed with the test.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the initialiser, so the kernel picks a free one, and getsockname
    // below is the way to learn it.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

TEST(ConnectTcp, ConnectsWithNoDelay) {
  Listener l;
  for (std::string host : {"127.0.0.1", "localhost"}) {
    // The kernel completes the handshake into the listen backlog, so one thread can connect first
    // and accept afterwards.
    auto s = connect_tcp(host + ":" + std::to_string(l.port));
    ASSERT_TRUE(s) << s.error();
    int flag = 0;
    socklen_t len = sizeof flag;
    ASSERT_EQ(getsockopt(s->fd(), IPPROTO_TCP, TCP_NODELAY, &flag, &len), 0);
    EXPECT_NE(flag, 0) << host;
    const int peer = accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    close(peer);
  }
}

TEST(ConnectTcp, FailuresCarryTheSystemsText) {
  int port;
  {
    // Leaving this block closes the listener, so the port was valid a moment ago but nobody
    // listens on it now.
    Listener l;
    port = l.port;
  }
  auto refused = connect_tcp("127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Connection refused");
  EXPECT_EQ(connect_tcp("nohost").error(), "invalid socket address");
  // The .invalid domain is reserved and does not resolve. The resolver's wording differs between
  // systems, so the text only has to be non-empty.
  auto unresolved = connect_tcp("no-such-host.invalid:80");
  ASSERT_FALSE(unresolved);
  EXPECT_FALSE(unresolved.error().empty());
}

TEST(StopFlagAndProgress, Basics) {
  StopFlag stop{false};
  // A null flag means that nobody can ask for a stop, so the check passes.
  EXPECT_TRUE(check_stop(nullptr));
  EXPECT_TRUE(check_stop(&stop));
  stop = true;
  EXPECT_EQ(check_stop(&stop).error(), "get stop signal");

  int updates = 0, ends = 0;
  ProgressSender sender = [&](TransferProgress p) {
    if (std::holds_alternative<ProgressEnd>(p)) ++ends;
    else ++updates;
  };
  report_progress(&sender, ProgressUpdate{1, 2});
  report_progress(&sender, ProgressEnd{});
  // A null sender is accepted and reports nothing, so both counts stay at 1.
  report_progress(nullptr, ProgressEnd{});
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace rir
