// Upload digests of a list of files, computed ahead on a few threads and
// taken in list order by the command, which keeps its log lines and stop
// tests in that order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "local/digest.hpp"
#include "protocol/error.hpp"

namespace rir {

// A failed read is made again by the taker, so the error is the one the file
// gives at its turn in the list, as if the files were hashed one by one.
class DigestQueue {
 public:
  // A null entry is never read; the paths must outlive the queue.
  explicit DigestQueue(std::vector<const std::string*> paths);
  // Files not yet started are left alone; reads under way end at their next block.
  ~DigestQueue();
  DigestQueue(const DigestQueue&) = delete;
  DigestQueue& operator=(const DigestQueue&) = delete;

  // The digests of entry k, which must have a path; waits for them.
  Result<UploadDigests> take(std::size_t k);

 private:
  void work() noexcept;

  std::vector<const std::string*> paths_;
  std::vector<std::optional<Result<UploadDigests>>> done_;
  std::size_t next_ = 0;  // the first entry no thread has started
  bool closing_ = false;
  Cancel cancel_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::thread> threads_;
};

}  // namespace rir
