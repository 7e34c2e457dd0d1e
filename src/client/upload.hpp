// The upload path shared by submit and shelve add: each file's content id and
// upload digest from one read (several files hashed at once), its content as
// one zstd level-1 file stream, the recheck after the stream, and the one-byte
// answer that tells the server whether the file held still.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/command.hpp"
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

// The uploads of one exchange, in the order they were announced. Their
// compressed streams are prepared ahead, on a thread of their own and through
// a bounded buffer, so that compressing the next file overlaps the recheck and
// the answer of the one before; a stream carries exactly the bytes, in the same
// pieces, that the file's own compressing reader gives, and nothing of it goes
// out before the answer of the file before.
class Uploader {
 public:
  // `paths`: the files whose content will be sent, in that order.
  Uploader(TcpStream& stream, std::vector<std::string> paths, std::string_view target,
           std::string_view changed_text);
  // Stops preparing and waits for the preparing thread.
  ~Uploader();
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // The next file of the list (`path`): its content as one file-content stream
  // (zstd level 1), then the recheck: the file is read again, and when its
  // BLAKE3 text still equals `blake3` the answer is the byte 0x00, otherwise
  // 0x01 and the upload fails with the changed text. A file that cannot be
  // opened fails with the system's text, a failed stream with "failed to send
  // file, err: " and the stream's text; the recheck lines are logged at trace.
  // After a failure the exchange is over: the uploader is not used again.
  Result<void> upload(const std::string& path, std::string_view blake3);

  struct Streams;  // the preparing thread and its buffer

 private:
  TcpStream& stream_;
  std::string target_, changed_text_;
  std::unique_ptr<Streams> streams_;
  std::size_t taken_ = 0;  // streams taken so far
};

// The hash step: the content ids (a JSON array) out in a `Send` envelope, then
// `Ok` followed by `Recv` with the server's flags of which contents it already
// stores, read as Flags. `Error` carries the files others lock: each text is
// logged at error and the step fails with `lock_text`.
template <class Flags>
Result<Flags> exchange_content_ids(Command& cmd, std::string_view content_ids, std::string_view lock_text) {
  if (auto sent = cmd.send(content_ids); !sent) return fail(std::move(sent.error()));
  auto msg = cmd.receive();
  if (!msg) return fail(std::move(msg.error()));
  switch (msg->mf) {
    case MsgFlag::Ok: {
      auto stored = cmd.receive();
      if (!stored) return fail(std::move(stored.error()));
      if (stored->mf != MsgFlag::Recv) return fail("failed to receive if hash exists from server.");
      return Command::parse<Flags>(stored->detail);
    }
    case MsgFlag::Error: {
      auto locked = Command::parse<std::vector<std::optional<std::string>>>(msg->detail);
      if (!locked) return fail(std::move(locked.error()));
      for (const auto& text : *locked)
        if (text) cmd.log(LogLevel::error, *text);
      return fail(std::string(lock_text));
    }
    default: return fail("unknown hash lock recv flag.");
  }
}

// Reports the end marker when the upload step is left, however it ends.
class ProgressEndGuard {
 public:
  explicit ProgressEndGuard(const ProgressSender* progress) : progress_(progress) {}
  ~ProgressEndGuard() { report_progress(progress_, ProgressEnd{}); }
  ProgressEndGuard(const ProgressEndGuard&) = delete;
  ProgressEndGuard& operator=(const ProgressEndGuard&) = delete;

 private:
  const ProgressSender* progress_;
};

}  // namespace rir
