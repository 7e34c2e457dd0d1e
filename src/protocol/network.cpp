/*
 * Moves messages and file contents over a TCP connection as hashed frames. A sender cuts its data
 * into data frames and closes with an end frame holding the digest text and the payload byte
 * total; the receiver keeps the same running digest and total and compares them there. Messages
 * and file contents each have their own mark, so both ends must agree on what comes next. A
 * failure can leave the connection in the middle of a frame, and nothing here searches for the
 * next boundary.
 */
#include "protocol/network.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace rir {

// ---- TcpStream ------------------------------------------------------------

TcpStream::TcpStream(TcpStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  // Without this test a self-move would close the descriptor and lose the connection.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpStream::~TcpStream() { close(); }

void TcpStream::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    // The -1 makes a second close a no-op, so the destructor can follow an explicit close or a
    // move.
    fd_ = -1;
  }
}

// Loops because recv may deliver less than asked: for n = 10 it can give 4 bytes, then 6. With n =
// 0 it succeeds without touching the socket, so an empty payload is not mistaken for a closed
// peer.
YxResult<void> TcpStream::read_exact(void* data, std::size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t got = ::recv(fd_, p, n, 0);
    if (got < 0) {
      // A signal arrived before any data; p and n are unchanged, so the call is simply repeated.
      if (errno == EINTR) continue;
      return yx_fail(os_error_text(errno));
    }
    // The command layer recognises a closed peer by this exact text.
    if (got == 0) return yx_fail("failed to fill whole buffer");
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

YxResult<void> TcpStream::write_all(const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL: a closed peer is an error value, not a process-ending SIGPIPE.
    ssize_t put = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return yx_fail(os_error_text(errno));
    }
    if (put == 0) return yx_fail("failed to write whole buffer");
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return {};
}

// The new descriptor refers to the same connection, so closing one stream leaves the other usable.
// Both share one byte sequence: whatever one reads, the other no longer sees.
YxResult<TcpStream> TcpStream::duplicate() const {
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return yx_fail(os_error_text(errno));
  return TcpStream(fd);
}

// ---- Blake3Hasher and text checks -------------------------------------------------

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

// Header, digest text and total go out in one write.
YxResult<void> send_end_frame(TcpStream& stream, std::uint8_t mark, const Blake3Hasher& digest, std::uint64_t total) {
  std::array<char, kFrameHeaderSize + kDigestTextSize + kFrameTotalSize> frame;
  put_header(frame.data(), mark, 1, kDigestTextSize);
  std::string hex = digest.hex();
  // Copies a fixed count, so the hex text must hold at least kDigestTextSize characters.
  std::memcpy(frame.data() + kFrameHeaderSize, hex.data(), kDigestTextSize);
  put_be64(frame.data() + kFrameHeaderSize + kDigestTextSize, total);
  return stream.write_all(frame.data(), frame.size());
}

// The sending side of one stream: each data frame is assembled and written
// whole, and the end frame covers all of them.
class StreamSender {
 public:
  StreamSender(TcpStream& stream, std::uint8_t mark) : stream_(stream), mark_(mark) {}

  // 1 to kMaxFramePayload bytes.
  YxResult<void> data_frame(const char* data, std::size_t n) {
    digest_.update(data, n);
    put_header(frame_.data(), mark_, 0, n);
    std::memcpy(frame_.data() + kFrameHeaderSize, data, n);
    if (auto r = stream_.write_all(frame_.data(), kFrameHeaderSize + n); !r) return r;
    // Counts payload bytes only, without headers, matching what the receivers add up.
    total_ += n;
    return {};
  }
  YxResult<void> end_frame() { return send_end_frame(stream_, mark_, digest_, total_); }

 private:
  TcpStream& stream_;
  std::uint8_t mark_;
  Blake3Hasher digest_;
  std::uint64_t total_ = 0;
  std::array<char, kFrameHeaderSize + kMaxFramePayload> frame_;
};

// As returned by read_header, is_end is 0 or 1 and size is at most kMaxFramePayload; the fixed
// buffers of the receivers depend on that bound.
struct Header {
  std::uint8_t is_end;
  std::size_t size;
};

