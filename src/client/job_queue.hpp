// The job channel between a transfer command's calling thread and its worker:
// unbounded and first-in first-out, so queueing never waits.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace rir {

template <class T>
class JobQueue {
 public:
  // Takes the job unless the receiver has gone; a refused job stays with
  // the caller, who still owns what it holds.
  bool push(T&& job) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
  }

  // The next job, waiting for it; none once the sender has gone and the
  // queue is empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !jobs_.empty() || sender_gone_; });
    if (jobs_.empty()) return std::nullopt;
    T job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  // True when a job waits and `pred` holds for the first one.
  template <class Pred>
  bool front_is(Pred&& pred) {
    std::lock_guard lock(mutex_);
    return !jobs_.empty() && pred(std::as_const(jobs_.front()));
  }

  // No more jobs will come.
  void close_sending() {
    {
      std::lock_guard lock(mutex_);
      sender_gone_ = true;
    }
    ready_.notify_all();
  }

  // The receiver takes no more jobs: later pushes are refused, and the jobs
  // still waiting come back so that their owner can clean up after them.
  std::deque<T> close_receiving() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    return std::exchange(jobs_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> jobs_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

}  // namespace rir
