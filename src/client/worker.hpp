// The worker thread of a transfer command. It takes jobs from the command's
// queue until an end job, a closed and empty queue, or its first error. The
// command never returns while it runs: leaving the scope ends the queue and
// joins, so no file changes after the caller has seen the command's result.
// A call that was interrupted leaves at once: the jobs still queued are
// dropped with what they own, and the worker ends after the job in hand.
#pragma once

#include <optional>
#include <thread>
#include <utility>

#include "client/job_queue.hpp"
#include "protocol/error.hpp"
#include "protocol/interrupt.hpp"

namespace rir {

// What a worker that faulted inside ends as.
inline constexpr const char* kWorkerFault = "Any { .. }";

template <class Job, class R>
class Worker {
 public:
  // Starts `body()` (giving Result<R>) on a thread of its own, which blocks
  // signals. A thread that cannot be started throws std::system_error: an
  // internal fault, with no thread left behind.
  template <class Body>
  Worker(JobQueue<Job>& jobs, Body&& body) : jobs_(jobs) {
    thread_ = start_thread([this, body = std::forward<Body>(body)]() mutable noexcept { run(body); });
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { join(); }

  // Waits for the worker (the caller has queued its end job, or none) and
  // gives its outcome.
  Result<R> finish() {
    join();
    if (!outcome_) return fail(kWorkerFault);
    return std::move(*outcome_);
  }

 private:
  template <class Body>
  void run(Body& body) noexcept {
    try {
      outcome_.emplace(body());
    } catch (...) {
      outcome_.reset();
    }
    // Jobs the worker will not take are dropped here, together with what
    // they own; later pushes are refused.
    try {
      (void)jobs_.close_receiving();
    } catch (...) {
      outcome_.reset();
    }
  }

  void join() noexcept {
    if (interruption_seen()) {
      try {
        (void)jobs_.close_receiving();
      } catch (...) {
      }
    }
    jobs_.close_sending();
    if (thread_.joinable()) thread_.join();
  }

  JobQueue<Job>& jobs_;
  std::optional<Result<R>> outcome_;
  std::thread thread_;
};

}  // namespace rir
