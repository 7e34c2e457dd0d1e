#include "client/command.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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
    auto t = parse_socket_address(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error();
    EXPECT_EQ(t->host, c.host) << c.text;
    EXPECT_EQ(t->port, c.port) << c.text;
    EXPECT_EQ(t->literal, c.literal) << c.text;
  }
}

TEST(SocketAddress, Refusals) {
  // Without a colon there is nothing to split, and that has its own text, apart from a port that
  // does not parse.
  EXPECT_EQ(parse_socket_address("localhost").error(), "invalid socket address");
  EXPECT_EQ(parse_socket_address("").error(), "invalid socket address");
  // Each of these has a colon, so the port is at fault: empty, not all digits, signed, or above
  // 65535. Even a plus sign is refused.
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
    // The zeroed address leaves the port at 0, which asks the kernel for a free one; getsockname
    // then tells which it was.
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
  // The listener is IPv4 only, so where localhost resolves to ::1 first, the connect has to go on
  // to the next address.
  for (std::string host : {"127.0.0.1", "localhost"}) {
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
    // The end of this block closes the listener, which leaves a port number that nobody listens
    // on.
    Listener l;
    port = l.port;
  }
  auto refused = connect_tcp("127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Connection refused");
  EXPECT_EQ(connect_tcp("nohost").error(), "invalid socket address");
  // The .invalid domain is reserved and never resolves. The resolver's wording differs between
  // systems, so the text only has to be there.
  auto unresolved = connect_tcp("no-such-host.invalid:80");
  ASSERT_FALSE(unresolved);
  EXPECT_FALSE(unresolved.error().empty());
}

int int_option(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(getsockopt(fd, level, name, &value, &len), 0);
  return value;
}

TEST(ConnectTcp, EveryConnectionGetsKeepAliveAndTheUserTimeOut) {
  Listener l;
  auto s = connect_tcp("127.0.0.1:" + std::to_string(l.port));
  ASSERT_TRUE(s) << s.error();
  const int fd = s->fd();
  EXPECT_NE(int_option(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPCNT), 6);
  // In milliseconds, where the keep-alive times above are in seconds: 300000 is five minutes.
  EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 300000);
  // Left blocking for whatever uses the descriptor directly.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
}

// Bytes the connection has queued but not yet sent.
int unsent_bytes(int fd) {
  int n = -1;
  // SIOCOUTQNSD leaves out bytes that were sent but not acknowledged, so a zero here does not
  // depend on how fast the peer answers.
  EXPECT_EQ(ioctl(fd, SIOCOUTQNSD, &n), 0);
  return n;
}

TEST(ConnectTcp, SendsHeldBackForMoreLeaveOnceThatIsCleared) {
  Listener l;
  auto s = connect_tcp("127.0.0.1:" + std::to_string(l.port));
  ASSERT_TRUE(s) << s.error();
  s->set_more_follows(true);
  ASSERT_TRUE(s->write_all("report", 6));
  // If nothing was held back, the checks below would pass without proving that clearing the flag
  // releases anything.
  if (unsent_bytes(s->fd()) == 0) GTEST_SKIP() << "the system sent a short packet at once";
  s->set_more_follows(false);
  EXPECT_EQ(unsent_bytes(s->fd()), 0);
  // Once cleared, a send goes at once.
  ASSERT_TRUE(s->write_all("report", 6));
  EXPECT_EQ(unsent_bytes(s->fd()), 0);
}

// A listener whose one-place queue is taken: a further connect is never
// answered, as with a server host that vanished.
struct FullListener : Listener {
  int filler = -1;
  FullListener() {
    // A second listen on the same socket just changes its backlog. On Linux a backlog of 0 still
    // admits one finished connection, and the filler takes that place.
    listen(fd, 0);
    filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~FullListener() { close(filler); }
  sockaddr_in address() const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
  }
};

TEST(ConnectTcp, AnUnansweredConnectEndsAtItsDeadlineWithTheSystemsText) {
  FullListener l;
  const sockaddr_in a = l.address();
  const auto start = std::chrono::steady_clock::now();
  auto s = TcpStream::connect(reinterpret_cast<const sockaddr*>(&a), sizeof a, start + std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().detail, "Connection timed out");
  // The lower bound shows that the deadline was waited for. The upper one is loose for slow
  // machines, yet far below the time the kernel itself keeps retrying.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(StopFlagAndProgress, Basics) {
  StopFlag stop{false};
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
  // A null sender is accepted and reaches no callback, so the end count below stays at 1.
  report_progress(nullptr, ProgressEnd{});
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace rir
