// Frames and file-content streams as a server may send them.
//
// Byte 0 picks the reader and the form of the rest:
//   bit 0  0: messages, read with recv_msg (frames, UTF-8, envelope);
//          1: file-content streams, each received through the download
//             chain's stages (zstd decoder, a file) and finished;
//   bit 1  0: the rest is the connection's bytes as they are;
//          1: the rest is a script of frames that is assembled with true
//             digests and totals, so that the fuzzer also gets past the
//             end-frame checks and into the decoder;
//   bit 2  1: the bytes arrive in pieces, one receive each, of the size that
//             bits 3-7 pick from kPieceSizes (frame edges, buffer edges);
//             0: all at once.
// The bytes come straight from memory, in one thread, for most inputs; one
// input in kSocketShare, picked by its own bytes so that a finding replays
// the same way, goes over a socket pair instead, so that real receives stay
// covered. The socket takes the bytes as fast as they go (pieces are the
// memory transport's, which cuts them exactly), from a thread only when
// they do not fit into its buffer.
// Streams are read one after another until the first failure. Each outcome
// must be what the frame rules, applied straight to the bytes, give: the same
// payload or the same error text. A file that came through whole must equal
// what one-shot decompression of the same bytes gives, and a stream the
// decoder refuses must be refused by both.
#include <sys/mman.h>
#include <sys/resource.h>
#include <blake3.h>
#include <zstd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "protocol/file_io.hpp"
#include "protocol/message.hpp"
#include "protocol/network.hpp"

namespace rir::fuzz {
namespace {

constexpr int kMaxStreams = 16;
constexpr std::size_t kPieceSizes[32] = {1,    2,    3,    5,    7,    9,    10,   11,   13,    17,   64,
                                         127,  128,  129,  137,  138,  139,  146,  147,  500,   1000, 4095,
                                         4096, 4097, 8191, 8192, 8193, 8201, 8202, 8203, 16384, 65535};
constexpr std::size_t kMaxAssembled = std::size_t{1} << 20;
constexpr std::size_t kSocketShare = 32;

// The buffers of one input, kept for the next: a megabyte allocated afresh
// is a megabyte of page faults under the sanitizers.
std::string& reused(std::string& buffer) {
  buffer.clear();
  return buffer;
}
// A few bytes of zstd can stand for gigabytes; files stop growing here
// (writes beyond fail with EFBIG) and the reference stops as well.
constexpr std::size_t kMaxFile = std::size_t{32} << 20;

// The harness's own digests and UTF-8 test, apart from the code under test
// (a shared mistake cannot hide) and left out of the coverage
// instrumentation: their byte loops ran on every byte three times over.
#define HARNESS_LOOP __attribute__((no_sanitize("coverage")))

class Digest {
 public:
  Digest() { blake3_hasher_init(&h_); }
  void update(std::string_view bytes) { blake3_hasher_update(&h_, bytes.data(), bytes.size()); }
  HARNESS_LOOP std::string hex() const {
    unsigned char out[kDigestBytes];
    blake3_hasher_finalize(&h_, out, sizeof out);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(2 * sizeof out, '\0');
    for (std::size_t i = 0; i < sizeof out; ++i) {
      text[2 * i] = kDigits[out[i] >> 4];
      text[2 * i + 1] = kDigits[out[i] & 15];
    }
    return text;
  }

 private:
  blake3_hasher h_;
};

std::string digest_text(std::string_view bytes) {
  Digest d;
  d.update(bytes);
  return d.hex();
}

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
HARNESS_LOOP bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c == 0xE0) n = 2, lo = 0xA0;
    else if (c == 0xED) n = 2, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) n = 2;
    else if (c == 0xF0) n = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) n = 3;
    else if (c == 0xF4) n = 3, hi = 0x8F;
    else return false;
    if (static_cast<std::size_t>(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= n; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += n + 1;
  }
  return true;
}

void put_be64(std::string& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
}

