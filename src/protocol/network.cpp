#include "protocol/network.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "protocol/interrupt.hpp"
#include "protocol/socket_os.hpp"

namespace rir {

// ---- TcpStream ------------------------------------------------------------

TcpStream::TcpStream(TcpStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      in_memory_(std::exchange(other.in_memory_, false)),
      memory_(std::exchange(other.memory_, {})),
      piece_(std::exchange(other.piece_, 0)),
      buf_(std::move(other.buf_)),
      pos_(std::exchange(other.pos_, 0)),
      len_(std::exchange(other.len_, 0)),
      collecting_(std::exchange(other.collecting_, false)),
      out_(std::move(other.out_)),
      more_(std::exchange(other.more_, false)),
      held_(std::exchange(other.held_, false)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    in_memory_ = std::exchange(other.in_memory_, false);
    memory_ = std::exchange(other.memory_, {});
    piece_ = std::exchange(other.piece_, 0);
    buf_ = std::move(other.buf_);
    pos_ = std::exchange(other.pos_, 0);
    len_ = std::exchange(other.len_, 0);
    collecting_ = std::exchange(other.collecting_, false);
    out_ = std::move(other.out_);
    more_ = std::exchange(other.more_, false);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

TcpStream::~TcpStream() { close(); }

void TcpStream::close() noexcept {
  if (fd_ >= 0) {
    close_socket(fd_);
    fd_ = -1;
  }
  memory_ = {};
  pos_ = len_ = 0;
  collecting_ = false;
  out_ = {};
  more_ = held_ = false;
}

// ---- Waits ------------------------------------------------------------------
//
// Sockets are read and written without blocking (each call on its own, so a
// worker's duplicate is not affected); a call that would block waits here
// instead, in slices on a thread that can be interrupted. The system calls
// themselves are in socket_os.

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> g_receive_idle_ms{0};

enum class WaitEnd : std::uint8_t { ready, timed_out, interrupted };

// Until the descriptor is ready for `events` (or has failed, which the next
// call on it reports), the deadline passes, or the thread is interrupted.
WaitEnd wait_fd(int fd, SocketEvent events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    int slice = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return WaitEnd::timed_out;
      slice = static_cast<int>(std::min<std::int64_t>(left, 1 << 30));
    }
    if (interruptible()) slice = slice < 0 ? kWaitSliceMs : std::min(slice, kWaitSliceMs);
    if (wait_socket(fd, events, slice)) return WaitEnd::ready;
    if (interrupted_now()) return WaitEnd::interrupted;
  }
}

YxError interrupted_error(int fd) {
  shutdown_socket(fd);
  return YxError{kInterruptedText};
}

// "5 s", "0.25 s".
std::string seconds_text(std::int64_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text + " s";
}

// One receive of up to n bytes; 0 is the peer's end.
YxResult<std::size_t> recv_some(int fd, char* p, std::size_t n) {
  if (interrupted()) return std::unexpected(interrupted_error(fd));
  for (;;) {
    auto got = recv_now(fd, p, n);
    if (!got) return std::unexpected(got.error());
    if (*got) return **got;
    const std::int64_t idle = g_receive_idle_ms.load(std::memory_order_relaxed);
    std::optional<Clock::time_point> deadline;
    if (idle > 0) deadline = Clock::now() + std::chrono::milliseconds(idle);
    switch (wait_fd(fd, SocketEvent::readable, deadline)) {
      case WaitEnd::ready: continue;
      case WaitEnd::interrupted: return std::unexpected(interrupted_error(fd));
      case WaitEnd::timed_out:
        return yx_fail("timed out waiting for data from the server: nothing arrived for " + seconds_text(idle));
    }
  }
}

// One send of the vector; waits while the socket takes nothing.
YxResult<std::size_t> send_some(int fd, std::span<const std::string_view> pieces, bool more) {
  if (interrupted()) return std::unexpected(interrupted_error(fd));
  for (;;) {
    auto put = send_now(fd, pieces, more);
    if (!put) return std::unexpected(put.error());
    if (*put) return **put;
    if (wait_fd(fd, SocketEvent::writable, std::nullopt) == WaitEnd::interrupted)
      return std::unexpected(interrupted_error(fd));
  }
}

}  // namespace

