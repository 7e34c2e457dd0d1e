/*
 * Exercises the framed protocol over connected socket pairs, from the digest and the message
 * frames up to zstd file streams, envelopes and collected sends. Expected wire bytes are built by
 * hand from headers, data frames and end frames, then compared with what the peer end receives, or
 * fed in to see which error the receiver reports. Sequenced-packet sockets are used where the
 * number and size of writes matters, plain streams where only the bytes do. In-memory sources and
 * sinks stand at the ends of the file chain, so a test can steer refills and watch writes and
 * flushes. Transfers too big for a socket's buffer run one side on a thread.
 */
#include "protocol/network.hpp"
#include "protocol/message.hpp"
#include "protocol/wire_bytes.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using rir::TcpStream;

namespace {

// ---- Sources and sinks in memory --------------------------------------------

// Returns the given pieces one per read, so frame sizes can be steered.
class PieceSource final : public rir::ByteSource {
 public:
  // Pieces should not be empty: an empty one makes read return 0, which readers take as the end of
  // the data although later pieces remain.
  explicit PieceSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  rir::Result<std::size_t> read(void* data, std::size_t cap) override {
    if (next_ == pieces_.size()) return 0;
    std::string& p = pieces_[next_];
    // A piece larger than cap is handed out over several reads, and next_ moves on only once the
    // piece is used up. A read therefore does not join two pieces: 9000 bytes read with a cap of
    // 8192 come back as 8192 and then 808.
    std::size_t n = std::min(cap, p.size());
    std::memcpy(data, p.data(), n);
    p.erase(0, n);
    if (p.empty()) ++next_;
    return n;
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};

// Fails on the first read, so a test can tell whether the source's own error text reaches the
// caller unchanged.
class FailingSource final : public rir::ByteSource {
 public:
  rir::Result<std::size_t> read(void*, std::size_t) override { return rir::fail("source broke"); }
};

// Keeps what reaches it, and the order of writes ("w<n> ") and flushes ("f ").
class LogSink final : public rir::ByteSink {
 public:
  rir::Result<void> write(const void* data, std::size_t n) override {
    bytes.append(static_cast<const char*>(data), n);
    // Zero-size writes are recorded too, as "w0", so the trace shows empty frames that leave bytes
    // unchanged.
    trace += "w" + std::to_string(n) + " ";
    return {};
  }
  rir::Result<void> flush() override {
    trace += "f ";
    return {};
  }
  std::string bytes;
  std::string trace;
};

rir::BufferedReader reader_of(std::vector<std::string> pieces) {
  return rir::BufferedReader(std::make_unique<PieceSource>(std::move(pieces)));
}

// Owns a fresh directory for one test and removes it with its contents on destruction. Declare it
// before whatever uses its files, so that it is destroyed last.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "rir-net-XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs a writable buffer, and tmpl holds the real
    // name only after the call.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

void write_file(const std::string& path, std::string_view bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file when
  // the function returns.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// ---- Digest -----------------------------------------------------------------

TEST(Blake3, KnownVectorsAndB3sum) {
  EXPECT_EQ(rir::blake3_hex(""), kEmptyDigest);
  EXPECT_EQ(rir::blake3_hex("abc"), kAbcDigest);

  // Long enough to cross many chunks and the SIMD paths.
  TempDir dir;
  // The 17 extra bytes make the input end in a partial chunk.
  std::string data = pattern(3 * 1024 * 1024 + 17);
  std::string path = dir.file("data.bin");
  write_file(path, data);
  // The b3sum tool serves as an independent reference. Its 64 bytes of output are 128 hex digits,
  // the same length as the digests used on the wire.
  std::FILE* p = ::popen(("b3sum --length 64 --no-names '" + path + "' 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  int rc = ::pclose(p);
  // Where the tool is missing the shell exits nonzero and the comparison is skipped; the two fixed
  // vectors above have been checked by then.
  if (rc != 0 || n < 128) GTEST_SKIP() << "b3sum not available";
  EXPECT_EQ(rir::blake3_hex(data), std::string(buf, 128));
}

// ---- Messages -----------------------------------------------------------------

// Each frame is one write, the last data frame sharing it with the end frame.
TEST(SendFramed, SplitsIntoFullFramesOneWriteEach) {
  // A data frame is a 10-byte header plus its payload, and an end frame is 146 bytes: header, 128
  // digest digits and an 8-byte total. For 20000 bytes the payloads are 8192, 8192 and 3616, which
  // gives writes of 8202, 8202 and 3626 + 146.
  struct Case {
    std::size_t size;
    std::vector<std::size_t> writes;
  };
  // 8192 and 8193 sit on either side of the frame limit: an exact fit must not be followed by an
  // empty data frame, and one byte more needs a second frame.
  const Case cases[] = {
      {0, {146}},
      {1, {11 + 146}},
      {8192, {8202 + 146}},
      {8193, {8202, 11 + 146}},
      {20000, {8202, 8202, 3626 + 146}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string msg = pattern(c.size, static_cast<unsigned>(c.size));
    {
      // SOCK_SEQPACKET keeps the boundaries of writes, so each packet the peer receives is one
      // write. A stream socket could merge them and hide a change in how sends are grouped.
      Pair p = socket_pair(SOCK_SEQPACKET);
      ASSERT_TRUE(rir::send_framed(p.ours, msg));
      EXPECT_EQ(write_sizes(p.peer), c.writes);
    }
    Pair p = socket_pair();
    ASSERT_TRUE(rir::send_framed(p.ours, msg));
    std::string expected;
    // For an empty message this loop does not run, leaving the end frame as the whole expectation.
    for (std::size_t at = 0; at < msg.size(); at += 8192) expected += data_frame(0, msg.substr(at, 8192));
    expected += end_frame(0, rir::blake3_hex(msg), msg.size());
    EXPECT_EQ(drain(p.peer), expected);

    // And the receiving side reads what the sending side wrote.
    ASSERT_TRUE(rir::send_framed(p.peer, msg));
    // Send and receive run one after the other on this thread, so the message has to fit in the
    // socket's buffer; otherwise the blocking send would wait for a reader that has not started.
    auto back = rir::recv_framed(p.ours);
    ASSERT_TRUE(back) << back.error().detail;
    EXPECT_EQ(*back, msg);
  }
}

TEST(SendFramed, EmptyMessageIsTheEndFrameOfTheEmptyDigest) {
  Pair p = socket_pair();
  ASSERT_TRUE(rir::send_framed(p.ours, ""));
  EXPECT_EQ(drain(p.peer), end_frame(0, kEmptyDigest, 0));
}

TEST(SendFramed, ClosedPeerIsAnErrorNotASignal) {
  Pair p = socket_pair();
  // Writing to a closed peer raises SIGPIPE by default, which would kill the whole test program.
  // Reaching the checks below shows that the failure came back as a result instead.
  p.peer.close();
  auto r = rir::send_framed(p.ours, "hello");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, rir::os_error_text(EPIPE));
}

namespace {

// One byte stream and its expected outcome, shared by the message and file receivers. When error
// is set, want is not looked at.
struct RecvCase {
  const char* name;
  std::string bytes;        // what the peer sends before closing
  std::string want;         // message on success
  std::string error;        // exact error text; empty for success
};

// The same frame checks for both stream kinds; only the mark differs.
std::vector<RecvCase> recv_cases(std::uint8_t mark) {
  // Flips between the two marks, 0 for messages and 1 for file content, so the wrong mark in a
  // case is the other stream kind's valid one.
  const std::uint8_t other = mark ^ 1;
  // The digest and total in an end frame cover the joined payloads, not the frames. That is why
  // this one frame is paired with kAbcDigest and 3, and why empty data frames around it leave both
  // values valid.
  const std::string abc = data_frame(mark, "abc");
  const std::string full = pattern(8192);
  // Cases named "checked before" carry several faults at once, and the error text tells which
  // check ran first. header(other, 7, 9000) has a bad mark, is_end and size but must report the
  // mark; header(mark, 7, 8193) must report the size. A size of 8192 is still allowed, so the
  // is_end case uses it to get past the size check. In the end frame the total is compared before
  // the digest: an empty digest with total 0 after "abc" is a size error.
  return {
      {"empty stream", end_frame(mark, kEmptyDigest, 0), "", ""},
      {"one frame", abc + end_frame(mark, kAbcDigest, 3), "abc", ""},
      {"full payload accepted", data_frame(mark, full) + end_frame(mark, rir::blake3_hex(full), 8192), full, ""},
      {"zero-size data frames change nothing",
       header(mark, 0, 0) + abc + header(mark, 0, 0) + end_frame(mark, kAbcDigest, 3), "abc", ""},
      {"mark checked before size and is_end", header(other, 7, 9000), "", "content mark error."},
      {"mark of a later frame", abc + header(other, 0, 1), "", "content mark error."},
      {"size checked before is_end", header(mark, 7, 8193), "", "invalid size."},
      {"size of the end frame", abc + header(mark, 1, 8193), "", "invalid size."},
      {"is_end above 1", header(mark, 2, 8192), "", "unknown is_end value."},
      {"uppercase digest", abc + end_frame(mark, upper(kAbcDigest), 3), "", "nonequal file hash."},
      {"wrong digest", abc + end_frame(mark, kEmptyDigest, 3), "", "nonequal file hash."},
      {"short digest text", abc + end_frame(mark, std::string(kAbcDigest, 64), 3), "", "nonequal file hash."},
      {"wrong total", abc + end_frame(mark, kAbcDigest, 4), "", "nonequal size."},
      {"total checked before digest", abc + end_frame(mark, kEmptyDigest, 0), "", "nonequal size."},
      {"closed after a header", header(mark, 0, 5), "", "failed to fill whole buffer"},
      {"closed inside a payload", header(mark, 0, 5) + "ab", "", "failed to fill whole buffer"},
      {"closed before the total", abc + header(mark, 1, 128) + kAbcDigest, "", "failed to fill whole buffer"},
      {"closed before any header", "", "", "failed to fill whole buffer"},
  };
}

}  // namespace

TEST(RecvFramed, ChecksInOrder) {
  for (const auto& c : recv_cases(0)) {
    SCOPED_TRACE(c.name);
    Pair p = socket_pair();
    // The peer's end is closed after the bytes, so the truncated cases meet the end of the stream
    // instead of blocking for more.
    feed_and_close(p, c.bytes);
    auto r = rir::recv_framed(p.ours);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().detail;
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().detail, c.error);
    }
  }
}

TEST(RecvFramed, DigestTextThatIsNotUtf8) {
  Pair p = socket_pair();
  std::string digest = kAbcDigest;
  // The first ten digits stay valid, which is where the index 10 in the expected text comes from.
  digest[10] = '\xff';
  // No total follows: the receive must stop at the digest.
  feed_and_close(p, data_frame(0, "abc") + header(0, 1, 128) + digest);
  // If the total were read before the digest text was checked, the closed stream would give
  // "failed to fill whole buffer" instead.
  auto r = rir::recv_framed(p.ours);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail,
            "end frame digest text is not valid utf-8: invalid utf-8 sequence of 1 bytes from index 10");
}

// All three messages are waiting before the first receive, so one read of the socket may bring in
// more than one. Whatever lies past an end frame has to stay with the stream for the next call.
TEST(RecvFramed, StreamsFollowEachOtherDirectly) {
  Pair p = socket_pair();
  ASSERT_TRUE(rir::send_framed(p.peer, "first"));
  ASSERT_TRUE(rir::send_framed(p.peer, ""));
  ASSERT_TRUE(rir::send_framed(p.peer, "third"));
  EXPECT_EQ(rir::recv_framed(p.ours).value(), "first");
  EXPECT_EQ(rir::recv_framed(p.ours).value(), "");
  EXPECT_EQ(rir::recv_framed(p.ours).value(), "third");
}

// Frames cut anywhere by the receives, across refills of the read buffer.
TEST(RecvFramed, MessagesLargerThanTheReadBufferInAll) {
  Pair p = socket_pair();
  std::vector<std::string> sent;
  // Sizes run from 0 in steps of 997 and wrap at 20000, so i = 20 gives 19940 and i = 21 gives
  // 937. Frame ends thereby fall at shifting offsets of the read buffer. The seed i makes the
  // contents differ as well.
  for (std::size_t i = 0; i < 40; ++i) sent.push_back(pattern(i * 997 % 20000, static_cast<unsigned>(i)));
  // The messages add up to nearly 400 kB, which could fill the socket with nobody reading, so the
  // sending side needs its own thread.
  std::thread peer([&] {
    for (const auto& m : sent) ASSERT_TRUE(rir::send_framed(p.peer, m));
  });
  for (const auto& m : sent) {
    auto r = rir::recv_framed(p.ours);
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(*r, m);
  }
  peer.join();
}

// Raw bytes between messages: the buffered part first, then the socket.
TEST(TcpStream, ReadExactContinuesFromTheBuffer) {
  Pair p = socket_pair();
  // Three buffers' worth cannot all be buffered by the first receive, so read_exact has to go on
  // to the socket.
  std::string raw = pattern(3 * rir::kReadBufferSize);
  std::thread peer([&] {
    ASSERT_TRUE(rir::send_framed(p.peer, "before"));
    ASSERT_TRUE(p.peer.write_all(raw.data(), raw.size()));
    ASSERT_TRUE(rir::send_framed(p.peer, "after"));
  });
  EXPECT_EQ(rir::recv_framed(p.ours).value(), "before");
  std::string got(raw.size(), '\0');
  // The short read leaves off partway through the raw bytes, so the second must carry on at that
  // offset and neither skip nor repeat any. The framed message afterwards shows that nothing
  // beyond the raw bytes was consumed.
  ASSERT_TRUE(p.ours.read_exact(got.data(), 5));
  ASSERT_TRUE(p.ours.read_exact(got.data() + 5, got.size() - 5));
  EXPECT_EQ(got, raw);
  EXPECT_EQ(rir::recv_framed(p.ours).value(), "after");
  peer.join();
}

// Given bytes in receives of every size read as the socket's do, the early end included.
TEST(TcpStream, OverBytesReadsAsTheSocketDoes) {
  const std::string big = pattern(3 * rir::kReadBufferSize);
  // The digest is that of "abc", the two payloads joined. The wire then goes on with raw bytes and
  // finally a data frame without an end frame, which gives the last receive its early end.
  std::string wire = data_frame(0, "ab") + data_frame(0, "c") + end_frame(0, kAbcDigest, 3);
  wire += big;
  wire += data_frame(0, "x");
  // 9, 10 and 11 fall just below, at and just above the 10-byte header, so headers are split or
  // joined with payload bytes in different ways.
  for (std::size_t piece : {0, 1, 9, 10, 11, 8192, 65536}) {
    TcpStream s = TcpStream::over_bytes(wire, piece);
    EXPECT_EQ(rir::recv_framed(s).value(), "abc") << piece;
    std::string got(big.size(), '\0');
    ASSERT_TRUE(s.read_exact(got.data(), got.size())) << piece;
    EXPECT_EQ(got, big) << piece;
    EXPECT_EQ(rir::recv_framed(s).error().detail, "failed to fill whole buffer") << piece;
    // A stream over given bytes can only be read; a write is reported as an error.
    EXPECT_FALSE(s.write_all("x", 1)) << piece;
  }
}

TEST(RecvText, RejectsInvalidUtf8WithItsIndex) {
  Pair p = socket_pair();
  ASSERT_TRUE(rir::send_framed(p.peer, "h\xc3\xa9llo"));
  EXPECT_EQ(rir::recv_text(p.ours).value(), "h\xc3\xa9llo");
  // The frames and digest of this message are correct, so the error can only come from the text
  // check that recv_text adds to the framed receive.
  ASSERT_TRUE(rir::send_framed(p.peer, "hello\x80"));
  auto r = rir::recv_text(p.ours);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "invalid utf-8 sequence of 1 bytes from index 5");
}

TEST(ValidateUtf8, Descriptions) {
  struct Case {
    std::string_view bytes;
    std::string_view error;  // empty: valid
  };
  // The byte count in an error is the length of the prefix that was still well formed, at least 1.
  // In "x\xe2\x82z" two bytes of a three-byte form are good before z breaks it, hence 2 bytes from
  // index 1. The same prefix at the end of the input is reported as incomplete, without a count.
  const Case cases[] = {
      {"", ""},
      {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z", ""},   // 2, 3 and 4-byte forms
      {"\xf4\x8f\xbf\xbf", ""},                          // U+10FFFF
      {"ab\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},   // overlong
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xf5", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"x\xf0\x9f\x98z", "invalid utf-8 sequence of 3 bytes from index 1"},
      {"x\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    auto r = rir::validate_utf8(c.bytes);
    if (c.error.empty())
      EXPECT_TRUE(r);
    else
      EXPECT_EQ(r ? std::string() : r.error(), c.error);
  }
}

// Duplicates share the socket but not the read buffer. One can send from another place while the
// original goes on receiving, and closing one must not shut the connection down for the other.
TEST(TcpStream, DuplicateSharesTheConnection) {
  Pair p = socket_pair();
  auto dup = p.ours.duplicate();
  ASSERT_TRUE(dup);
  ASSERT_TRUE(rir::send_framed(*dup, "via dup"));
  dup->close();
  EXPECT_EQ(rir::recv_framed(p.peer).value(), "via dup");
  // The original handle still works after the duplicate is closed.
  ASSERT_TRUE(rir::send_framed(p.ours, "via original"));
  EXPECT_EQ(rir::recv_framed(p.peer).value(), "via original");

  // What the original has buffered stays its own while the duplicate sends.
  ASSERT_TRUE(rir::send_framed(p.peer, "one"));
  ASSERT_TRUE(rir::send_framed(p.peer, "two"));
  EXPECT_EQ(rir::recv_framed(p.ours).value(), "one");
  // "one" and "two" were both sent before the first receive, so "two" may already sit in the read
  // buffer of p.ours. Sending through the duplicate must not lose it.
  auto sender = p.ours.duplicate();
  ASSERT_TRUE(sender);
  ASSERT_TRUE(rir::send_framed(*sender, "from the sender"));
  EXPECT_EQ(rir::recv_framed(p.peer).value(), "from the sender");
  EXPECT_EQ(rir::recv_framed(p.ours).value(), "two");
}

// ---- File-content streams -----------------------------------------------------

TEST(SendFile, OneFramePerRefillOfTheReader) {
  std::string a(5, 'a'), b = pattern(9000), c(100, 'c');
  Pair p = socket_pair(SOCK_SEQPACKET);
  // Refills are 5, 8192, 808 and 100 bytes, and each becomes a frame with 10 bytes of header. The
  // last shares its write with the end frame, so the sender has to know that the source has ended
  // before that write leaves.
  auto reader = reader_of({a, b, c});
  ASSERT_TRUE(rir::send_file(p.ours, reader));
  // The 9000-byte read is cut by the 8192-byte buffer.
  EXPECT_EQ(write_sizes(p.peer), (std::vector<std::size_t>{15, 8202, 818, 110 + 146}));

  Pair q = socket_pair();
  auto again = reader_of({a, b, c});
  ASSERT_TRUE(rir::send_file(q.ours, again));
  std::string all = a + b + c;
  EXPECT_EQ(drain(q.peer), data_frame(1, a) + data_frame(1, b.substr(0, 8192)) + data_frame(1, b.substr(8192)) +
                               data_frame(1, c) + end_frame(1, rir::blake3_hex(all), all.size()));
}

// A digest known ahead goes into the end frame as given; the frames are the same.
TEST(SendFile, ADigestKnownAheadIsTheEndFramesDigest) {
  std::string a(5, 'a'), b = pattern(9000);
  Pair p = socket_pair();
  auto reader = reader_of({a, b});
  // Deliberately not the digest of the content: if the sender computed its own, the comparison
  // would fail. The total is still counted from the bytes read, 5 + 9000.
  const std::string given(128, 'd');
  ASSERT_TRUE(rir::send_file(p.ours, reader, given));
  EXPECT_EQ(drain(p.peer), data_frame(1, a) + data_frame(1, b.substr(0, 8192)) + data_frame(1, b.substr(8192)) +
                               end_frame(1, given, a.size() + b.size()));
}

TEST(SendFile, EmptySourceSendsTheEndFrameAlone) {
  Pair p = socket_pair();
  auto reader = reader_of({});
  ASSERT_TRUE(rir::send_file(p.ours, reader));
  EXPECT_EQ(drain(p.peer), end_frame(1, kEmptyDigest, 0));
}

TEST(SendFile, ReaderFailureIsItsText) {
  Pair p = socket_pair();
  rir::BufferedReader reader(std::make_unique<FailingSource>());
  auto r = rir::send_file(p.ours, reader);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "source broke");
  // The peer sees no bytes at all, not even an end frame that could make the failed source look
  // like an empty file.
  EXPECT_EQ(drain(p.peer), "");
}

// Runs the same table as the message receiver with mark 1, so both must agree on the checks and
// their order. The sink's bytes are compared for the successful cases only.
TEST(RecvFile, ChecksInOrderAndFlushesAfterEveryFrame) {
  for (const auto& c : recv_cases(1)) {
    SCOPED_TRACE(c.name);
    Pair p = socket_pair();
    feed_and_close(p, c.bytes);
    LogSink sink;
    auto r = rir::recv_file(p.ours, sink);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().detail;
      EXPECT_EQ(sink.bytes, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().detail, c.error);
    }
  }
  Pair p = socket_pair();
  // The empty frame in the middle is written and flushed like the others, which is the "w0 f" of
  // the trace.
  feed_and_close(p, data_frame(1, "ab") + header(1, 0, 0) + data_frame(1, "c") + end_frame(1, kAbcDigest, 3));
  LogSink sink;
  ASSERT_TRUE(rir::recv_file(p.ours, sink));
  // Flushed after each data frame, not again after the end frame.
  EXPECT_EQ(sink.trace, "w2 f w0 f w1 f ");
}

namespace {

std::string compress(std::string_view data) {
  // ZSTD_compressBound gives the worst-case size, so incompressible input fits too; the string is
  // then cut to the size really produced.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1);
  out.resize(n);
  return out;
}

}  // namespace

TEST(FileStream, WireCarriesOneStandardZstdFrame) {
  TempDir dir;
  std::string data = pattern(1024 * 1024, 3);
  write_file(dir.file("in"), data);
  Pair p = socket_pair();
  std::thread sender([&] { EXPECT_TRUE(rir::send_file_path(p.peer, dir.file("in"))); });
  // Receiving into a plain sink, without a decoder, keeps the compressed bytes exactly as they
  // crossed the wire.
  LogSink sink;
  auto r = rir::recv_file(p.ours, sink);
  sender.join();
  ASSERT_TRUE(r) << r.error().detail;
  const std::string& wire = sink.bytes;
  EXPECT_LT(wire.size(), data.size());
  // The frame may leave its content size unknown, so only the error value is ruled out.
  unsigned long long content = ZSTD_getFrameContentSize(wire.data(), wire.size());
  EXPECT_NE(content, ZSTD_CONTENTSIZE_ERROR);
  // Equality means that the first frame ends where the wire data ends: no second frame and no
  // trailing bytes.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(wire.data(), wire.size()), wire.size());
  std::string decoded(data.size(), '\0');
  EXPECT_EQ(ZSTD_decompress(decoded.data(), decoded.size(), wire.data(), wire.size()),
            data.size());
  EXPECT_EQ(decoded, data);
}

// A sink that offers room of a given size at a time, as the threaded chain does.
class RoomSink final : public rir::ByteSink {
 public:
  explicit RoomSink(std::size_t step) : step_(step) {}
  rir::Result<void> write(const void* data, std::size_t n) override {
    bytes.append(static_cast<const char*>(data), n);
    return {};
  }
  rir::Result<void> flush() override { return {}; }
  // The caller fills the returned span and then calls commit with the number of bytes used; until
  // then they do not count as written. The span points into buf_, which the next call to room
  // hands out again.
  std::span<char> room() override {
    buf_.resize(step_);
    return buf_;
  }
  rir::Result<void> commit(std::size_t n) override {
    // Only the first n bytes of the room are taken, so a partly filled span adds no leftovers.
    bytes.append(buf_.data(), n);
    return {};
  }
  std::string bytes;

 private:
  std::size_t step_;
  std::string buf_;
};

TEST(FileStream, DecodingIntoTheNextStagesRoomLosesNothing) {
  // The run of 300000 equal bytes packs into very little input, so one small piece can expand over
  // many rooms. A decoder that moved on when its input was used up, without draining its output,
  // would lose bytes here.
  const std::string data = pattern(700000, 11) + std::string(300000, 'z');
  const std::string packed = compress(data);
  // One decoder serves all twelve combinations, so each create must also begin a new frame.
  rir::ZstdDecoder decoder;
  for (std::size_t room : {std::size_t{1}, std::size_t{4096}, std::size_t{131072}, std::size_t{262144}}) {
    for (std::size_t piece : {std::size_t{7}, std::size_t{8192}, packed.size()}) {
      SCOPED_TRACE(std::to_string(room) + " " + std::to_string(piece));
      RoomSink sink(room);
      auto w = rir::ZstdDecodeSink::create(decoder, sink);
      ASSERT_TRUE(w);
      for (std::size_t at = 0; at < packed.size(); at += piece) {
        // The last piece is usually shorter, and min keeps the write inside packed.
        ASSERT_TRUE((*w)->write(packed.data() + at, std::min(piece, packed.size() - at)));
        ASSERT_TRUE((*w)->flush());
      }
      ASSERT_TRUE((*w)->finish());
      // Compared inside EXPECT_TRUE so that a failure does not print a million bytes.
      EXPECT_TRUE(sink.bytes == data);
    }
  }
}

TEST(FileStream, ASharedDecoderStartsAfreshForEachFile) {
  TempDir dir;
  const std::string data = pattern(300000, 9);
  const std::string good = compress(data);
  rir::ZstdDecoder decoder;
  // Decodes one compressed file to path and returns the first error, from the write or from
  // finish. A truncated frame shows up only in finish, since a write cannot know that no more
  // input follows.
  auto write_with = [&](const std::string& path, const std::string& bytes) {
    rir::FileSink file(rir::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)));
    auto w = rir::ZstdDecodeSink::create(decoder, file);
    EXPECT_TRUE(w);
    if (auto r = (*w)->write(bytes.data(), bytes.size()); !r) return r;
    return (*w)->finish();
  };
  // One cut inside its frame leaves nothing behind for the next.
  EXPECT_EQ(write_with(dir.file("a"), good.substr(0, good.size() / 3)).error(), "incomplete zstd frame");
  EXPECT_TRUE(write_with(dir.file("b"), good));
  EXPECT_TRUE(write_with(dir.file("c"), good));
  EXPECT_EQ(read_file(dir.file("b")), data);
  EXPECT_EQ(read_file(dir.file("c")), data);
}