// The three checks run in this order, before any payload is read.
YxResult<Header> read_header(TcpStream& stream, std::uint8_t mark) {
  std::array<unsigned char, kFrameHeaderSize> h;
  if (auto r = stream.read_exact(h.data(), h.size()); !r) return std::unexpected(r.error());
  if (h[0] != mark) return yx_fail("content mark error.");
  std::uint64_t size = get_be64(h.data() + 2);
  if (size > kMaxFramePayload) return yx_fail("invalid size.");
  if (h[1] > 1) return yx_fail("unknown is_end value.");
  return Header{h[1], static_cast<std::size_t>(size)};
}

// The end frame's payload: the digest text (of whatever length the header
// gives), then the total. The total is checked before the digest.
YxResult<void> check_end_frame(TcpStream& stream, std::size_t digest_size, const Blake3Hasher& digest,
                               std::uint64_t total) {
  std::array<char, kMaxFramePayload> text;
  if (auto r = stream.read_exact(text.data(), digest_size); !r) return r;
  std::string_view received(text.data(), digest_size);
  if (auto u = validate_utf8(received); !u)
    return yx_fail("end frame digest text is not valid utf-8: " + u.error());
  std::array<unsigned char, kFrameTotalSize> t;
  if (auto r = stream.read_exact(t.data(), t.size()); !r) return r;
  if (get_be64(t.data()) != total) return yx_fail("nonequal size.");
  // Comparing as strings also rejects a digest text of another length.
  if (received != digest.hex()) return yx_fail("nonequal file hash.");
  return {};
}

}  // namespace

Result<void> validate_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // len is the number of bytes accepted before the offending one, or 1 for a bad lead byte; i
  // still points at the start of the sequence.
  auto bad = [&](std::size_t len) {
    return fail("invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(i));
  };
  while (i < n) {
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
      // Stray continuation bytes 80 to BF, the always overlong leads C0 and C1, and F5 upwards.
      return bad(1);
    }
    for (std::size_t k = 1; k < width; ++k) {
      // Tested byte by byte, so a wrong byte is reported ahead of a missing one. At the end of the
      // text, E2 82 is incomplete, while E2 28 is an invalid sequence of 1 byte.
      if (i + k >= n) return fail("incomplete utf-8 byte sequence from index " + std::to_string(i));
      unsigned char b = s[i + k];
      // Only the second byte has a narrowed range: ED A0 fails because hi is 9F, which keeps
      // surrogates out.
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
    if (auto r = out.data_frame(message.data(), n); !r) return r;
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
    std::size_t at = message.size();
    // Grows the message first so the payload is read straight into its final place; `at` is where
    // this frame begins.
    message.resize(at + header->size);
    if (auto r = stream.read_exact(message.data() + at, header->size); !r) return std::unexpected(r.error());
    digest.update(message.data() + at, header->size);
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

YxResult<void> send_file(TcpStream& stream, BufferedReader& reader) {
  StreamSender out(stream, kMarkFileContent);
  for (;;) {
    auto chunk = reader.fill_buf();
    if (!chunk) return yx_fail(chunk.error());
    if (chunk->empty()) break;
    // A reader with a larger buffer still goes out in frames the peer accepts.
    std::size_t n = std::min(chunk->size(), kMaxFramePayload);
    if (auto r = out.data_frame(chunk->data(), n); !r) return r;
    // Consumes only what was sent, and only after sending, since chunk refers to the reader's
    // data. Any remainder of a larger chunk is left for later rounds.
    reader.consume(n);
  }
  return out.end_frame();
}

// Content reaches the writer frame by frame, before the end frame is checked, so what was written
// counts as verified only once this returns success.
YxResult<void> recv_file(TcpStream& stream, ByteSink& writer) {
  Blake3Hasher digest;
  std::uint64_t total = 0;
  std::array<char, kMaxFramePayload> payload;
  for (;;) {
    auto header = read_header(stream, kMarkFileContent);
    if (!header) return std::unexpected(header.error());
    if (header->is_end) return check_end_frame(stream, header->size, digest, total);
    if (auto r = stream.read_exact(payload.data(), header->size); !r) return r;
    digest.update(payload.data(), header->size);
    total += header->size;
    if (auto w = writer.write(payload.data(), header->size); !w) return yx_fail(w.error());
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

YxResult<void> recv_file_to_path(TcpStream& stream, const std::string& path) {
  auto writer = create_decompressing_writer(path);
  if (!writer) return yx_fail(writer.error());
  if (auto r = recv_file(stream, *writer); !r) return r;
  // Reached only after total and digest have matched; finishing can still fail, and that failure
  // is the result.
  if (auto f = writer->finish(); !f) return yx_fail(f.error());
  return {};
}

}  // namespace rir
