// The compressed streams of an upload's files, made ahead on a few threads
// and taken in list order, so that compressing the next files overlaps the
// sending, the recheck and the answer of the one before.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/network.hpp"

namespace rir {

// A stream made ahead is held whole, so only a file below kHeldFileSize is
// made ahead; a larger one is left to the taker, whose compressor has threads
// of its own. Everything held counts against one bound (kAheadBytes) by what
// it allocates; the stream the taker waits for is never kept back by the
// bound, so the bound cannot stall the upload.
inline constexpr std::size_t kHeldFileSize = std::size_t{1} << 20;
inline constexpr std::size_t kAheadBytes = std::size_t{8} << 20;
// Threads kept back by the bound wait until this much is free, room for any
// stream, so that a take wakes them now and then, not every time.
inline constexpr std::size_t kAheadSlack = std::size_t{2} << 20;

class CompressAhead {
 public:
  struct File {
    std::size_t position;     // in the exchange's list of accepted files
    const std::string* path;  // outlives the queue
  };
  explicit CompressAhead(std::vector<File> files);
  // Stops making streams: a thread ends at its next block; all are joined.
  ~CompressAhead();
  CompressAhead(const CompressAhead&) = delete;
  CompressAhead& operator=(const CompressAhead&) = delete;

  // A stream made ahead: a reader of the bytes the file's compressing reader
  // gave, in the same pieces (a read failure comes after the pieces before
  // it), and the BLAKE3 text of them all, which is empty after a failure.
  struct Made {
    BufferedReader reader;
    std::string digest;
  };
  // The stream of the next file, which must be the one at `position`, or none
  // when the file is left to the taker. Fails as opening the file failed.
  Result<std::optional<Made>> take(std::size_t position);

  struct Stream;

 private:
  void work() noexcept;
  bool publish(std::size_t q, Stream stream, const std::vector<char>& bytes, const std::vector<std::uint16_t>& pieces);

  std::vector<File> files_;
  std::size_t next_ = 0;  // the first file no thread has started
  std::size_t head_ = 0;  // the next file the taker takes
  std::size_t held_ = 0;  // bytes allocated for the streams made
  std::map<std::size_t, Stream> made_;
  std::vector<std::size_t> kept_back_;  // the files of the threads waiting for room
  bool closing_ = false;
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::vector<std::thread> threads_;
};

}  // namespace rir