TEST(FileStream, OpenFailuresAreOsErrors) {
  TempDir dir;
  Pair p = socket_pair();
  auto r = rir::send_file_path(p.ours, dir.file("missing"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, rir::os_error_text(ENOENT));
  EXPECT_EQ(drain(p.peer), "");  // nothing went out

  // A NUL byte would cut the path short and name another file: it names nothing.
  write_file(dir.file("in"), "x");
  // The explicit length is needed, as a string built from the literal alone would stop at the NUL
  // and be empty.
  const std::string cut = dir.file("in") + std::string("\0", 1) + "more";
  EXPECT_EQ(rir::send_file_path(p.ours, cut).error().detail, rir::os_error_text(EINVAL));
}

TEST(FileStream, WholeChainIsFlushedAfterEveryFrame) {
  TempDir dir;
  // Highly compressible: each frame expands far beyond the decoder's output buffer.
  std::string data(2 * 1024 * 1024, 'z');
  write_file(dir.file("in"), data);
  // The download chain's stages run directly, one calling the next.
  rir::FileSink file(rir::UniqueFd(::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)));
  rir::ZstdDecoder decoder;
  auto writer = rir::ZstdDecodeSink::create(decoder, file);
  ASSERT_TRUE(writer);
  Pair p = socket_pair();
  std::thread sender([&] { EXPECT_TRUE(rir::send_file_path(p.peer, dir.file("in"))); });
  auto r = rir::recv_file(p.ours, **writer);
  sender.join();
  ASSERT_TRUE(r) << r.error().detail;
  // Everything is in the file before the writer is finished or dropped.
  EXPECT_EQ(read_file(dir.file("out")), data);
  // finish has only to confirm that the frame was complete; the file must not change through it.
  EXPECT_TRUE((*writer)->finish());
  EXPECT_EQ(read_file(dir.file("out")), data);
}

