// The reader and writer chains of file-content streams: zstd over a file,
// with a small buffer on top.
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "protocol/file_io.hpp"
#include "protocol/network.hpp"

namespace rir {

namespace {

inline constexpr int kCompressionLevel = 1;
// Decoded bytes reach the file in pieces of zstd's recommended streaming
// output size (one block); smaller pieces cost a write per few frames.
inline constexpr std::size_t kDecompressOutSize = 131072;

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const noexcept { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const noexcept { ZSTD_freeDCtx(c); }
};

Result<std::size_t> read_some(int fd, void* data, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, data, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

}  // namespace

// ---- ZstdFileReader -----------------------------------------------------------

struct ZstdEncoder::State {
  unsigned workers = 0;
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx;
  std::vector<char> in;
};

ZstdEncoder::ZstdEncoder(unsigned workers) : s_(std::make_unique<State>()) { s_->workers = workers; }
ZstdEncoder::~ZstdEncoder() = default;
ZstdEncoder::ZstdEncoder(ZstdEncoder&&) noexcept = default;
ZstdEncoder& ZstdEncoder::operator=(ZstdEncoder&&) noexcept = default;

namespace {

Result<std::unique_ptr<ZSTD_CCtx, CCtxFree>> level_one_context(unsigned workers) {
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) return fail("failed to create zstd compression context");
  std::size_t r = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kCompressionLevel);
  if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
  // Refused by a library built without threads: one thread then.
  if (workers > 0) (void)ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, static_cast<int>(workers));
  return cctx;
}

}  // namespace

struct ZstdFileReader::State {
  explicit State(int fd) : file(fd) {}
  UniqueFd file;
  std::unique_ptr<ZSTD_CCtx, CCtxFree> own_cctx;
  ZSTD_CCtx* cctx = nullptr;  // the own context or a shared one
  std::vector<char> own_in;
  std::vector<char>* in = nullptr;
  std::size_t in_pos = 0;
  std::size_t in_len = 0;
  bool file_end = false;
  bool frame_done = false;
};

ZstdFileReader::ZstdFileReader(std::unique_ptr<State> state) : s_(std::move(state)) {}
ZstdFileReader::~ZstdFileReader() = default;

Result<std::unique_ptr<ZstdFileReader>> ZstdFileReader::from_fd(int fd) {
  auto s = std::make_unique<State>(fd);
  auto cctx = level_one_context(0);
  if (!cctx) return std::unexpected(cctx.error());
  s->own_cctx = std::move(*cctx);
  s->cctx = s->own_cctx.get();
  s->own_in.resize(ZSTD_CStreamInSize());
  s->in = &s->own_in;
  return std::unique_ptr<ZstdFileReader>(new ZstdFileReader(std::move(s)));
}

Result<std::unique_ptr<ZstdFileReader>> ZstdFileReader::from_fd(int fd, ZstdEncoder& encoder) {
  auto s = std::make_unique<State>(fd);
  auto& shared = *encoder.s_;
  if (!shared.cctx) {
    auto cctx = level_one_context(shared.workers);
    if (!cctx) return std::unexpected(cctx.error());
    shared.cctx = std::move(*cctx);
    shared.in.resize(ZSTD_CStreamInSize());
  } else if (std::size_t r = ZSTD_CCtx_reset(shared.cctx.get(), ZSTD_reset_session_only); ZSTD_isError(r)) {
    return fail(ZSTD_getErrorName(r));
  }
  s->cctx = shared.cctx.get();
  s->in = &shared.in;
  return std::unique_ptr<ZstdFileReader>(new ZstdFileReader(std::move(s)));
}

