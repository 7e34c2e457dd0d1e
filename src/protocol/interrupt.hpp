// Calls that can be interrupted, and threads that never take signals.
//
// The thread that runs a call may install an Interruption for the call's
// extent. Every blocking wait on that thread wakes at least every
// kWaitSliceMs to ask it, and every long loop asks interrupted() between
// blocks; once it has answered yes, the call ends through the path of an
// exchange the server broke off, with kInterruptedText. Threads without one
// (workers, callers that cannot be interrupted) are never asked.
#pragma once

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace rir {

// The error text of a call that its caller interrupted.
inline constexpr const char* kInterruptedText = "interrupted";

// The longest a wait on an interruptible thread sleeps between two questions.
inline constexpr int kWaitSliceMs = 50;

class Interruption {
 public:
  virtual ~Interruption() = default;
  // True when the call should end; asked only on the installing thread.
  virtual bool requested() = 0;
};

// Installs `check` on this thread until the scope ends (scopes nest; the
// outer one comes back). Null installs nothing.
class InterruptScope {
 public:
  explicit InterruptScope(Interruption* check) noexcept;
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  Interruption* outer_;
  bool outer_seen_;
};

// Whether this thread has an Interruption installed.
bool interruptible() noexcept;
// True once the thread's check has said yes. Cheap enough for every block of
// a loop: the check itself runs at most once per slice.
bool interrupted() noexcept;
// The same, asking the check now: for a wait that woke without progress.
bool interrupted_now() noexcept;
// True once the check has said yes, without asking it.
bool interruption_seen() noexcept;

// While it lives, an interruption noticed on this thread shuts the socket
// down, so that any thread blocked on the same connection (a worker sending on
// a duplicate) wakes at once.
class ShutdownOnInterrupt {
 public:
  ShutdownOnInterrupt() noexcept = default;
  explicit ShutdownOnInterrupt(int fd) noexcept;
  ShutdownOnInterrupt(ShutdownOnInterrupt&& other) noexcept;
  ShutdownOnInterrupt& operator=(ShutdownOnInterrupt&& other) noexcept;
  ~ShutdownOnInterrupt();

 private:
  int fd_ = -1;
};

// Shuts a socket down both ways; ends every wait on it in every thread.
void shutdown_socket(int fd) noexcept;

// Waits on `cv` until `ready()` holds; false when the thread was interrupted first.
template <class Ready>
bool wait_interruptible(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready&& ready) {
  if (!interruptible()) {
    cv.wait(lock, ready);
    return true;
  }
  while (!ready()) {
    if (interruption_seen()) return false;
    if (cv.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs), ready)) return true;
    lock.unlock();
    const bool stop = interrupted_now();
    lock.lock();
    if (stop) return false;
  }
  return true;
}

// Every signal blocked on this thread for the scope's extent; one that
// arrives meanwhile waits, and comes when the scope ends. Threads started
// inside (a library's own workers) keep the blocked mask. Windows has no
// per-thread signal masks: Ctrl-C runs its handler on a thread of its own,
// and the interpreter's handlers on the main thread, so nothing is blocked.
class SignalsBlocked {
 public:
#ifdef _WIN32
  SignalsBlocked() noexcept {}
  ~SignalsBlocked() {}
#else
  SignalsBlocked() noexcept {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
#endif
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

#ifndef _WIN32
 private:
  sigset_t old_;
#endif
};

// A thread of a transfer: it never receives the process's signals, which are
// for the calling thread (it alone can run the interpreter's handlers). The
// new thread inherits the mask that is blocked for the moment of its start.
// Throws std::system_error when no thread can be started.
template <class F>
std::thread start_thread(F&& f) {
  SignalsBlocked blocked;
  return std::thread(std::forward<F>(f));
}

// How many threads to start for `wanted` pieces of work: at most `max`, and
// never more than the machine's cores (at least one).
inline unsigned capped_threads(unsigned max, std::size_t wanted) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>(std::min(max, cores), wanted));
}

}  // namespace rir
