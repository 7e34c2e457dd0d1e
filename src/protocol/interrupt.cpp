/*
 * Keeps per-thread interruption state, so no locks are needed and a scope or socket guard must end
 * on the thread that created it. Loops and waits reach the installed check through ask(), which
 * latches the first yes and shuts down the sockets registered on that thread. Later questions in
 * that scope answer from the latch.
 */
#include "protocol/interrupt.hpp"

#include <algorithm>
#include <vector>

#include "protocol/socket_os.hpp"

namespace rir {

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadState {
  Interruption* check = nullptr;
  bool seen = false;
  Clock::time_point next_ask{};
  std::vector<int> shutdown_fds;
};

thread_local ThreadState t_state;

bool ask() noexcept {
  ThreadState& s = t_state;
  if (s.seen) return true;
  if (s.check == nullptr) return false;
  // Set before the check runs, so a direct interrupted_now() also postpones the next question from
  // interrupted() by a full slice.
  s.next_ask = Clock::now() + std::chrono::milliseconds(kWaitSliceMs);
  bool stop = false;
  try {
    stop = s.check->requested();
  } catch (...) {
    // A throwing check counts as a yes; an exception leaving this noexcept function would
    // terminate the process.
    stop = true;
  }
  if (!stop) return false;
  s.seen = true;
  for (int fd : s.shutdown_fds) shutdown_socket(fd);
  return true;
}

}  // namespace

InterruptScope::InterruptScope(Interruption* check) noexcept : outer_(t_state.check), outer_seen_(t_state.seen) {
  if (check == nullptr) return;
  t_state.check = check;
  // A nested check starts unanswered; the destructor restores the outer answer.
  t_state.seen = false;
  t_state.next_ask = Clock::now() + std::chrono::milliseconds(kWaitSliceMs);
}

InterruptScope::~InterruptScope() {
  t_state.check = outer_;
  t_state.seen = outer_seen_;
}

bool interruptible() noexcept { return t_state.check != nullptr; }

bool interrupted() noexcept {
  const ThreadState& s = t_state;
  if (s.seen) return true;
  if (s.check == nullptr || Clock::now() < s.next_ask) return false;
  return ask();
}

bool interrupted_now() noexcept { return ask(); }

bool interruption_seen() noexcept { return t_state.seen; }

void shutdown_socket(int fd) noexcept {
  if (fd >= 0) shutdown_socket_both(fd);
}

ShutdownOnInterrupt::ShutdownOnInterrupt(int fd) noexcept : fd_(fd) {
  try {
    t_state.shutdown_fds.push_back(fd);
  } catch (...) {
    fd_ = -1;  // without room to note it, the socket still ends when its waits do
  }
}

ShutdownOnInterrupt::ShutdownOnInterrupt(ShutdownOnInterrupt&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ShutdownOnInterrupt& ShutdownOnInterrupt::operator=(ShutdownOnInterrupt&& other) noexcept {
  if (this != &other) {
    this->~ShutdownOnInterrupt();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ShutdownOnInterrupt::~ShutdownOnInterrupt() {
  if (fd_ < 0) return;
  auto& fds = t_state.shutdown_fds;
  // Removes only the newest matching entry: with {5, 7, 5}, ending a guard for 5 leaves {5, 7}.
  if (auto it = std::find(fds.rbegin(), fds.rend(), fd_); it != fds.rend()) fds.erase(std::next(it).base());
}

}  // namespace rir