TEST(Envelope, SendAndReceiveOverOneConnection) {
  auto [ours, peer] = socket_pair();
  ASSERT_TRUE(rir::send_msg(ours, rir::MsgFlag::Send, "a\"b\n"));
  auto text = rir::recv_text(peer);
  ASSERT_TRUE(text);
  // The quote and the newline in the detail are escaped in the JSON text.
  EXPECT_EQ(*text, R"({"mf":"Send","detail":"a\"b\n"})");

  // Members in the other order, and the flag written as an object with a null value, are accepted
  // as the same envelope.
  ASSERT_TRUE(rir::send_framed(peer, R"({"detail":"x","mf":{"Recv":null}})"));
  auto msg = rir::recv_msg(ours);
  ASSERT_TRUE(msg);
  EXPECT_EQ(*msg, (rir::YxMsg{rir::MsgFlag::Recv, "x"}));

  // A closed peer and a text that is no envelope both end the receive.
  ASSERT_TRUE(rir::send_framed(peer, "[]"));
  auto bad = rir::recv_msg(ours);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().detail.find("struct YxMsg"), std::string::npos) << bad.error().detail;
  peer.close();
  EXPECT_EQ(rir::recv_msg(ours).error().detail, "failed to fill whole buffer");
}

// ---- Shared compressors -------------------------------------------------------