void set_receive_idle_timeout(std::chrono::milliseconds idle) {
  g_receive_idle_ms.store(std::max<std::int64_t>(idle.count(), 0), std::memory_order_relaxed);
}

YxResult<TcpStream> TcpStream::connect(const sockaddr* addr, std::size_t len,
                                       std::chrono::steady_clock::time_point deadline) {
  bool pending = false;
  auto fd = start_connect(addr, len, pending);
  if (!fd) return std::unexpected(fd.error());
  TcpStream stream(*fd);
  if (pending) {
    switch (wait_fd(*fd, SocketEvent::writable, deadline)) {
      case WaitEnd::ready: break;
      case WaitEnd::interrupted: return std::unexpected(interrupted_error(*fd));
      case WaitEnd::timed_out: return yx_fail(connect_timed_out_text());
    }
  }
  if (auto done = finish_connect(*fd, pending); !done) return std::unexpected(done.error());
  return stream;
}

namespace {

// The command layer recognises a closed peer by this exact text.
constexpr const char* kClosedEarly = "failed to fill whole buffer";

}  // namespace

TcpStream TcpStream::over_bytes(std::string_view bytes, std::size_t piece) {
  TcpStream stream;
  stream.read_bytes(bytes, piece);
  return stream;
}

void TcpStream::read_bytes(std::string_view bytes, std::size_t piece) {
  close();
  in_memory_ = true;
  memory_ = bytes;
  piece_ = piece;
  pos_ = len_ = 0;
}

YxResult<std::size_t> TcpStream::receive(char* p, std::size_t n) {
  if (!in_memory_) return recv_some(fd_, p, n);
  const std::size_t got = std::min({n, memory_.size(), piece_ == 0 ? n : piece_});
  if (got > 0) std::memcpy(p, memory_.data(), got);
  memory_.remove_prefix(got);
  return got;
}