void put_header(std::string& out, std::uint8_t mark, std::uint8_t is_end, std::uint64_t size) {
  out += static_cast<char>(mark);
  out += static_cast<char>(is_end);
  put_be64(out, size);
}

// The script: op bytes whose low two bits pick the step, with its operands after it.
//   0  data frame: two bytes n (big-endian, low 14 bits), then n payload bytes;
//      the header carries the true count, which may exceed 8192; the frame
//      goes out 1 + (op >> 2) times, so that short scripts make long streams
//   1  end frame with the true digest and total; the next stream begins
//   2  end frame with one fault, chosen by the op's bits 2-3 and one operand
//      byte b: a digit changed at b, the total off by b + 1, the size field
//      33 * b over a digest text cut or repeated to it, upper-case digits
//   3  raw: one byte n, then n bytes copied as they are
class Assembler {
 public:
  Assembler(std::string_view script, std::uint8_t mark, std::string& out) : in_(script), mark_(mark), out_(reused(out)) {}

  std::string_view run() {
    while (!in_.empty() && out_.size() < kMaxAssembled) {
      std::uint8_t op = take();
      switch (op & 3) {
        case 0: {
          std::size_t n = (std::size_t{take()} << 8 | take()) & 0x3FFF;
          std::string_view payload = bytes(n);
          for (int i = 0; i <= op >> 2; ++i) {
            put_header(out_, mark_, 0, payload.size());
            out_ += payload;
            digest_.update(payload);
            total_ += payload.size();
          }
          break;
        }
        case 1:
          end_frame(digest_.hex(), total_);
          break;
        case 2:
          faulty_end_frame((op >> 2) & 3, take());
          break;
        case 3:
          out_ += bytes(take());
          break;
      }
    }
    return out_;
  }

 private:
  std::uint8_t take() {
    if (in_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(in_[0]);
    in_.remove_prefix(1);
    return b;
  }
  std::string_view bytes(std::size_t n) {
    std::string_view s = in_.substr(0, n);
    in_.remove_prefix(s.size());
    return s;
  }

  void end_frame(const std::string& text, std::uint64_t total) {
    put_header(out_, mark_, 1, text.size());
    out_ += text;
    put_be64(out_, total);
    digest_ = Digest();
    total_ = 0;
  }

  void faulty_end_frame(unsigned fault, std::uint8_t b) {
    std::string text = digest_.hex();
    std::uint64_t total = total_;
    switch (fault) {
      case 0:
        text[b % text.size()] ^= 1;
        break;
      case 1:
        total += std::uint64_t{b} + 1;
        break;
      case 2: {
        const std::size_t n = 33 * std::size_t{b};
        std::string cut;
        cut.reserve(n);
        while (cut.size() < n) cut.append(text, 0, n - cut.size());
        text = std::move(cut);
        break;
      }
      default:
        for (char& c : text)
          if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        break;
    }
    end_frame(text, total);
  }

  std::string_view in_;
  std::uint8_t mark_;
  std::string& out_;
  Digest digest_;
  std::uint64_t total_ = 0;
};

// The frame rules applied straight to the bytes: one stream's payload (valid
// until the next call), or the error text its receiver must give.
class WireRules {
 public:
  WireRules(std::string_view wire, std::uint8_t mark) : in_(wire), mark_(mark) {}

  Result<std::string_view> next() {
    static std::string buffer;
    std::string& payload = reused(buffer);
    for (;;) {
      std::string_view h;
      if (!take(kFrameHeaderSize, h)) return fail(kEof);
      if (static_cast<std::uint8_t>(h[0]) != mark_) return fail("content mark error.");
      std::uint64_t size = be64(h.substr(2));
      if (size > kMaxFramePayload) return fail("invalid size.");
      if (static_cast<std::uint8_t>(h[1]) > 1) return fail("unknown is_end value.");
      std::string_view body;
      if (!take(size, body)) return fail(kEof);
      if (h[1] == 0) {
        payload += body;
        continue;
      }
      if (!is_utf8(body)) return fail(std::string(kDigestNotUtf8));
      std::string_view total;
      if (!take(kFrameTotalSize, total)) return fail(kEof);
      if (be64(total) != payload.size()) return fail("nonequal size.");
      if (body != digest_text(payload)) return fail("nonequal file hash.");
      return std::string_view(payload);
    }
  }

