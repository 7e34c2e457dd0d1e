#include "client/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <memory>

#include "local/file_util.hpp"
#include "local/path.hpp"

namespace rir {

namespace {

// recv_file pushes its writer through the whole chain after every frame; a
// download is only read once it is complete, so those pushes are skipped and
// the chain is finished once, at the end. Memory stays at the chain's buffers.
class WholeFileSink final : public ByteSink {
 public:
  explicit WholeFileSink(BufferedWriter& inner) : inner_(inner) {}
  Result<void> write(const void* data, std::size_t n) override { return inner_.write(data, n); }
  Result<void> flush() override { return {}; }
  Result<void> finish() override { return inner_.finish(); }

 private:
  BufferedWriter& inner_;
};

Result<void> create_parent_folders(const std::string& target) {
#ifdef _WIN32
  const auto cut = target.find_last_of("/\\");
#else
  const auto cut = target.rfind('/');
#endif
  if (cut == std::string::npos || cut == 0) return {};
  const std::string parent = target.substr(0, cut);
  if (path_exists(parent)) return {};
  return create_folders(parent, false);
}

}  // namespace

TempDownload& TempDownload::operator=(TempDownload&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) (void)remove_file(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDownload::~TempDownload() {
  if (!path_.empty()) (void)remove_file(path_);
}

Result<void> TempDownload::place(const std::string& target) {
  const std::string temp = std::exchange(path_, {});
  if (has_nul(target)) {
    if (auto removed = remove_file(temp); !removed) return removed;
    return fail(os_error_text(EINVAL));
  }
  if (replace_path(temp, target) == 0) return {};
  const int rename_errno = errno;
  if (auto removed = remove_file(temp); !removed) return removed;
  return fail(os_error_text(rename_errno));
}

Result<TempFile> create_temp_file(const std::string& target) {
  const std::string base = target + ".yxt";
  if (has_nul(base)) return fail(os_error_text(EINVAL));
  std::string name = base;
  // The counter sequence of the free-name rule: base, base0, base1, ...
  for (std::int64_t counter = 0;; ++counter) {
    const int fd = open_path(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile{std::move(name), UniqueFd(fd)};
    if (errno != EEXIST) return fail(os_error_text(errno));
    name = base + std::to_string(counter);
  }
}

Result<TempDownload> download_file(TcpStream& stream, const std::string& target, ZstdDecoder& decoder) {
  if (has_nul(target)) return fail(os_error_text(EINVAL));
  if (auto made = create_parent_folders(target); !made) return fail(std::move(made.error()));
  auto temp = create_temp_file(target);
  if (!temp) return fail(std::move(temp.error()));
  // Declared before the writer, so that a failed transfer closes the file
  // first and then removes it: no partial download stays beside the target.
  TempDownload download(std::move(temp->path));

  // The writer owns the descriptor from here, on every path.
  auto sink = ZstdFileWriter::from_fd(temp->file.release(), decoder);
  if (!sink) return fail(std::move(sink.error()));
  BufferedWriter buffered(std::move(*sink));
  WholeFileSink writer(buffered);
  if (auto r = recv_file(stream, writer); !r) return fail(std::move(r.error().detail));
  // Flush, a stream that ended inside a zstd frame, close: each fails here.
  if (auto f = writer.finish(); !f) return fail(std::move(f.error()));
  return download;
}

}  // namespace rir