// Makes n unread bytes lie in the buffer from pos_, each receive taking as
// much as fits; the unread rest moves to the front only when n would not fit.
YxResult<void> TcpStream::fill(std::size_t n) {
  if (!buf_) buf_ = std::make_unique_for_overwrite<char[]>(kReadBufferSize);
  if (pos_ == len_) {
    pos_ = len_ = 0;
  } else if (kReadBufferSize - pos_ < n) {
    std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  while (len_ - pos_ < n) {
    auto got = receive(buf_.get() + len_, kReadBufferSize - len_);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return yx_fail(kClosedEarly);
    len_ += *got;
  }
  return {};
}

YxResult<std::string_view> TcpStream::read_view(std::size_t n) {
  // The peer may be waiting for what was collected before it answers.
  if (!out_.empty())
    if (auto f = send_pieces({}); !f) return std::unexpected(f.error());
  if (len_ - pos_ < n) {
    if (auto r = fill(n); !r) return std::unexpected(r.error());
  }
  std::string_view view(buf_.get() + pos_, n);
  pos_ += n;
  return view;
}

YxResult<void> TcpStream::read_exact(void* data, std::size_t n) {
  if (!out_.empty())
    if (auto f = send_pieces({}); !f) return f;
  auto* p = static_cast<char*>(data);
  if (std::size_t have = std::min(n, len_ - pos_); have > 0) {
    std::memcpy(p, buf_.get() + pos_, have);
    pos_ += have;
    p += have;
    n -= have;
  }
  if (n == 0) return {};
  if (n < kReadBufferSize) {
    auto view = read_view(n);
    if (!view) return std::unexpected(view.error());
    std::memcpy(p, view->data(), n);
    return {};
  }
  // A read as large as the buffer gains nothing from it.
  while (n > 0) {
    auto got = receive(p, n);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return yx_fail(kClosedEarly);
    p += *got;
    n -= *got;
  }
  return {};
}

YxResult<void> TcpStream::write_all(const void* data, std::size_t n) {
  const std::string_view piece(static_cast<const char*>(data), n);
  return write_all(std::span(&piece, 1));
}

YxResult<void> TcpStream::write_all(std::span<const std::string_view> pieces) {
  if (collecting_) {
    std::size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    if (out_.size() + size <= kWriteBufferSize) {
      for (auto piece : pieces) out_.insert(out_.end(), piece.begin(), piece.end());
      return {};
    }
  }
  return send_pieces(pieces);
}

void TcpStream::collect_sends() {
  collecting_ = true;
  out_.reserve(kWriteBufferSize);
}

void TcpStream::set_more_follows(bool more) noexcept {
  more_ = more;
  if (!more && held_ && fd_ >= 0) push_sends(fd_);
  if (!more) held_ = false;
}

YxResult<void> TcpStream::flush() {
  collecting_ = false;
  auto sent = send_pieces({});
  out_ = {};
  return sent;
}

// What was collected, then the pieces, in vectored sends.
YxResult<void> TcpStream::send_pieces(std::span<const std::string_view> pieces) {
  constexpr std::size_t kMaxPieces = 4;  // more than any frame needs
  std::array<std::string_view, 1 + kMaxPieces> iov;
  // Whatever the outcome, what was collected is not offered again.
  struct Clear {
    std::vector<char>& out;
    ~Clear() { out.clear(); }
  } clear{out_};
  bool collected = !out_.empty();
  while (!pieces.empty() || collected) {
    std::size_t count = 0;
    if (collected) iov[count++] = {out_.data(), out_.size()};
    collected = false;
    for (; !pieces.empty() && count < iov.size(); pieces = pieces.subspan(1)) {
      if (!pieces.front().empty()) iov[count++] = pieces.front();
    }
    std::string_view* next = iov.data();
    while (count > 0) {
      auto put = send_some(fd_, std::span(next, count), more_);
      held_ = held_ || more_;
      if (!put) return std::unexpected(put.error());
      if (*put == 0) return yx_fail("failed to write whole buffer");
      for (auto left = *put; left > 0;) {
        if (left >= next->size()) {
          left -= next->size();
          ++next;
          --count;
        } else {
          next->remove_prefix(left);
          left = 0;
        }
      }
    }
  }
  return {};
}

YxResult<TcpStream> TcpStream::duplicate() const {
  auto fd = duplicate_socket(fd_);
  if (!fd) return std::unexpected(fd.error());
  return TcpStream(*fd);
}

// ---- Frames ---------------------------------------------------------------

namespace {

// Most significant byte first, whatever the host's byte order: 0x0102 gives six zero bytes, then
// 01 and 02.
void put_be64(char* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (56 - 8 * i));
}

// Layout: mark at offset 0, end flag at 1, payload size at 2 to 9. read_header relies on the same
// offsets.
void put_header(char* out, std::uint8_t mark, std::uint8_t is_end, std::uint64_t size) {
  out[0] = static_cast<char>(mark);
  out[1] = static_cast<char>(is_end);
  put_be64(out + 2, size);
}

// The bytes must be unsigned; a signed char of 0x80 or more would be sign-extended and overwrite
// the higher bits.
std::uint64_t get_be64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// The sending side of one stream. A data frame is held back until the next
// frame is sent, so that the last data frame and the end frame leave in one
// send; a frame's header and payload go out together without being copied.
class StreamSender {
 public:
  StreamSender(TcpStream& stream, std::uint8_t mark) : stream_(stream), mark_(mark) {}
  // A stream whose digest text is known before it is sent: its frames are
  // not hashed again.
  StreamSender(TcpStream& stream, std::uint8_t mark, std::string_view digest)
      : stream_(stream), mark_(mark), known_digest_(digest) {}

  // 1 to kMaxFramePayload bytes. They must stay valid until the next call,
  // unless `copy` takes them into the sender's own storage.
  YxResult<void> data_frame(std::string_view payload, bool copy) {
    if (auto r = send_held(); !r) return r;
    if (copy) {
      std::memcpy(storage_.data(), payload.data(), payload.size());
      payload = {storage_.data(), payload.size()};
    }
    if (known_digest_.empty()) digest_.update(payload.data(), payload.size());
    total_ += payload.size();
    put_header(header_.data(), mark_, 0, payload.size());
    held_ = payload;
    return {};
  }

  // Header, digest text and total, after the held frame in the same send.
  YxResult<void> end_frame() {
    std::array<char, kFrameHeaderSize + kDigestTextSize + kFrameTotalSize> end;
    put_header(end.data(), mark_, 1, kDigestTextSize);
    const std::string hex = known_digest_.empty() ? digest_.hex() : std::string(known_digest_);
    std::memcpy(end.data() + kFrameHeaderSize, hex.data(), kDigestTextSize);
    put_be64(end.data() + kFrameHeaderSize + kDigestTextSize, total_);
    const std::string_view pieces[] = {held_header(), held_, {end.data(), end.size()}};
    return stream_.write_all(pieces);
  }

 private:
  std::string_view held_header() const {
    return held_.empty() ? std::string_view() : std::string_view(header_.data(), kFrameHeaderSize);
  }

  YxResult<void> send_held() {
    if (held_.empty()) return {};
    const std::string_view pieces[] = {held_header(), held_};
    held_ = {};
    return stream_.write_all(pieces);
  }

  TcpStream& stream_;
  std::uint8_t mark_;
  Blake3Hasher digest_;
  std::string_view known_digest_;
  std::uint64_t total_ = 0;
  std::string_view held_;  // the held frame's payload; empty when none is held
  std::array<char, kFrameHeaderSize> header_;
  std::array<char, kMaxFramePayload> storage_;
};

// As returned by read_header, is_end is 0 or 1 and size is at most kMaxFramePayload; the fixed
// buffers of the receivers depend on that bound.
struct Header {
  std::uint8_t is_end;
  std::size_t size;
};

// The three checks run in this order, before any payload is read.
YxResult<Header> read_header(TcpStream& stream, std::uint8_t mark) {
  auto bytes = stream.read_view(kFrameHeaderSize);
  if (!bytes) return std::unexpected(bytes.error());
  const auto* h = reinterpret_cast<const unsigned char*>(bytes->data());
  if (h[0] != mark) return yx_fail("content mark error.");
  std::uint64_t size = get_be64(h + 2);
  if (size > kMaxFramePayload) return yx_fail("invalid size.");
  if (h[1] > 1) return yx_fail("unknown is_end value.");
  return Header{h[1], static_cast<std::size_t>(size)};
}

// The end frame's payload: the digest text (of whatever length the header
// gives), then the total. The total is checked before the digest.
YxResult<void> check_end_frame(TcpStream& stream, std::size_t digest_size, const Blake3Hasher& digest,
                               std::uint64_t total) {
  auto received = stream.read_view(digest_size);
  if (!received) return std::unexpected(received.error());
  if (auto u = validate_utf8(*received); !u)
    return yx_fail("end frame digest text is not valid utf-8: " + u.error());
  // Compared now: the next read may reuse the buffer under the text.
  const bool same_digest = *received == digest.hex();
  auto t = stream.read_view(kFrameTotalSize);
  if (!t) return std::unexpected(t.error());
  if (get_be64(reinterpret_cast<const unsigned char*>(t->data())) != total) return yx_fail("nonequal size.");
  if (!same_digest) return yx_fail("nonequal file hash.");
  return {};
}

}  // namespace