  // The receiver words the digest failure with the decoder's description after it.
  static bool same_error(std::string_view got, std::string_view want) {
    return want == kDigestNotUtf8 ? got.starts_with(want) : got == want;
  }

 private:
  static constexpr const char* kEof = "failed to fill whole buffer";
  static constexpr std::string_view kDigestNotUtf8 = "end frame digest text is not valid utf-8";

  bool take(std::uint64_t n, std::string_view& out) {
    if (n > in_.size()) return false;
    out = in_.substr(0, n);
    in_.remove_prefix(n);
    return true;
  }
  static std::uint64_t be64(std::string_view b) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(b[i]);
    return v;
  }

  std::string_view in_;
  std::uint8_t mark_;
};

// One-shot decompression of a whole stream's bytes.
struct Decoded {
  bool error = false;
  bool complete = true;  // ends at a frame boundary
  bool capped = false;
  std::string& out;
};

// One context and buffer for the process: each stream resets the session.
Decoded reference_decode(std::string_view in) {
  static std::string out;
  Decoded d{.out = reused(out)};
  if (in.empty()) return d;
  static ZSTD_DCtx* const ctx = ZSTD_createDCtx();
  if (!ctx) broken("ZSTD_createDCtx failed");
  ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  static std::string buf(ZSTD_DStreamOutSize(), '\0');
  for (;;) {
    ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
    std::size_t before = ib.pos;
    std::size_t r = ZSTD_decompressStream(ctx, &ob, &ib);
    if (ZSTD_isError(r)) {
      d.error = true;
      break;
    }
    d.out.append(buf.data(), ob.pos);
    if (d.out.size() > kMaxFile) {
      d.capped = true;
      break;
    }
    // A call that neither takes nor gives anything says nothing of the frame.
    if (ob.pos > 0 || ib.pos > before) d.complete = r == 0;
    if (ib.pos == ib.size && ob.pos < ob.size) break;
  }
  return d;
}

// Passes everything on to the chain under test and keeps the compressed bytes
// and whether the chain failed.
class Tee final : public ByteSink {
 public:
  Tee(ByteSink& inner, std::string& bytes) : bytes(reused(bytes)), inner_(inner) {}
  Result<void> write(const void* data, std::size_t n) override {
    bytes.append(static_cast<const char*>(data), n);
    return note(inner_.write(data, n));
  }
  Result<void> flush() override { return note(inner_.flush()); }

  std::string& bytes;
  bool failed = false;

 private:
  Result<void> note(Result<void> r) {
    if (!r) failed = true;
    return r;
  }
  ByteSink& inner_;
};

// What the stream wrote: the file from its start to the shared offset.
std::string_view file_content(int fd) {
  static std::string buffer;
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0) broken("lseek failed");
  buffer.resize(static_cast<std::size_t>(end));
  for (std::size_t at = 0; at < buffer.size();) {
    ssize_t n = ::pread(fd, buffer.data() + at, buffer.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) broken("pread failed");
    at += static_cast<std::size_t>(n);
  }
  return buffer;
}

// One file for every stream of the process, written again from its start by
// each (what lies past a stream's end is stale), and one decoder, as the
// downloads of a command share theirs: fresh ones cost more than most streams.
int rewound_scratch_file() {
  static const int fd = ::memfd_create("fuzz-file", MFD_CLOEXEC);
  if (fd < 0) broken("memfd_create failed");
  if (::lseek(fd, 0, SEEK_SET) != 0) broken("rewinding the scratch file failed");
  return fd;
}