Result<std::unique_ptr<ZstdFileReader>> ZstdFileReader::open(const std::string& path) {
  int fd = open_path(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return from_fd(fd);
}

Result<std::size_t> ZstdFileReader::read(void* data, std::size_t capacity) {
  State& s = *s_;
  ZSTD_outBuffer out{data, capacity, 0};
  // The compressor may swallow whole input pieces without output; keep
  // feeding until something comes out or the frame is complete.
  while (out.pos == 0 && !s.frame_done && capacity > 0) {
    if (s.in_pos == s.in_len && !s.file_end) {
      auto got = read_some(s.file.get(), s.in->data(), s.in->size());
      if (!got) return std::unexpected(got.error());
      s.in_pos = 0;
      s.in_len = *got;
      s.file_end = *got == 0;
    }
    ZSTD_inBuffer in{s.in->data(), s.in_len, s.in_pos};
    ZSTD_EndDirective mode = s.file_end ? ZSTD_e_end : ZSTD_e_continue;
    std::size_t r = ZSTD_compressStream2(s.cctx, &out, &in, mode);
    if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
    s.in_pos = in.pos;
    if (mode == ZSTD_e_end && r == 0) s.frame_done = true;
  }
  return out.pos;
}

// ---- ZstdFileWriter -----------------------------------------------------------

struct ZstdDecoder::State {
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx;
};

ZstdDecoder::ZstdDecoder() : s_(std::make_unique<State>()) {}
ZstdDecoder::~ZstdDecoder() = default;
ZstdDecoder::ZstdDecoder(ZstdDecoder&&) noexcept = default;
ZstdDecoder& ZstdDecoder::operator=(ZstdDecoder&&) noexcept = default;

struct ZstdFileWriter::State {
  explicit State(int fd) : file(fd) {}
  UniqueFd file;
  std::unique_ptr<ZSTD_DCtx, DCtxFree> own_dctx;
  ZSTD_DCtx* dctx = nullptr;  // the own context or a shared one
  // Decoded bytes collect here and reach the file when it is full or flushed,
  // so a stream of small frames still writes the file in large pieces.
  // Not zeroed: a fresh buffer per file would otherwise cost a memset each.
  std::unique_ptr<char[]> out = std::make_unique_for_overwrite<char[]>(kDecompressOutSize);
  std::size_t out_len = 0;
  // ZSTD_decompressStream's last hint: 0 when no frame is in progress.
  std::size_t pending = 0;
  bool finished = false;

  Result<void> write_out() { return write_fd_all(file.get(), out.get(), std::exchange(out_len, 0)); }
};

ZstdFileWriter::ZstdFileWriter(std::unique_ptr<State> state) : s_(std::move(state)) {}

ZstdFileWriter::~ZstdFileWriter() {
  if (!s_->finished) (void)flush();
}

Result<std::unique_ptr<ZstdFileWriter>> ZstdFileWriter::from_fd(int fd) {
  auto s = std::make_unique<State>(fd);
  s->own_dctx.reset(ZSTD_createDCtx());
  if (!s->own_dctx) return fail("failed to create zstd decompression context");
  s->dctx = s->own_dctx.get();
  return std::unique_ptr<ZstdFileWriter>(new ZstdFileWriter(std::move(s)));
}

Result<std::unique_ptr<ZstdFileWriter>> ZstdFileWriter::from_fd(int fd, ZstdDecoder& decoder) {
  auto s = std::make_unique<State>(fd);
  auto& shared = decoder.s_->dctx;
  if (!shared) {
    shared.reset(ZSTD_createDCtx());
    if (!shared) return fail("failed to create zstd decompression context");
  } else if (std::size_t r = ZSTD_DCtx_reset(shared.get(), ZSTD_reset_session_only); ZSTD_isError(r)) {
    return fail(ZSTD_getErrorName(r));
  }
  s->dctx = shared.get();
  return std::unique_ptr<ZstdFileWriter>(new ZstdFileWriter(std::move(s)));
}

Result<std::unique_ptr<ZstdFileWriter>> ZstdFileWriter::create(const std::string& path) {
  int fd = open_path(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  return from_fd(fd);
}

Result<void> ZstdFileWriter::write(const void* data, std::size_t n) {
  State& s = *s_;
  if (s.finished) return fail("write after finish");
  ZSTD_inBuffer in{data, n, 0};
  while (in.pos < in.size) {
    ZSTD_outBuffer out{s.out.get(), kDecompressOutSize, s.out_len};
    std::size_t r = ZSTD_decompressStream(s.dctx, &out, &in);
    if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
    s.pending = r;
    s.out_len = out.pos;
    if (s.out_len == kDecompressOutSize)
      if (auto w = s.write_out(); !w) return w;
  }
  return {};
}

Result<void> ZstdFileWriter::flush() {
  State& s = *s_;
  if (s.finished) return {};
  // Input is all taken; drain what the decoder still holds back, which it
  // does whenever the last call filled the output buffer. With no frame in
  // progress everything decoded is already in the buffer.
  for (;;) {
    if (s.pending != 0) {
      ZSTD_inBuffer in{nullptr, 0, 0};
      ZSTD_outBuffer out{s.out.get(), kDecompressOutSize, s.out_len};
      std::size_t r = ZSTD_decompressStream(s.dctx, &out, &in);
      if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
      s.pending = r;
      s.out_len = out.pos;
    }
    const bool full = s.out_len == kDecompressOutSize;
    if (auto w = s.write_out(); !w) return w;
    if (!full) return {};
  }
}

Result<void> ZstdFileWriter::finish() {
  State& s = *s_;
  if (s.finished) return {};
  auto flushed = flush();
  s.finished = true;
  auto closed = s.file.close();
  if (!flushed) return flushed;
  if (!closed) return closed;
  // A stream cut inside a frame would otherwise leave a silently short file.
  if (s.pending != 0) return fail("incomplete zstd frame");
  return {};
}

// ---- Buffers ----------------------------------------------------------------

BufferedReader::BufferedReader(std::unique_ptr<ByteSource> inner, std::size_t capacity)
    : inner_(std::move(inner)), buf_(capacity) {}

Result<std::span<const char>> BufferedReader::fill_buf() {
  if (pos_ == len_) {
    auto got = inner_->read(buf_.data(), buf_.size());
    if (!got) return std::unexpected(got.error());
    pos_ = 0;
    len_ = *got;
  }
  return std::span<const char>(buf_.data() + pos_, len_ - pos_);
}

void BufferedReader::consume(std::size_t n) { pos_ = std::min(pos_ + n, len_); }

Result<std::size_t> BufferedReader::read(void* data, std::size_t capacity) {
  // An empty buffer and a large request: no point copying through it.
  if (pos_ == len_ && capacity >= buf_.size()) return inner_->read(data, capacity);
  auto chunk = fill_buf();
  if (!chunk) return std::unexpected(chunk.error());
  std::size_t n = std::min(chunk->size(), capacity);
  std::memcpy(data, chunk->data(), n);
  consume(n);
  return n;
}

BufferedWriter::BufferedWriter(std::unique_ptr<ByteSink> inner, std::size_t capacity)
    : inner_(std::move(inner)), capacity_(capacity) {
  buf_.reserve(capacity);
}

BufferedWriter::~BufferedWriter() {
  if (inner_ && !finished_) (void)finish();
}

Result<void> BufferedWriter::flush_buffer() {
  if (buf_.empty()) return {};
  auto w = inner_->write(buf_.data(), buf_.size());
  // Whatever the outcome, these bytes are not offered again.
  buf_.clear();
  return w;
}

Result<void> BufferedWriter::write(const void* data, std::size_t n) {
  if (finished_) return fail("write after finish");
  if (buf_.size() + n > capacity_)
    if (auto f = flush_buffer(); !f) return f;
  if (n >= capacity_) return inner_->write(data, n);
  const auto* p = static_cast<const char*>(data);
  buf_.insert(buf_.end(), p, p + n);
  return {};
}

Result<void> BufferedWriter::flush() {
  if (finished_) return {};
  if (auto f = flush_buffer(); !f) return f;
  return inner_->flush();
}

Result<void> BufferedWriter::finish() {
  if (finished_) return {};
  auto flushed = flush_buffer();
  finished_ = true;
  auto done = inner_->finish();
  if (!flushed) return flushed;
  return done;
}

// ---- The two chains -----------------------------------------------------------

Result<BufferedReader> open_compressed_reader(const std::string& path) {
  auto zr = ZstdFileReader::open(path);
  if (!zr) return std::unexpected(zr.error());
  return BufferedReader(std::move(*zr));
}

Result<BufferedReader> open_compressed_reader(const std::string& path, ZstdEncoder& encoder) {
  int fd = open_path(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  auto zr = ZstdFileReader::from_fd(fd, encoder);
  if (!zr) return std::unexpected(zr.error());
  return BufferedReader(std::move(*zr));
}

Result<BufferedWriter> create_decompressing_writer(const std::string& path) {
  auto zw = ZstdFileWriter::create(path);
  if (!zw) return std::unexpected(zw.error());
  return BufferedWriter(std::move(*zw));
}

}  // namespace rir
