// Waits that end when the calling thread is interrupted, the receive idle
// time-out, and threads that never take signals.
#include "protocol/interrupt.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/network.hpp"

namespace rir {
namespace {

using namespace std::chrono_literals;

// Says yes from its n-th question on (never with n = 0), counting them.
struct AfterQuestions final : Interruption {
  explicit AfterQuestions(int n) : n(n) {}
  bool requested() override { return ++asked == n; }
  int n;
  std::atomic<int> asked{0};
};

struct Pair {
  TcpStream ours;
  int theirs = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours = TcpStream(fds[0]);
    theirs = fds[1];
  }
  ~Pair() { ::close(theirs); }
  // Whether our side has been shut down: past what was sent, their read
  // sees the end at once.
  bool shut_down() const {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(theirs, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return n == 0;
    }
  }
};

TEST(Interrupt, AWaitEndsWhenTheCheckSaysSoAndShutsTheSocketDown) {
  struct Case {
    const char* what;
    bool send;
  };
  for (const Case c : {Case{"receive", false}, Case{"send", true}}) {
    Pair p;
    AfterQuestions check(3);
    YxResult<void> r;
    {
      InterruptScope scope(&check);
      if (c.send) {
        const std::string big(8 << 20, 'x');  // more than the socket takes without a reader
        r = p.ours.write_all(big.data(), big.size());
      } else {
        auto got = recv_framed(p.ours);
        if (!got) r = std::unexpected(got.error());
      }
      EXPECT_TRUE(interruption_seen()) << c.what;
    }
    EXPECT_FALSE(interruption_seen()) << "the scope's end forgets it";
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().detail, kInterruptedText) << c.what;
    EXPECT_EQ(check.asked, 3) << c.what;
    EXPECT_TRUE(p.shut_down()) << c.what;
  }
}

TEST(Interrupt, ACheckThatNeverSaysSoLetsTheWaitGoOn) {
  Pair p;
  AfterQuestions never(0);
  std::thread late([&] {
    std::this_thread::sleep_for(300ms);
    TcpStream theirs(::dup(p.theirs));
    ASSERT_TRUE(send_framed(theirs, "late"));
  });
  InterruptScope scope(&never);
  auto got = recv_framed(p.ours);
  late.join();
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(*got, "late");
  EXPECT_GE(never.asked, 2) << "asked about every slice of the wait";
  EXPECT_FALSE(interruption_seen());
}

TEST(Interrupt, ThreadsWithoutACheckAreNeverInterrupted) {
  AfterQuestions now(1);
  InterruptScope scope(&now);
  std::atomic<bool> elsewhere{true};
  std::thread([&] { elsewhere = interruptible() || interrupted_now(); }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(now.asked, 0);
  EXPECT_TRUE(interrupted_now());
}

TEST(Interrupt, LongLoopsAskAtMostOncePerSlice) {
  AfterQuestions never(0);
  InterruptScope scope(&never);
  const auto end = std::chrono::steady_clock::now() + 4 * std::chrono::milliseconds(kWaitSliceMs);
  long calls = 0;
  while (std::chrono::steady_clock::now() < end) {
    EXPECT_FALSE(interrupted());
    ++calls;
  }
  EXPECT_GT(calls, 1000);
  EXPECT_GE(never.asked, 1);
  EXPECT_LE(never.asked, 5);
}

TEST(Interrupt, AnInterruptionShutsDownTheRegisteredSocketsForEveryThread) {
  Pair p;
  TcpStream duplicate = *p.ours.duplicate();
  // Another thread blocked sending on its own handle of the connection.
  std::thread sender([&] {
    const std::string big(8 << 20, 'x');
    auto r = duplicate.write_all(big.data(), big.size());
    EXPECT_FALSE(r);
  });
  std::this_thread::sleep_for(100ms);
  AfterQuestions now(1);
  InterruptScope scope(&now);
  {
    ShutdownOnInterrupt guard(p.ours.fd());
    EXPECT_TRUE(interrupted_now());
  }
  sender.join();
  EXPECT_TRUE(p.shut_down());
}

TEST(Interrupt, ConditionWaits) {
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::unique_lock lock(m);
  {
    AfterQuestions soon(2);
    InterruptScope scope(&soon);
    EXPECT_FALSE(wait_interruptible(cv, lock, [&] { return ready; }));
    EXPECT_EQ(soon.asked, 2);
  }
  std::thread setter([&] {
    std::this_thread::sleep_for(120ms);
    std::lock_guard l(m);
    ready = true;
    cv.notify_all();
  });
  AfterQuestions never(0);
  InterruptScope scope(&never);
  EXPECT_TRUE(wait_interruptible(cv, lock, [&] { return ready; }));
  lock.unlock();
  setter.join();
}

TEST(ReceiveIdleTimeout, EndsASingleWaitWithATextNamingIt) {
  struct Case {
    int ms;
    const char* text;
  };
  for (const Case c : {Case{150, "0.15 s"}, Case{1000, "1 s"}}) {
    Pair p;
    set_receive_idle_timeout(std::chrono::milliseconds(c.ms));
    const auto start = std::chrono::steady_clock::now();
    auto got = recv_framed(p.ours);
    const auto took = std::chrono::steady_clock::now() - start;
    set_receive_idle_timeout(0ms);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().detail,
              std::string("timed out waiting for data from the server: nothing arrived for ") + c.text);
    EXPECT_GE(took, std::chrono::milliseconds(c.ms));
  }
}

// The bytes send_framed writes for a message.
std::string framed_bytes(std::string_view message) {
  Pair p;
  TcpStream theirs(::dup(p.theirs));
  EXPECT_TRUE(send_framed(theirs, message));
  theirs.close();
  ::shutdown(p.theirs, SHUT_WR);
  std::string bytes;
  char c;
  while (::recv(p.ours.fd(), &c, 1, 0) == 1) bytes += c;
  return bytes;
}

TEST(ReceiveIdleTimeout, CountsEachWaitAloneNotTheWholeMessage) {
  const std::string bytes = framed_bytes("slow");
  Pair p;
  set_receive_idle_timeout(500ms);
  // Pieces that each come well within the bound, all of them taking longer.
  std::thread slow([&] {
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
      std::this_thread::sleep_for(100ms);
      const std::string piece = bytes.substr(at, 16);
      ASSERT_EQ(::send(p.theirs, piece.data(), piece.size(), 0), static_cast<ssize_t>(piece.size()));
    }
  });
  auto got = recv_framed(p.ours);
  slow.join();
  set_receive_idle_timeout(0ms);
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(*got, "slow");
}

TEST(StartThread, TheNewThreadBlocksSignalsAndTheCallersMaskStays) {
  sigset_t before, inside, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  start_thread([&] { pthread_sigmask(SIG_SETMASK, nullptr, &inside); }).join();
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGALRM}) {
    EXPECT_EQ(sigismember(&inside, sig), 1) << sig;
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
  }
}

}  // namespace
}  // namespace rir
