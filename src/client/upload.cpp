#include "client/upload.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>

#include "client/log.hpp"
#include "protocol/interrupt.hpp"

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
      if (!wait_interruptible(ready_, lock, [&] { return done_[k].has_value(); })) return fail(kInterruptedText);
      auto digests = std::move(*done_[k]);
      done_[k].reset();
      if (digests) return digests;
    }
  }
  // First read here, or a failure ahead of time read once more at its turn.
  return digests_of(path);
}

// ---- Uploader -----------------------------------------------------------------

namespace {

// What the preparing thread hands over, per file and in order.
struct Piece {
  enum Kind : std::uint8_t { data, end, open_failed, read_failed } kind;
  std::vector<char> bytes;  // data
  std::string error;        // open_failed, read_failed
};

// Compressed bytes waiting to be sent; beyond this the preparing thread waits,
// so memory stays the same whatever the file sizes.
constexpr std::size_t kAheadBytes = std::size_t{4} << 20;

}  // namespace

struct Uploader::Streams {
  explicit Streams(std::vector<std::string> files) : paths(std::move(files)) {
    if (paths.empty()) return;
    try {
      thread = start_thread([this] { prepare(); });
    } catch (...) {
      inline_only = true;  // no thread: each stream is compressed as it is sent
    }
  }
  ~Streams() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    room.notify_all();
    if (thread.joinable()) thread.join();
  }

  void push(Piece piece) {
    std::unique_lock lock(mutex);
    room.wait(lock, [&] { return closing || queued < kAheadBytes; });
    if (closing) return;
    queued += piece.bytes.size();
    pieces.push_back(std::move(piece));
    ready.notify_all();
  }
  Piece pop() {
    std::unique_lock lock(mutex);
    if (!wait_interruptible(ready, lock, [&] { return !pieces.empty(); }))
      return {Piece::read_failed, {}, kInterruptedText};
    Piece piece = std::move(pieces.front());
    pieces.pop_front();
    queued -= piece.bytes.size();
    room.notify_all();
    return piece;
  }

  // The pieces of every file in turn, each as its compressing reader yields
  // them to an 8192-byte buffer; preparing stops at the first failure.
  void prepare() noexcept {
    try {
      for (const auto& path : paths) {
        auto reader = ZstdFileReader::open(path);
        if (!reader) return push({Piece::open_failed, {}, std::move(reader.error())});
        for (;;) {
          std::vector<char> bytes(kStreamBufferSize);
          auto n = (*reader)->read(bytes.data(), bytes.size());
          if (!n) return push({Piece::read_failed, {}, std::move(n.error())});
          if (*n == 0) break;
          bytes.resize(*n);
          push({Piece::data, std::move(bytes), {}});
          if (is_closing()) return;
        }
        push({Piece::end, {}, {}});
      }
    } catch (...) {
      push({Piece::read_failed, {}, "Any { .. }"});
    }
  }
  bool is_closing() {
    std::lock_guard lock(mutex);
    return closing;
  }

  std::vector<std::string> paths;
  std::thread thread;
  bool inline_only = false;
  std::mutex mutex;
  std::condition_variable ready, room;
  std::deque<Piece> pieces;
  std::size_t queued = 0;
  bool closing = false;
};

namespace {

// One file's stream as the preparing thread left it, read as a byte source.
class PreparedStream final : public ByteSource {
 public:
  PreparedStream(Uploader::Streams& streams, Piece first) : streams_(streams), piece_(std::move(first)) {}

  Result<std::size_t> read(void* data, std::size_t capacity) override {
    if (at_ == piece_.bytes.size() && piece_.kind == Piece::data) {
      piece_ = streams_.pop();
      at_ = 0;
    }
    switch (piece_.kind) {
      case Piece::end: return 0;
      case Piece::data: {
        const std::size_t n = std::min(capacity, piece_.bytes.size() - at_);
        std::memcpy(data, piece_.bytes.data() + at_, n);
        at_ += n;
        return n;
      }
      default: return fail(piece_.error);
    }
  }

 private:
  Uploader::Streams& streams_;
  Piece piece_;
  std::size_t at_ = 0;
};

}  // namespace

Uploader::Uploader(TcpStream& stream, std::vector<std::string> paths, std::string_view target,
                   std::string_view changed_text)
    : stream_(stream),
      target_(target),
      changed_text_(changed_text),
      streams_(std::make_unique<Streams>(std::move(paths))) {}

Uploader::~Uploader() = default;

Result<void> Uploader::upload(const std::string& path, std::string_view blake3) {
  {
    Result<BufferedReader> reader = fail("");
    if (streams_->inline_only || taken_ == streams_->paths.size()) {
      reader = open_compressed_reader(path);
    } else {
      ++taken_;
      Piece first = streams_->pop();
      if (first.kind == Piece::open_failed) return fail(std::move(first.error));
      reader = BufferedReader(std::make_unique<PreparedStream>(*streams_, std::move(first)));
    }
    if (!reader) return fail(std::move(reader.error()));
    if (auto sent = send_file(stream_, *reader); !sent) return fail("failed to send file, err: " + sent.error().detail);
  }
  auto again = blake3_512_hex_of_file(path);
  if (!again) return fail(std::move(again.error()));
  const bool same = *again == blake3;
  log_trace(target_, same ? "hash recheck ok." : "hash recheck error.");
  const char answer = same ? '\x00' : '\x01';
  if (auto sent = send_framed(stream_, std::string_view(&answer, 1)); !sent) return fail(std::move(sent.error().detail));
  if (!same) return fail(changed_text_);
  return {};
}

}  // namespace rir
