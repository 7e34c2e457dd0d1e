// The download path of sync and shelve get: a file-content stream goes into a
// temporary file created beside its target, and the finished file replaces
// the target in one rename.
//
// The chain the product runs: the calling thread receives and checks the
// frames (recv_file) and hands the compressed bytes, in blocks, to a decoding
// helper (ZstdDecodeSink), which hands what it decodes to a writing helper
// (FileSink), which also makes the temporary file (and its missing folders)
// as the stream starts. A large file keeps all three busy at once; small
// files spread over the helpers, a file at a time each, while everything the
// command does in order (placing the files, logs, progress, time reports,
// stop tests) stays on the threads that did it before, and a failure is the
// one the stream's order meets first. Whatever is held between the stages
// counts, by what it allocates, against one bound.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/file_io.hpp"
#include "protocol/network.hpp"

namespace rir {

// All that the downloads of one command hold ahead of their slowest stage.
inline constexpr std::size_t kHeldBound = std::size_t{16} << 20;
// Of that, what decoded bytes may take: the rest is for compressed ones, so
// that decoding always goes on while the receiving side is ahead; and a
// little, so that the decoded blocks are reused while still in the cache.
inline constexpr std::size_t kHeldReserve = std::size_t{2} << 20;
// Downloads whose file is still open, each with its descriptor.
inline constexpr std::size_t kMaxOpenDownloads = 64;

// A piece of a stream between two stages.
struct Block {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;
  bool received = false;  // compressed bytes, counted on the receiving side
};

// The blocks between the stages, under one bound on what they allocate, idle
// ones kept for reuse included (a fresh block costs a page fault per page).
class BlockPool {
 public:
  // Blocks of this size are kept for reuse.
  static constexpr std::size_t kReusedSize = std::size_t{256} << 10;

  BlockPool(std::size_t bound, std::size_t reserve) : bound_(bound), reserve_(reserve) {}

  // A block of `capacity` bytes (its contents undefined), once it fits in
  // its side's share: the receiving side's is the bound less the reserve,
  // the decoded side's the reserve. A block larger than its share comes once
  // its side holds nothing. None once stopped or interrupted.
  std::optional<Block> get(std::size_t capacity, bool receiving);
  void put(Block block) noexcept;
  // Every wait ends and every later get fails.
  void stop() noexcept;
  // The most that was ever allocated at once.
  std::size_t peak() const noexcept;

 private:
  std::size_t allocated() const { return used_[0] + used_[1] + idle_.size() * kReusedSize; }

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  const std::size_t bound_;
  const std::size_t reserve_;
  std::size_t used_[2] = {0, 0};  // decoded, received
  std::vector<Block> idle_;
  std::size_t peak_ = 0;
  bool stopped_ = false;
};

// One file's download on its way through the stages.
struct DownloadState;

// A download that waits to be placed. Its file is removed when the object
// goes without having been placed, so a job that nobody will place leaves
// nothing behind.
class TempDownload {
 public:
  TempDownload() = default;
  explicit TempDownload(std::string path) : path_(std::move(path)) {}
  TempDownload(TempDownload&& other) noexcept
      : path_(std::exchange(other.path_, {})), state_(std::move(other.state_)) {}
  TempDownload& operator=(TempDownload&& other) noexcept;
  TempDownload(const TempDownload&) = delete;
  TempDownload& operator=(const TempDownload&) = delete;
  ~TempDownload();

  // The file's name, when it was given; one that a download makes is known
  // once the content is whole.
  const std::string& path() const { return path_; }
  // The content comes into a file that `state` makes, not yet whole.
  void attach(std::shared_ptr<DownloadState> state) { state_ = std::move(state); }

  // Waits until the content is whole and closed in the file: true; false
  // when its download failed or was called off, which the receiving side
  // reports.
  bool whole() const;
  // The same without waiting: false while the content is on its way.
  bool whole_now() const;

  // Replaces whatever is at `target` in one rename, so the old copy stays
  // until the new one is in place. A failed rename removes the temporary
  // file and fails with the rename's text, or with the removal's when that
  // fails too.
  Result<void> place(const std::string& target);
  // The same when nothing is at `target`: true once placed; false, and the
  // file stays as it was, when the name is taken (or the rename fails).
  bool place_if_free(const std::string& target);

 private:
  void discard() noexcept;
  // The file's name, given or made; the file is the caller's from then on.
  std::string take_path();

  std::string path_;
  std::shared_ptr<DownloadState> state_;
};

// The downloads of one command, in the order of the stream.
class DownloadChain {
 public:
  // `helpers` false runs every stage on the calling thread, one calling the
  // next, with the frame rules' flush after every frame.
  explicit DownloadChain(bool helpers = true);
  ~DownloadChain();
  DownloadChain(const DownloadChain&) = delete;
  DownloadChain& operator=(const DownloadChain&) = delete;

  // Receives one file-content stream for `target`: its temporary file
  // (create_download_file) is made on a helper as the stream starts, and the
  // stream passes through the stages. The content may still be on its way
  // into the file on return (TempDownload::whole). A failure removes the
  // partial file; its text is the one the stream's order meets first
  // (earliest).
  Result<TempDownload> download(TcpStream& stream, const std::string& target);

  // True once a download still in flight is known to have failed: the
  // caller stops and reports earliest().
  bool failed() const noexcept;
  // The failure that receiving, decoding and writing one after another would
  // have met first: that of the earliest download in flight that failed
  // (each waited for in turn), else `own`, the caller's failure after them.
  std::string earliest(std::string own);
  // Waits for every download in flight: the earliest failure, if any.
  Result<void> settle();
  // Calls off everything in flight: the helpers drop their work between blocks.
  void cancel() noexcept;

  std::size_t peak_held() const noexcept { return pool_.peak(); }

 private:
  struct Helpers;
  std::optional<std::string> first_failure();
  Result<void> receive_inline(TcpStream& stream, UniqueFd file);
  YxResult<void> receive_threaded(TcpStream& stream, const std::string& target, TempDownload& download);

  const bool use_helpers_;
  BlockPool pool_{kHeldBound, kHeldReserve};
  std::atomic<std::size_t> first_failed_;
  std::atomic<bool> cancelled_{false};
  std::size_t next_index_ = 0;
  std::deque<std::shared_ptr<DownloadState>> in_flight_;
  ZstdDecoder decoder_;  // the calling thread's, without helpers
  std::unique_ptr<Helpers> helpers_;

  friend struct DownloadState;
};

// Creates the temporary file of `target` exclusively (mode 0666 before the
// umask), without following links: the temporary download name, and after
// every name at which something exists, the next free name of the counter.
// A name the file system finds too long gives way, once, to the same rule
// over a shorter name in the same folder. Any other failure ends the search
// with the system's text.
struct TempFile {
  std::string path;
  UniqueFd file;
};
Result<TempFile> create_temp_file(const std::string& target);
// The same, after creating the target's missing parent folders (a failure
// there ends with its text).
Result<TempFile> create_download_file(const std::string& target);

}  // namespace rir