namespace {

// Keeps the boundaries between reads, because the file sender turns each refill into a frame.
// Joining the bytes would hide a difference in framing. A read error is thrown, so it cannot pass
// for the end.
std::vector<std::string> pieces_of(rir::ByteSource& source) {
  std::vector<std::string> pieces;
  std::string buf(rir::kStreamBufferSize, '\0');
  for (;;) {
    auto n = source.read(buf.data(), buf.size());
    if (!n) throw std::runtime_error(n.error());
    if (*n == 0) return pieces;
    pieces.emplace_back(buf.data(), *n);
  }
}

// The compressed stream that crosses the wire for the reader.
std::string wire_of(rir::BufferedReader reader) {
  Pair p = socket_pair();
  // The thread uses reader and p by reference, so it must be joined before this function returns.
  std::thread sender([&] { EXPECT_TRUE(rir::send_file(p.peer, reader)); });
  LogSink sink;
  auto r = rir::recv_file(p.ours, sink);
  sender.join();
  EXPECT_TRUE(r) << r.error().detail;
  return sink.bytes;
}

}  // namespace

TEST(FileStream, ASharedEncoderGivesEachFileTheBytesOfAReaderOfItsOwn) {
  TempDir dir;
  rir::ZstdEncoder shared;
  // The final 0 follows the largest file, so anything the shared encoder kept from it would show
  // up in the empty one.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5000}, std::size_t{200000},
                           std::size_t{(1 << 20) + 3}, std::size_t{0}}) {
    SCOPED_TRACE(size);
    write_file(dir.file("in"), pattern(size, static_cast<unsigned>(size)));
    auto own = rir::ZstdFileReader::open(dir.file("in"));
    auto with_shared = rir::ZstdFileReader::from_fd(::open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC), shared);
    ASSERT_TRUE(own && with_shared);
    EXPECT_EQ(pieces_of(**with_shared), pieces_of(**own));
  }
}

