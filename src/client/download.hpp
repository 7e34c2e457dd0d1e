// The download path of sync and shelve get: a file-content stream goes into a
// temporary file created beside its target, and the finished file replaces
// the target in one rename.
#pragma once

#include <string>
#include <utility>

#include "protocol/error.hpp"
#include "protocol/file_io.hpp"
#include "protocol/network.hpp"

namespace rir {

// A complete download that waits to be placed. Its file is removed when the
// object goes without having been placed, so a job that nobody will place
// leaves nothing behind.
class TempDownload {
 public:
  TempDownload() = default;
  explicit TempDownload(std::string path) : path_(std::move(path)) {}
  TempDownload(TempDownload&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDownload& operator=(TempDownload&& other) noexcept;
  TempDownload(const TempDownload&) = delete;
  TempDownload& operator=(const TempDownload&) = delete;
  ~TempDownload();

  const std::string& path() const { return path_; }

  // Replaces whatever is at `target` in one rename, so the old copy stays
  // until the new one is in place. A failed rename removes the temporary
  // file and fails with the rename's text, or with the removal's when that
  // fails too.
  Result<void> place(const std::string& target);

 private:
  std::string path_;
};

// Receives one file-content stream for `target`: creates the target's missing
// parent folders, then the temporary file (the target with ".yxt" appended,
// or that name with the first free counter after it), exclusively and
// without following links, and decompresses the stream into it. The file is
// complete and closed on success; a failed transfer removes the partial
// file. The downloads of one command share `decoder`.
Result<TempDownload> download_file(TcpStream& stream, const std::string& target, ZstdDecoder& decoder);

// Creates the temporary file of `target` exclusively (mode 0666 before the
// umask): the first of target.yxt, target.yxt0, target.yxt1, ... at which
// nothing exists, a dangling link included. Any other failure ends the
// search with the system's text.
struct TempFile {
  std::string path;
  UniqueFd file;
};
Result<TempFile> create_temp_file(const std::string& target);

}  // namespace rir