// One file-content stream into the scratch file; false when the connection is
// no longer at a stream boundary.
bool receive_file(TcpStream& stream, const Result<std::string_view>& want_frames) {
  const int keep = rewound_scratch_file();
  int fd = ::dup(keep);  // the chain closes its own descriptor on finish
  if (fd < 0) broken("dup failed");
  // The download chain's stages, run one calling the next on this thread,
  // with the shared decoder context the product's helpers keep.
  static ZstdDecoder decoder;
  FileSink file{UniqueFd(fd)};
  auto chain = ZstdDecodeSink::create(decoder, file);
  if (!chain) broken("ZstdDecodeSink::create failed", chain.error());
  static std::string compressed;
  Tee tee(**chain, compressed);
  auto received = recv_file(stream, tee);
  if (!tee.failed) {
    check(received.has_value() == want_frames.has_value(), "file stream outcome differs from the frame rules",
          error_of(received));
    if (!received) {
      check(WireRules::same_error(received.error().detail, want_frames.error()), "file stream error differs",
            received.error().detail);
      return false;
    }
    check(tee.bytes == *want_frames, "file stream payload differs from the frame rules");
  }
  auto finished = received ? (*chain)->finish() : Result<void>(fail("write failed"));
  std::string_view got = file_content(keep);

  Decoded want = reference_decode(tee.bytes);
  if (want.capped || got.size() >= kMaxFile) return received.has_value();
  if (want.error || !want.complete) {
    check(!finished, "a stream the decoder refuses came through");
  } else {
    check(finished.has_value(), "a whole zstd stream failed in the download chain", error_of(finished));
    check(got == want.out, "downloaded file differs from its one-shot decompression");
  }
  return received.has_value();
}

}  // namespace
}  // namespace rir::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Files beyond the cap fail to grow instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{rir::fuzz::kMaxFile, rir::fuzz::kMaxFile};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rir;
  if (size == 0) return 0;
  const bool files = data[0] & 1;
  std::string_view rest = fuzz::as_text(data + 1, size - 1);
  static std::string assembled;
  std::string_view wire =
      (data[0] & 2) ? fuzz::Assembler(rest, files ? kMarkFileContent : kMarkMessage, assembled).run() : rest;
  fuzz::WireRules rules(wire, files ? kMarkFileContent : kMarkMessage);
  const std::size_t piece = (data[0] & 4) ? fuzz::kPieceSizes[data[0] >> 3] : 0;
  std::optional<fuzz::SocketFeed> feed;
  static TcpStream memory;  // its read buffer serves every input
  if (std::hash<std::string_view>{}(fuzz::as_text(data, size)) % fuzz::kSocketShare == 0)
    feed.emplace(std::string(wire));
  else
    memory.read_bytes(wire, piece);
  TcpStream& stream = feed ? feed->client() : memory;
  for (int i = 0; i < fuzz::kMaxStreams; ++i) {
    Result<std::string_view> frames = rules.next();
    if (files) {
      if (!fuzz::receive_file(stream, frames)) break;
      continue;
    }
    auto msg = recv_msg(stream);
    if (!frames) {
      fuzz::check(!msg && fuzz::WireRules::same_error(msg.error().detail, frames.error()),
                  "message outcome differs from the frame rules", fuzz::error_of(msg));
      break;
    }
    // The description of a failure is the decoder's; only a failure needs it.
    const bool utf8 = fuzz::is_utf8(*frames);
    Result<void> text_ok = utf8 ? Result<void>{} : validate_utf8(*frames);
    fuzz::check(utf8 || !text_ok, "validate_utf8 accepts text that is not UTF-8");
    Result<YxMsg> want = text_ok ? parse_yx_msg(*frames) : Result<YxMsg>(fail(text_ok.error()));
    fuzz::check(msg.has_value() == want.has_value(), "envelope outcome differs", fuzz::error_of(msg));
    if (!msg) {
      fuzz::check(msg.error().detail == want.error(), "envelope error differs", msg.error().detail);
      break;
    }
    fuzz::check(*msg == *want, "envelope differs");
    fuzz::check(fuzz::is_utf8(msg->detail), "an envelope's detail is not UTF-8");
  }
  return 0;
}