// With the library's own threads the stream is still one standard frame of the content.
TEST(FileStream, AnEncoderWithWorkersSendsOneFrameOfTheContent) {
  TempDir dir;
  rir::ZstdEncoder workers(4);
  // The 3-byte file comes second, on an encoder that has just handled 12 MiB, so the same worker
  // setup has to cope with both extremes.
  for (std::size_t size : {std::size_t{12 << 20}, std::size_t{3}}) {
    SCOPED_TRACE(size);
    const std::string data = pattern(size, 11);
    write_file(dir.file("in"), data);
    auto reader = rir::open_compressed_reader(dir.file("in"), workers);
    ASSERT_TRUE(reader) << reader.error();
    const std::string wire = wire_of(std::move(*reader));
    EXPECT_EQ(ZSTD_findFrameCompressedSize(wire.data(), wire.size()), wire.size());
    std::string decoded(data.size(), '\0');
    EXPECT_EQ(ZSTD_decompress(decoded.data(), decoded.size(), wire.data(), wire.size()), data.size());
    EXPECT_EQ(decoded, data);
  }
}

// ---- Collected sends ----------------------------------------------------------

TEST(CollectedSends, LeaveInOneWriteBeforeAReadAndAtTheFlush) {
  Pair p = socket_pair(SOCK_SEQPACKET);
  const std::string a = pattern(100, 1), b = pattern(9000, 2);
  // a is one data frame with its end frame, 256 bytes. b is 8202, then 10 + 808, then 146,
  // together 9166. The first combined write is thus 9422 bytes.
  const std::size_t a_size = 10 + 100 + 146, b_size = 8202 + 10 + 808 + 146;
  p.ours.collect_sends();
  ASSERT_TRUE(rir::send_framed(p.ours, a));
  ASSERT_TRUE(rir::send_framed(p.ours, b));
  EXPECT_TRUE(write_sizes(p.peer).empty());
  // The peer may wait for them before it answers.
  ASSERT_TRUE(rir::send_framed(p.peer, "answer"));
  // The receive first sends what was collected. Without that, two sides that each wait for the
  // other's message would block for good.
  ASSERT_TRUE(rir::recv_framed(p.ours));
  EXPECT_EQ(write_sizes(p.peer), (std::vector<std::size_t>{a_size + b_size}));
  // The read did not end collecting: these two sends still wait for the flush and leave as one
  // write of 512 bytes.
  ASSERT_TRUE(rir::send_framed(p.ours, a));
  ASSERT_TRUE(rir::send_framed(p.ours, a));
  ASSERT_TRUE(p.ours.flush());
  EXPECT_EQ(write_sizes(p.peer), (std::vector<std::size_t>{2 * a_size}));
  // The flush ends collecting: each send is a write of its own again.
  ASSERT_TRUE(rir::send_framed(p.ours, a));
  EXPECT_EQ(write_sizes(p.peer), (std::vector<std::size_t>{a_size}));
}