Result<void> validate_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto bad = [&](std::size_t len) {
    return fail("invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(i));
  };
  while (i < n) {
    // Plain ASCII, the bulk of every message, goes eight bytes at a time.
    if (std::uint64_t word; n - i >= 8 && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080u) == 0)) {
      i += 8;
      continue;
    }
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t width;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
      if (c == 0xE0) lo = 0xA0;        // overlong
      if (c == 0xED) hi = 0x9F;        // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
      if (c == 0xF0) lo = 0x90;        // overlong
      if (c == 0xF4) hi = 0x8F;        // above U+10FFFF
    } else {
      return bad(1);
    }
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return fail("incomplete utf-8 byte sequence from index " + std::to_string(i));
      unsigned char b = s[i + k];
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) return bad(k);
    }
    i += width;
  }
  return {};
}

// ---- Messages -------------------------------------------------------------

YxResult<void> send_framed(TcpStream& stream, std::string_view message) {
  StreamSender out(stream, kMarkMessage);
  while (!message.empty()) {
    std::size_t n = std::min(message.size(), kMaxFramePayload);
    if (auto r = out.data_frame(message.substr(0, n), false); !r) return r;
    message.remove_prefix(n);
  }
  return out.end_frame();
}

YxResult<std::string> recv_framed(TcpStream& stream) {
  Blake3Hasher digest;
  std::uint64_t total = 0;
  std::string message;
  for (;;) {
    auto header = read_header(stream, kMarkMessage);
    if (!header) return std::unexpected(header.error());
    if (header->is_end) {
      if (auto r = check_end_frame(stream, header->size, digest, total); !r) return std::unexpected(r.error());
      return message;
    }
    auto payload = stream.read_view(header->size);
    if (!payload) return std::unexpected(payload.error());
    digest.update(payload->data(), payload->size());
    message += *payload;
    total += header->size;
  }
}

