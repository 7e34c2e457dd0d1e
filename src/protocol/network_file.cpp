// The stages of file-content streams: zstd over a file on the way up, a
// decoding stage and a file stage on the way down.
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "protocol/file_io.hpp"
#include "protocol/interrupt.hpp"
#include "protocol/network.hpp"

namespace rir {

namespace {

inline constexpr int kCompressionLevel = 1;
// Decoded bytes reach the file in pieces of zstd's recommended streaming
// output size (one block); smaller pieces cost a write per few frames.
inline constexpr std::size_t kDecompressOutSize = 131072;
// What each of zstd's workers takes at a time; every job in flight holds its
// input and output, so this bounds what a large file's compression holds.
inline constexpr std::size_t kLargeFileJobSize = std::size_t{1} << 20;

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const noexcept { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const noexcept { ZSTD_freeDCtx(c); }
};

// One read of at most n bytes, started again when a signal interrupts it, so EINTR never looks
// like a file error. A short count is normal, and 0 means the end of the file.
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
  if (workers > 0 && !ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, static_cast<int>(workers))))
    (void)ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_jobSize, static_cast<int>(kLargeFileJobSize));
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
  bool threaded = false;  // the context compresses on zstd's own worker threads
  bool started = false;   // the frame's first call is made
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
  s->threaded = shared.workers > 0;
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
    std::size_t r;
    if (s.threaded && !std::exchange(s.started, true)) {
      // zstd starts its workers in a frame's first call; like every thread of
      // a transfer they block signals.
      SignalsBlocked blocked;
      r = ZSTD_compressStream2(s.cctx, &out, &in, mode);
    } else {
      r = ZSTD_compressStream2(s.cctx, &out, &in, mode);
    }
    if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
    s.in_pos = in.pos;
    if (mode == ZSTD_e_end && r == 0) s.frame_done = true;
  }
  return out.pos;
}

// ---- The decoding and file stages ------------------------------------------------

struct ZstdDecoder::State {
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx;
};

ZstdDecoder::ZstdDecoder() : s_(std::make_unique<State>()) {}
ZstdDecoder::~ZstdDecoder() = default;
ZstdDecoder::ZstdDecoder(ZstdDecoder&&) noexcept = default;
ZstdDecoder& ZstdDecoder::operator=(ZstdDecoder&&) noexcept = default;

struct ZstdDecodeSink::State {
  State(ZSTD_DCtx* d, ByteSink& n) : dctx(d), next(n) {}
  ZSTD_DCtx* dctx;
  ByteSink& next;
  // Decoded bytes collect here and go on when it is full or flushed, so a
  // stream of small frames still reaches the file in large pieces.
  // Not zeroed: a fresh buffer per file would otherwise cost a memset each.
  std::unique_ptr<char[]> out = std::make_unique_for_overwrite<char[]>(kDecompressOutSize);
  std::size_t out_len = 0;
  // ZSTD_decompressStream's last hint: 0 when no frame is in progress.
  std::size_t pending = 0;
  bool finished = false;

  Result<void> pass_on() { return next.write(out.get(), std::exchange(out_len, 0)); }

  // One call of the decoder, into the next stage's room when it offers some
  // and nothing waits here, else into the own buffer. True when it filled
  // the space it was given, so that more may be waiting.
  Result<bool> step(ZSTD_inBuffer& in) {
    std::span<char> room = out_len == 0 ? next.room() : std::span<char>();
    const bool direct = !room.empty();
    ZSTD_outBuffer o = direct ? ZSTD_outBuffer{room.data(), room.size(), 0}
                              : ZSTD_outBuffer{out.get(), kDecompressOutSize, out_len};
    std::size_t r = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
    pending = r;
    const bool filled = o.pos == o.size;
    if (direct) {
      if (o.pos == 0) return filled;
      if (auto c = next.commit(o.pos); !c) return std::unexpected(c.error());
      return filled;
    }
    out_len = o.pos;
    if (filled)
      if (auto w = pass_on(); !w) return std::unexpected(w.error());
    return filled;
  }
};

ZstdDecodeSink::ZstdDecodeSink(std::unique_ptr<State> state) : s_(std::move(state)) {}
ZstdDecodeSink::~ZstdDecodeSink() = default;