// Beyond the buffer's room sends still arrive whole and in order.
TEST(CollectedSends, CarryTheBytesOfTheSendsInOrder) {
  Pair p = socket_pair();
  std::string expected;
  std::string received;
  // Reads the raw socket until the end of the stream, so received holds every byte in arrival
  // order whatever the grouping of writes. It may be looked at only after the join.
  std::thread peer([&] {
    char buf[65536];
    for (ssize_t n; (n = ::recv(p.peer.fd(), buf, sizeof buf, 0)) > 0;) received.append(buf, static_cast<std::size_t>(n));
  });
  p.ours.collect_sends();
  for (int i = 0; i < 60; ++i) {
    const std::string msg = pattern(static_cast<std::size_t>(i) * 997, static_cast<unsigned>(i));
    ASSERT_TRUE(rir::send_framed(p.ours, msg));
    for (std::size_t at = 0; at < msg.size(); at += 8192) expected += data_frame(0, msg.substr(at, 8192));
    expected += end_frame(0, rir::blake3_hex(msg), msg.size());
  }
  // One byte more than the buffer can hold, so this write cannot simply be collected. The bytes
  // collected before it must still go out first.
  const std::string raw = pattern(rir::kWriteBufferSize + 1, 5);  // larger than the buffer
  ASSERT_TRUE(p.ours.write_all(raw.data(), raw.size()));
  expected += raw;
  ASSERT_TRUE(rir::send_framed(p.ours, "end"));
  expected += data_frame(0, "end") + end_frame(0, rir::blake3_hex("end"), 3);
  ASSERT_TRUE(p.ours.flush());
  // The close is what ends the peer's loop; joining before it would wait forever.
  p.ours.close();
  peer.join();
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

// A send that fails when the collected bytes leave is the error of whatever
// made them leave; what failed is not offered again.
TEST(CollectedSends, AFailedFlushIsTheError) {
  const std::string broken = rir::os_error_text(EPIPE);
  {
    Pair p = socket_pair();
    p.peer.close();
    p.ours.collect_sends();
    // Succeeds although the peer is gone, because the bytes are only collected and nothing has
    // reached the socket yet.
    ASSERT_TRUE(rir::send_framed(p.ours, "hello"));
    auto flushed = p.ours.flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().detail, broken);
    // The failed bytes were dropped, so a second flush has nothing to send and succeeds.
    EXPECT_TRUE(p.ours.flush());
  }
  Pair p = socket_pair();
  p.peer.close();
  p.ours.collect_sends();
  ASSERT_TRUE(rir::send_framed(p.ours, "hello"));
  // Here the read makes the collected bytes leave, so it reports their EPIPE before it looks for
  // incoming data.
  auto read = rir::recv_framed(p.ours);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().detail, broken);  // not the closed peer's end of data
  EXPECT_TRUE(p.ours.flush());
}
