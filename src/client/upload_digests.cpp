#include "client/upload_digests.hpp"

#include <algorithm>
#include <utility>

#include "client/worker.hpp"
#include "protocol/hex_digest.hpp"
#include "protocol/interrupt.hpp"

namespace rir {

namespace {

// Hashing is what an upload spends most of its time on; a few threads keep
// the disk and the cores busy without crowding out the caller's own work.
constexpr unsigned kMaxHashThreads = 8;

// Nothing thrown leaves a hashing thread.
Result<UploadDigests> digests_of(const std::string& path, const Cancel* cancel) noexcept {
  try {
    return upload_digests_of_file(path, cancel);
  } catch (...) {
    return fail(kWorkerFault);
  }
}

// BLAKE3 picks its code for this processor at its first use and keeps the
// choice in a plain global; made here, before any hashing thread exists, the
// choice is one that every thread sees.
void choose_blake3_code() { (void)blake3_hex("x"); }

}  // namespace

DigestQueue::DigestQueue(std::vector<const std::string*> paths) : paths_(std::move(paths)), done_(paths_.size()) {
  const auto readable = static_cast<std::size_t>(
      std::count_if(paths_.begin(), paths_.end(), [](const std::string* p) { return p != nullptr; }));
  // A single file has nothing to overlap with: the taker reads it.
  if (readable < 2) return;
  choose_blake3_code();
  for (unsigned i = 0, n = capped_threads(kMaxHashThreads, readable); i < n; ++i) {
    try {
      threads_.push_back(start_thread([this] { work(); }));
    } catch (...) {
      break;  // fewer threads; with none the taker reads every file itself
    }
  }
}

DigestQueue::~DigestQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  cancel_ = true;
  for (auto& t : threads_) t.join();
}

void DigestQueue::work() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (next_ < paths_.size() && !paths_[next_]) ++next_;
    if (closing_ || next_ == paths_.size()) return;
    const std::size_t k = next_++;
    lock.unlock();
    auto digests = digests_of(*paths_[k], &cancel_);
    lock.lock();
    done_[k] = std::move(digests);
    ready_.notify_all();
  }
}

Result<UploadDigests> DigestQueue::take(std::size_t k) {
  const std::string& path = *paths_[k];
  {
    std::unique_lock lock(mutex_);
    while (next_ < paths_.size() && !paths_[next_]) ++next_;
    if (next_ <= k) {
      // No thread has started it: reading it here beats waiting.
      next_ = k + 1;
    } else {
      if (!wait_interruptible(ready_, lock, [&] { return done_[k].has_value(); })) return fail(kInterruptedText);
      auto digests = std::move(*done_[k]);
      done_[k].reset();
      if (digests) return digests;
    }
  }
  // First read here, or a failure ahead of time read once more at its turn.
  return digests_of(path, nullptr);
}

}  // namespace rir
