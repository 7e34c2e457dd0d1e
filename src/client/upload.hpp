// The upload path shared by submit and shelve add: each file's content id and
// upload digest from one read (several files hashed at once), its content as
// one zstd level-1 file stream, the recheck after the stream, and the one-byte
// answer that tells the server whether the file held still.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "local/digest.hpp"
#include "protocol/error.hpp"
#include "protocol/network.hpp"

namespace rir {

// Upload digests of a list of files, computed ahead on a few threads and taken
// in list order by the command, which keeps its log lines and stop tests in
// that order. A failed read is made again by the taker, so the error is the one
// the file gives at its turn in the list, as if the files were hashed one by one.
class DigestQueue {
 public:
  // An entry without a path is never read.
  explicit DigestQueue(std::vector<std::optional<std::string>> paths);
  // Files not yet started are left alone; the ones being read are finished.
  ~DigestQueue();
  DigestQueue(const DigestQueue&) = delete;
  DigestQueue& operator=(const DigestQueue&) = delete;

  // The digests of entry k, which must have a path; waits for them.
  Result<UploadDigests> take(std::size_t k);

 private:
  void work();

  std::vector<std::optional<std::string>> paths_;
  std::vector<std::optional<Result<UploadDigests>>> done_;
  std::size_t next_ = 0;  // the first entry no thread has started
  bool closing_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::thread> threads_;
};

// Sends the file's content as one file-content stream (zstd level 1), then
// reads the file again: when its BLAKE3 text still equals `blake3` the answer
// is the byte 0x00, otherwise 0x01 and the upload fails with `changed_text`.
// A failed stream is "failed to send file, err: " and the stream's text; the
// recheck lines are logged at trace under `target`.
Result<void> upload_file(TcpStream& stream, const std::string& path, std::string_view blake3,
                         std::string_view target, std::string_view changed_text);

}  // namespace rir
