// Waits on Winsock: a receive never blocks in the system where Ctrl-C cannot
// reach it, so the idle bound and an interruption end it within a slice.
#include <gtest/gtest.h>

#include <chrono>

#include "loopback_server.hpp"
#include "protocol/interrupt.hpp"

namespace rir {
namespace {

using Clock = std::chrono::steady_clock;

// A connection to a server that says nothing until the client has gone.
class SilentServer : public ::testing::Test {
 protected:
  testing::LoopbackServer server{{[](TcpStream& s) {
    while (recv_framed(s)) {
    }
  }}};

  TcpStream connect() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(server.port()));
    auto stream =
        TcpStream::connect(reinterpret_cast<const sockaddr*>(&a), sizeof a, Clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(stream) << stream.error().detail;
    return stream ? std::move(*stream) : TcpStream();
  }
};

TEST_F(SilentServer, TheIdleBoundEndsAReceive) {
  TcpStream stream = connect();
  set_receive_idle_timeout(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  auto got = recv_framed(stream);
  const auto waited = Clock::now() - start;
  set_receive_idle_timeout(std::chrono::milliseconds(0));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().detail.starts_with("timed out waiting for data from the server")) << got.error().detail;
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(SilentServer, AnInterruptionEndsAReceiveWithinASlice) {
  TcpStream stream = connect();
  struct After final : Interruption {
    Clock::time_point at = Clock::now() + std::chrono::milliseconds(150);
    bool requested() override { return Clock::now() >= at; }
  } after;
  InterruptScope scope(&after);
  const auto start = Clock::now();
  auto got = recv_framed(stream);
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().detail, kInterruptedText);
  EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST(WindowsSockets, ARefusedConnectCarriesTheSystemsText) {
  // A port just closed on loopback: nobody listens there.
  int port = 0;
  {
    testing::LoopbackServer closed{{}};
    port = closed.port();
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(port));
  auto stream =
      TcpStream::connect(reinterpret_cast<const sockaddr*>(&a), sizeof a, Clock::now() + std::chrono::seconds(5));
  ASSERT_FALSE(stream);
  EXPECT_FALSE(stream.error().detail.empty());
}

}  // namespace
}  // namespace rir