Result<std::unique_ptr<ZstdDecodeSink>> ZstdDecodeSink::create(ZstdDecoder& decoder, ByteSink& next) {
  auto& shared = decoder.s_->dctx;
  if (!shared) {
    shared.reset(ZSTD_createDCtx());
    if (!shared) return fail("failed to create zstd decompression context");
  } else if (std::size_t r = ZSTD_DCtx_reset(shared.get(), ZSTD_reset_session_only); ZSTD_isError(r)) {
    return fail(ZSTD_getErrorName(r));
  }
  return std::unique_ptr<ZstdDecodeSink>(new ZstdDecodeSink(std::make_unique<State>(shared.get(), next)));
}

Result<void> ZstdDecodeSink::write(const void* data, std::size_t n) {
  State& s = *s_;
  if (s.finished) return fail("write after finish");
  ZSTD_inBuffer in{data, n, 0};
  while (in.pos < in.size)
    if (auto w = s.step(in); !w) return std::unexpected(w.error());
  return {};
}

Result<void> ZstdDecodeSink::flush() {
  State& s = *s_;
  if (s.finished) return {};
  // Input is all taken; drain what the decoder still holds back, which it
  // does whenever the last call filled its output. With no frame in
  // progress everything decoded has already left the decoder.
  while (s.pending != 0) {
    ZSTD_inBuffer in{nullptr, 0, 0};
    auto filled = s.step(in);
    if (!filled) return std::unexpected(filled.error());
    if (!*filled) break;
  }
  if (s.out_len > 0)
    if (auto w = s.pass_on(); !w) return w;
  return s.next.flush();
}

Result<void> ZstdDecodeSink::finish() {
  State& s = *s_;
  if (s.finished) return {};
  auto flushed = flush();
  s.finished = true;
  if (!flushed) return flushed;
  // A stream cut inside a frame would otherwise leave a silently short file.
  if (s.pending != 0) return fail("incomplete zstd frame");
  return s.next.finish();
}

Result<void> FileSink::write(const void* data, std::size_t n) { return write_fd_all(file_.get(), data, n); }

// ---- Buffers ----------------------------------------------------------------

BufferedReader::BufferedReader(std::unique_ptr<ByteSource> inner, std::size_t capacity)
    : inner_(std::move(inner)), buf_(capacity) {}

// The span points into buf_ and holds only until the next refill. A failed read leaves pos_ equal
// to len_, so the next call asks the source again.
Result<std::span<const char>> BufferedReader::fill_buf() {
  if (pos_ == len_) {
    auto got = inner_->read(buf_.data(), buf_.size());
    if (!got) return std::unexpected(got.error());
    pos_ = 0;
    len_ = *got;
  }
  return std::span<const char>(buf_.data() + pos_, len_ - pos_);
}

// Clamped so that pos_ never passes len_, which would make the length in fill_buf() wrap around:
// at 100 of 150, consuming 80 stops at 150.
void BufferedReader::consume(std::size_t n) { pos_ = std::min(pos_ + n, len_); }

Result<std::size_t> BufferedReader::read(void* data, std::size_t capacity) {
  // An empty buffer and a large request: no point copying through it.
  if (pos_ == len_ && capacity >= buf_.size()) return inner_->read(data, capacity);
  auto chunk = fill_buf();
  if (!chunk) return std::unexpected(chunk.error());
  // May give less than asked: with 100 bytes left and 4096 wanted it returns 100, without a refill
  // to top up.
  std::size_t n = std::min(chunk->size(), capacity);
  std::memcpy(data, chunk->data(), n);
  consume(n);
  return n;
}

// ---- The upload chain -----------------------------------------------------------

Result<BufferedReader> open_compressed_reader(const std::string& path) {
  auto zr = ZstdFileReader::open(path);
  if (!zr) return std::unexpected(zr.error());
  // The default capacity equals kMaxFramePayload, so one refill fits into one frame.
  return BufferedReader(std::move(*zr));
}

Result<BufferedReader> open_compressed_reader(const std::string& path, ZstdEncoder& encoder) {
  int fd = open_path(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  auto zr = ZstdFileReader::from_fd(fd, encoder);
  if (!zr) return std::unexpected(zr.error());
  return BufferedReader(std::move(*zr));
}

}  // namespace rir
