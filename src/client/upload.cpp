/*
 * Provides the hashing and sending steps for accepted files. hash_files fills in the digests,
 * content_ids_json writes them out for the server, and an Uploader sends the contents the server
 * lacks, using streams compressed ahead where there are some. After each send the file is hashed
 * again and the result is sent to the server, so digests must be set before upload is called.
 */
#include "client/upload.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "client/log.hpp"
#include "client/upload_ahead.hpp"
#include "client/upload_digests.hpp"
#include "local/file_util.hpp"
#include "protocol/json_writer.hpp"

namespace rir {

namespace {

// zstd's own threads for a large file: the one zstd frame is made on several
// cores while the connection takes what is done.
constexpr unsigned kMaxLargeFileWorkers = 8;

// Queues only the lacking files but keeps their original index: {false, true, true} queues 1 and
// 2, which is what take(k) is later asked for. `lacking` must be no longer than `files`, and each
// file it marks must have a local path.
std::unique_ptr<CompressAhead> compress_ahead(const std::vector<Accepted>& files, const std::vector<bool>& lacking) {
  std::vector<CompressAhead::File> queued;
  for (std::size_t k = 0; k < lacking.size(); ++k)
    if (lacking[k]) queued.push_back({k, &*files[k].local});
  return std::make_unique<CompressAhead>(std::move(queued));
}

}  // namespace

// A file without a path yields null instead of being left out, so positions match `files`. The
// pointers refer into `files`, which must not be resized while they are in use.
std::vector<const std::string*> local_paths(const std::vector<Accepted>& files) {
  std::vector<const std::string*> paths;
  paths.reserve(files.size());
  for (const auto& f : files) paths.push_back(f.local ? &*f.local : nullptr);
  return paths;
}

Result<void> hash_files(std::vector<Accepted>& files, DigestQueue& digests, std::string_view target,
                        MissingFile missing, const StopFlag* stop) {
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (auto s = check_stop(stop); !s) return s;
    Accepted& f = files[k];
    if (!f.local) continue;
    // Only this mode skips a missing file, leaving its digests empty; otherwise the file goes on
    // to digests.take, whose error ends the loop.
    if (missing == MissingFile::is_passed_over && !path_exists(*f.local)) {
      log_warn(target, *f.local + " doesn't exist, ignore");
      continue;
    }
    log_info(target, "calculating file hash --> " + *f.local);
    auto d = digests.take(k);
    if (!d) return fail(std::move(d.error()));
    f.digests = std::move(*d);
  }
  return {};
}

std::string content_ids_json(const std::vector<Accepted>& files) {
  std::string out = "[";
  for (const auto& f : files) {
    // Beyond the opening bracket means an element is already there. Ids a, none, b give
    // ["a",null,"b"], so each id keeps its file's position.
    if (out.size() > 1) out += ',';
    if (f.digests)
      append_json_string(out, f.digests->content_id);
    else
      out += "null";
  }
  return out += ']';
}

Uploader::Uploader(TcpStream& stream, const std::vector<Accepted>& files, const std::vector<bool>& lacking,
                   std::string_view target, std::string_view changed_text)
    : stream_(stream),
      files_(files),
      target_(target),
      changed_text_(changed_text),
      ahead_(compress_ahead(files, lacking)),
      large_(capped_threads(kMaxLargeFileWorkers, kMaxLargeFileWorkers)) {}

// Defined here because destroying the unique_ptr needs CompressAhead to be a complete type.
Uploader::~Uploader() = default;

Result<void> Uploader::upload(std::size_t k) {
  const Accepted& f = files_[k];
  {
    auto made = ahead_->take(k);
    if (!made) return fail(std::move(made.error()));
    YxResult<void> sent;
    if (auto& m = *made; m && !m->digest.empty()) {
      sent = send_file(stream_, m->reader, m->digest);
    } else {
      // Without a digest, a reader made ahead is still used; with nothing made ahead, the file is
      // opened and compressed now.
      Result<BufferedReader> reader = m ? Result<BufferedReader>(std::move(m->reader)) : open_compressed_reader(*f.local, large_);
      if (!reader) return fail(std::move(reader.error()));
      sent = send_file(stream_, *reader);
    }
    if (!sent) return fail("failed to send file, err: " + sent.error().detail);
  }
  auto again = blake3_512_hex_of_file(*f.local);
  if (!again) return fail(std::move(again.error()));
  const bool same = *again == f.digests->blake3;
  log_trace(target_, same ? "hash recheck ok." : "hash recheck error.");
  const char answer = same ? '\x00' : '\x01';
  // Sent whether or not the hashes match, and before the failure below, so the server gets the
  // answer either way. The explicit length of 1 matters: as a C string, the zero byte would be
  // empty.
  if (auto sent = send_framed(stream_, std::string_view(&answer, 1)); !sent) return fail(std::move(sent.error().detail));
  if (!same) return fail(changed_text_);
  return {};
}

}  // namespace rir