YxResult<std::string> recv_text(TcpStream& stream) {
  auto message = recv_framed(stream);
  if (!message) return message;
  // Checked on the whole message, because a multi-byte character may be split between two frames.
  if (auto u = validate_utf8(*message); !u) return yx_fail(u.error());
  return message;
}

// ---- File-content streams ---------------------------------------------------

namespace {

YxResult<void> send_file_through(StreamSender& out, BufferedReader& reader) {
  for (;;) {
    auto chunk = reader.fill_buf();
    if (!chunk) return yx_fail(chunk.error());
    if (chunk->empty()) break;
    // A reader with a larger buffer still goes out in frames the peer accepts.
    std::size_t n = std::min(chunk->size(), kMaxFramePayload);
    // Copied: the next refill overwrites the reader's buffer while the frame is held.
    if (auto r = out.data_frame({chunk->data(), n}, true); !r) return r;
    reader.consume(n);
  }
  return out.end_frame();
}

}  // namespace

YxResult<void> send_file(TcpStream& stream, BufferedReader& reader) {
  StreamSender out(stream, kMarkFileContent);
  return send_file_through(out, reader);
}

YxResult<void> send_file(TcpStream& stream, BufferedReader& reader, std::string_view digest) {
  StreamSender out(stream, kMarkFileContent, digest);
  return send_file_through(out, reader);
}

YxResult<void> recv_file(TcpStream& stream, ByteSink& writer) {
  Blake3Hasher digest;
  std::uint64_t total = 0;
  for (;;) {
    auto header = read_header(stream, kMarkFileContent);
    if (!header) return std::unexpected(header.error());
    if (header->is_end) return check_end_frame(stream, header->size, digest, total);
    auto payload = stream.read_view(header->size);
    if (!payload) return std::unexpected(payload.error());
    digest.update(payload->data(), payload->size());
    total += header->size;
    if (auto w = writer.write(payload->data(), payload->size()); !w) return yx_fail(w.error());
    if (auto f = writer.flush(); !f) return yx_fail(f.error());
  }
}

// If the reader cannot be opened, nothing is sent, not even an end frame. Digest and total cover
// the bytes the reader yields.
YxResult<void> send_file_path(TcpStream& stream, const std::string& path) {
  auto reader = open_compressed_reader(path);
  if (!reader) return yx_fail(reader.error());
  return send_file(stream, *reader);
}

}  // namespace rir
