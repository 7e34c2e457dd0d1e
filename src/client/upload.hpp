// The upload path shared by submit and shelve add: each accepted file's
// content id and upload digest from one read, its content as one zstd
// level-1 file stream, the recheck after the stream, and the one-byte answer
// that tells the server whether the file held still. The hash step's exchange
// is in upload_hash_step, the progress end marker in upload_progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/command.hpp"
#include "client/upload_digests.hpp"
#include "local/digest.hpp"
#include "protocol/error.hpp"
#include "protocol/network.hpp"

namespace rir {

// An accepted file of the exchange with what the upload learns of it, in the
// server's order.
struct Accepted {
  std::string arc;                       // the server path
  std::optional<std::string> local;      // none: nothing to hash or send
  std::optional<UploadDigests> digests;  // none: not hashed
  std::int64_t id = 0;                   // submit: the server's id of the file
  std::int64_t modified = 0;             // submit: modification time, ms
};

// What the hash step does with an accepted file whose local file is missing
// at its turn: submit reads it and fails; shelve add logs the warning
// "{} doesn't exist, ignore" and leaves it without digests.
enum class MissingFile { fails, is_passed_over };

// The files' local paths for a DigestQueue, null for a file without one; they
// point into the files, which must then stay where they are.
std::vector<const std::string*> local_paths(const std::vector<Accepted>& files);

// In list order: the stop test, then for each file with a local path the log
// line "calculating file hash --> {}" and its digests, computed ahead by
// `digests`, a queue over the files' local paths.
Result<void> hash_files(std::vector<Accepted>& files, DigestQueue& digests, std::string_view target,
                        MissingFile missing, const StopFlag* stop);

// The files' content ids as a compact JSON array, null for a file without
// digests; written straight from the files, so that a long list is not copied.
std::string content_ids_json(const std::vector<Accepted>& files);

class CompressAhead;

// The uploads of one exchange, in list order. Their streams are made ahead
// (see CompressAhead); each carries its file's position, which the upload
// checks against the file it announces.
class Uploader {
 public:
  // The content of files[k] is sent when lacking[k] holds; such a file has a
  // local path and digests. Both lists must outlive the uploader.
  Uploader(TcpStream& stream, const std::vector<Accepted>& files, const std::vector<bool>& lacking,
           std::string_view target, std::string_view changed_text);
  // Stops making streams and waits for the threads making them.
  ~Uploader();
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // files[k], the next lacking one: its content as one file-content stream
  // (zstd level 1), then the recheck: the file is read again, and when its
  // BLAKE3 text still equals the hashed one the answer is the byte 0x00,
  // otherwise 0x01 and the upload fails with the changed text. A file that
  // cannot be opened fails with the system's text, a failed stream with
  // "failed to send file, err: " and the stream's text; the recheck lines are
  // logged at trace. After a failure the uploader is not used again.
  Result<void> upload(std::size_t k);

 private:
  TcpStream& stream_;
  const std::vector<Accepted>& files_;
  std::string target_, changed_text_;
  std::unique_ptr<CompressAhead> ahead_;
  ZstdEncoder large_;  // for the files too large to be made ahead
};

// Runs `body` (the upload step) with the stream's sends collected into large
// writes; they all leave before its outcome is known, and a failure to send
// them is the outcome, as the send that failed came first.
template <class Body>
auto with_collected_sends(TcpStream& stream, Body&& body) -> decltype(body()) {
  stream.collect_sends();
  auto outcome = body();
  if (auto flushed = stream.flush(); !flushed) return fail(std::move(flushed.error().detail));
  return outcome;
}

}  // namespace rir
