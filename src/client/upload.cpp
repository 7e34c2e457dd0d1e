#include "client/upload.hpp"

#include <algorithm>
#include <utility>

#include "client/log.hpp"

namespace rir {

namespace {

// Hashing is what an upload spends its time on; a few threads keep the disk
// and the cores busy without crowding out the caller's own work.
constexpr unsigned kMaxHashThreads = 4;

unsigned hash_threads(std::size_t files) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>(std::min(kMaxHashThreads, cores), files));
}

// Nothing thrown leaves a hashing thread.
Result<UploadDigests> digests_of(const std::string& path) noexcept {
  try {
    return upload_digests_of_file(path);
  } catch (...) {
    return fail("Any { .. }");
  }
}

}  // namespace

DigestQueue::DigestQueue(std::vector<std::optional<std::string>> paths)
    : paths_(std::move(paths)), done_(paths_.size()) {
  const auto readable = static_cast<std::size_t>(std::count_if(
      paths_.begin(), paths_.end(), [](const auto& p) { return p.has_value(); }));
  // A single file has nothing to overlap with: the taker reads it.
  if (readable < 2) return;
  for (unsigned i = 0, n = hash_threads(readable); i < n; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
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
  for (auto& t : threads_) t.join();
}

void DigestQueue::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (next_ < paths_.size() && !paths_[next_]) ++next_;
    if (closing_ || next_ == paths_.size()) return;
    const std::size_t k = next_++;
    lock.unlock();
    auto digests = digests_of(*paths_[k]);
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
      ready_.wait(lock, [&] { return done_[k].has_value(); });
      auto digests = std::move(*done_[k]);
      done_[k].reset();
      if (digests) return digests;
    }
  }
  // First read here, or a failure ahead of time read once more at its turn.
  return digests_of(path);
}

Result<void> upload_file(TcpStream& stream, const std::string& path, std::string_view blake3,
                         std::string_view target, std::string_view changed_text) {
  {
    auto reader = open_compressed_reader(path);
    if (!reader) return fail(std::move(reader.error()));
    if (auto sent = send_file(stream, *reader); !sent)
      return fail("failed to send file, err: " + sent.error().detail);
  }
  auto again = blake3_512_hex_of_file(path);
  if (!again) return fail(std::move(again.error()));
  const bool same = *again == blake3;
  log_trace(target, same ? "hash recheck ok." : "hash recheck error.");
  const char answer = same ? '\x00' : '\x01';
  if (auto sent = send_framed(stream, std::string_view(&answer, 1)); !sent) return fail(std::move(sent.error().detail));
  if (!same) return fail(std::string(changed_text));
  return {};
}

}  // namespace rir
