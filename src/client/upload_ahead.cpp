#include "client/upload_ahead.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "client/worker.hpp"
#include "protocol/file_io.hpp"
#include "protocol/hex_digest.hpp"
#include "protocol/interrupt.hpp"

namespace rir {

struct CompressAhead::Stream {
  enum Kind : std::uint8_t { made, left, open_failed, read_failed } kind = made;
  std::size_t position = 0;
  std::unique_ptr<char[]> bytes;       // the pieces back to back
  std::vector<std::uint16_t> pieces;   // their sizes, each at most kStreamBufferSize
  std::string error;                   // open_failed, read_failed
  std::string digest;                  // made: the BLAKE3 text of the bytes
  std::size_t cost = 0;                // what it allocates
};

namespace {

// Compressing is the other half of an upload's work; a few threads keep up
// with the connection for small files.
constexpr unsigned kMaxCompressThreads = 4;

// Beyond the bytes themselves: the map's node and each allocation's header.
constexpr std::size_t kStreamOverhead = sizeof(std::pair<const std::size_t, CompressAhead::Stream>) + 64 + 3 * 16;

// A held stream read back piece by piece.
class HeldStream final : public ByteSource {
 public:
  explicit HeldStream(CompressAhead::Stream stream) : s_(std::move(stream)) {}

  Result<std::size_t> read(void* data, std::size_t capacity) override {
    if (next_ == s_.pieces.size()) {
      if (s_.kind == CompressAhead::Stream::read_failed) return fail(s_.error);
      return 0;
    }
    // Pieces fit the 8192-byte reader above, so each read gives one whole.
    const std::size_t n = std::min<std::size_t>(capacity, s_.pieces[next_]);
    std::memcpy(data, s_.bytes.get() + at_, n);
    at_ += n;
    if (n == s_.pieces[next_])
      ++next_;
    else
      s_.pieces[next_] = static_cast<std::uint16_t>(s_.pieces[next_] - n);
    return n;
  }

 private:
  CompressAhead::Stream s_;
  std::size_t next_ = 0;  // the next piece
  std::size_t at_ = 0;    // its first byte
};

}  // namespace

CompressAhead::CompressAhead(std::vector<File> files) : files_(std::move(files)) {
  const unsigned n = capped_threads(kMaxCompressThreads, files_.size());
  for (std::size_t i = 0; i < n; ++i) {
    try {
      threads_.push_back(start_thread([this] { work(); }));
    } catch (...) {
      break;  // fewer threads; with none every file is left to the taker
    }
  }
}

CompressAhead::~CompressAhead() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  cancel_ = true;
  room_.notify_all();
  for (auto& t : threads_) t.join();
}

void CompressAhead::work() noexcept {
  ZstdEncoder encoder;
  std::vector<char> bytes;  // the stream being made; reused
  std::vector<std::uint16_t> pieces;
  for (;;) {
    std::size_t q;
    {
      std::lock_guard lock(mutex_);
      if (closing_ || next_ == files_.size()) return;
      q = next_++;
    }
    Stream s;
    s.position = files_[q].position;
    bytes.clear();
    pieces.clear();
    try {
      UniqueFd fd(open_path(*files_[q].path, O_RDONLY | O_CLOEXEC));
      struct stat st {};
      if (!fd) {
        s.kind = Stream::open_failed;
        s.error = os_error_text(errno);
      } else if (::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kHeldFileSize) {
        s.kind = Stream::left;
      } else if (auto reader = ZstdFileReader::from_fd(fd.release(), encoder); !reader) {
        s.kind = Stream::open_failed;
        s.error = std::move(reader.error());
      } else {
        for (;;) {
          if (cancel_.load(std::memory_order_relaxed)) return;
          const std::size_t at = bytes.size();
          bytes.resize(at + kStreamBufferSize);
          auto n = (*reader)->read(bytes.data() + at, kStreamBufferSize);
          bytes.resize(at + (n ? *n : 0));
          if (!n) {
            s.kind = Stream::read_failed;
            s.error = std::move(n.error());
            break;
          }
          if (*n == 0) break;
          pieces.push_back(static_cast<std::uint16_t>(*n));
          // Grown since it was hashed: too large to hold, so the taker compresses it.
          if (bytes.size() > kHeldFileSize) {
            s.kind = Stream::left;
            break;
          }
        }
      }
    } catch (...) {
      s.kind = Stream::read_failed;
      s.error = kWorkerFault;
    }
    if (s.kind == Stream::left) bytes.clear(), pieces.clear();
    // Hashed here, so that the connection's thread only copies it out.
    if (s.kind == Stream::made) s.digest = blake3_hex({bytes.data(), bytes.size()});
    if (!publish(q, std::move(s), bytes, pieces)) return;
  }
}

// Waits for room, then hands the stream over; false when the queue is closing.
bool CompressAhead::publish(std::size_t q, Stream s, const std::vector<char>& bytes,
                            const std::vector<std::uint16_t>& pieces) {
  s.cost = bytes.size() + pieces.size() * sizeof(std::uint16_t) + s.error.capacity() + s.digest.capacity() +
           kStreamOverhead;
  std::unique_lock lock(mutex_);
  if (auto room = [&] { return closing_ || q == head_ || held_ + s.cost <= kAheadBytes; }; !room()) {
    kept_back_.push_back(q);
    room_.wait(lock, room);
    std::erase(kept_back_, q);
  }
  if (closing_) return false;
  try {
    lock.unlock();
    if (!bytes.empty()) {
      s.bytes = std::make_unique_for_overwrite<char[]>(bytes.size());
      std::memcpy(s.bytes.get(), bytes.data(), bytes.size());
    }
    s.pieces.assign(pieces.begin(), pieces.end());
    lock.lock();
    held_ += s.cost;
    made_.emplace(q, std::move(s));
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    Stream failed;
    failed.kind = Stream::read_failed;
    failed.position = files_[q].position;
    failed.error = kWorkerFault;
    made_.insert_or_assign(q, std::move(failed));
  }
  ready_.notify_all();
  return true;
}

Result<std::optional<CompressAhead::Made>> CompressAhead::take(std::size_t position) {
  std::unique_lock lock(mutex_);
  // The taker and the queue must agree on the file.
  if (head_ == files_.size() || files_[head_].position != position) return fail(kWorkerFault);
  const std::size_t q = head_;
  if (threads_.empty()) {
    ++head_;
    return std::nullopt;
  }
  if (!wait_interruptible(ready_, lock, [&] { return made_.contains(q); })) return fail(kInterruptedText);
  auto node = made_.extract(q);
  held_ -= node.mapped().cost;
  ++head_;  // which may now go past the bound
  if (!kept_back_.empty() && (held_ + kAheadSlack <= kAheadBytes || std::ranges::find(kept_back_, head_) != kept_back_.end()))
    room_.notify_all();
  lock.unlock();
  Stream& s = node.mapped();
  if (s.position != position) return fail(kWorkerFault);
  switch (s.kind) {
    case Stream::left: return std::nullopt;
    case Stream::open_failed: return fail(std::move(s.error));
    default: {
      std::string digest = std::move(s.digest);
      return Made{BufferedReader(std::make_unique<HeldStream>(std::move(s))), std::move(digest)};
    }
  }
}

}  // namespace rir
