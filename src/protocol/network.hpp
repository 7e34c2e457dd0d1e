// Frames and file-content streams over one TCP connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/file_io.hpp"
#include "protocol/hex_digest.hpp"

struct sockaddr;

namespace rir {

inline constexpr std::size_t kReadBufferSize = 65536;

// Every connection: keep-alive probes after a minute of silence, every 10 s,
// 6 of them; data the server has not acknowledged for 5 minutes ends it. Both
// end a connection to a server that vanished without closing it (a dropped
// network, a crashed host) with the system's text, and neither cuts a
// server that is merely slow to answer.
inline constexpr int kKeepAliveIdleSeconds = 60;
inline constexpr int kKeepAliveIntervalSeconds = 10;
inline constexpr int kKeepAliveProbes = 6;
inline constexpr int kUserTimeoutMs = 5 * 60 * 1000;

// The longest a single wait for bytes from the server may last before the
// call ends (zero, the default: no limit). Sends are never limited, nor is a
// whole call. Set once, before connections are made.
void set_receive_idle_timeout(std::chrono::milliseconds idle);

// An owned, connected TCP socket. Moves, never copies; closes on destruction.
// Reads go through a buffer of kReadBufferSize bytes (allocated at the first
// read), so a small message costs one receive: what the buffer holds beyond
// a message stays there for the next read.
class TcpStream {
 public:
  TcpStream() noexcept = default;
  explicit TcpStream(int fd) noexcept : fd_(fd) {}
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  // Connects to one address, giving up at the deadline with the system's
  // text for a time-out; the connection gets no-delay, keep-alive and the
  // user time-out. On a thread that can be interrupted the wait ends early.
  static YxResult<TcpStream> connect(const sockaddr* addr, std::size_t len,
                                     std::chrono::steady_clock::time_point deadline);

  int fd() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }

  // Exactly n bytes; an early end is "failed to fill whole buffer".
  YxResult<void> read_exact(void* data, std::size_t n);
  // The next n bytes (n <= kReadBufferSize), consumed, in the read buffer;
  // valid until the next read.
  YxResult<std::string_view> read_view(std::size_t n);
  YxResult<void> write_all(const void* data, std::size_t n);
  // The pieces in order, with one vectored send where the socket takes them whole.
  YxResult<void> write_all(std::span<const std::string_view> pieces);
  // A second handle of the same connection, for a thread that only sends:
  // bytes already buffered here are never seen through it, so it must not read.
  YxResult<TcpStream> duplicate() const;
  void close() noexcept;

  // No socket: the readers meet `bytes` (which must outlive the stream) and
  // then the peer's end, each receive taking at most `piece` bytes (0: all
  // it asks for), so that the reading code runs in one thread over given
  // bytes, edges of every size included. Sends fail.
  static TcpStream over_bytes(std::string_view bytes, std::size_t piece = 0);
  // The same for this stream: its socket is closed and what it buffered is
  // dropped, but the buffer itself stays for the next reads.
  void read_bytes(std::string_view bytes, std::size_t piece = 0);

  // From now on sends are collected and leave in writes of up to
  // kWriteBufferSize bytes: when the buffer is full, before any read, and at
  // flush(), so a run of small sends costs one write instead of one each.
  // A send that fails drops what was collected with it.
  void collect_sends();
  // Sends what was collected and stops collecting; its failure is that of
  // the first send that would have failed.
  YxResult<void> flush();

  // While set, each send tells the system that another follows at once, so
  // that a run of small sends leaves in few packets instead of one each;
  // every send still reports its own failure. Clearing it sends at once
  // whatever that held back: clear it before waiting for anything.
  void set_more_follows(bool more) noexcept;

 private:
  YxResult<void> fill(std::size_t n);
  YxResult<void> send_pieces(std::span<const std::string_view> pieces);
  // One receive of up to n bytes; 0 at the peer's end.
  YxResult<std::size_t> receive(char* p, std::size_t n);

  int fd_ = -1;
  bool in_memory_ = false;
  std::string_view memory_;
  std::size_t piece_ = 0;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;  // next unread byte of buf_
  std::size_t len_ = 0;  // end of the bytes received into buf_
  bool collecting_ = false;
  std::vector<char> out_;  // sends collected, not yet written
  bool more_ = false;
  bool held_ = false;  // a send with `more_` may be held back
};

inline constexpr std::size_t kWriteBufferSize = 262144;

inline constexpr std::size_t kFrameHeaderSize = 10;
inline constexpr std::size_t kMaxFramePayload = 8192;
inline constexpr std::size_t kDigestBytes = 64;
inline constexpr std::size_t kDigestTextSize = 2 * kDigestBytes;
inline constexpr std::size_t kFrameTotalSize = 8;

inline constexpr std::uint8_t kMarkMessage = 0;
inline constexpr std::uint8_t kMarkFileContent = 1;

YxResult<void> send_framed(TcpStream& stream, std::string_view message);
YxResult<std::string> recv_framed(TcpStream& stream);
YxResult<std::string> recv_text(TcpStream& stream);

// Fails with a description naming the byte index of the first bad sequence.
Result<void> validate_utf8(std::string_view bytes);


// ---- File-content streams -------------------------------------------------

// A pull source of bytes. read() returns 0 only at the end of the source.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::size_t> read(void* data, std::size_t capacity) = 0;
};

// A push sink of bytes. write() takes all bytes or fails; flush() pushes
// everything buffered through the whole chain; finish() ends the sink for
// good and reports what a silent drop would swallow.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<void> write(const void* data, std::size_t n) = 0;
  virtual Result<void> flush() = 0;
  virtual Result<void> finish() { return flush(); }
  // Room at the end of the sink's own buffer, for a stage that can make its
  // bytes straight into it and then commit() them; empty when it offers none.
  virtual std::span<char> room() { return {}; }
  virtual Result<void> commit(std::size_t) { return fail("no room was offered"); }
};

// A zstd level-1 compression context and its 131072-byte input buffer that a
// run of uploads shares, one file at a time, so that each file does not build
// and warm up its own. Made at its first use; it must outlive the readers
// that use it. With `workers` above 0 the library compresses on that many
// threads of its own (one frame still, of the same content); a library built
// without threads compresses on the caller's thread instead.
class ZstdEncoder {
 public:
  explicit ZstdEncoder(unsigned workers = 0);
  ~ZstdEncoder();
  ZstdEncoder(ZstdEncoder&&) noexcept;
  ZstdEncoder& operator=(ZstdEncoder&&) noexcept;

 private:
  friend class ZstdFileReader;
  struct State;
  std::unique_ptr<State> s_;
};

// zstd level-1 compression of a file, read through a 131072-byte buffer
// (the library's recommended streaming input size). Yields one complete
// zstd frame, finished when the file ends.
class ZstdFileReader final : public ByteSource {
 public:
  static Result<std::unique_ptr<ZstdFileReader>> open(const std::string& path);
  // Takes ownership of fd.
  static Result<std::unique_ptr<ZstdFileReader>> from_fd(int fd);
  // The same, compressing with the shared context, which starts afresh.
  static Result<std::unique_ptr<ZstdFileReader>> from_fd(int fd, ZstdEncoder& encoder);
  ~ZstdFileReader() override;
  ZstdFileReader(const ZstdFileReader&) = delete;
  ZstdFileReader& operator=(const ZstdFileReader&) = delete;

  Result<std::size_t> read(void* data, std::size_t capacity) override;

 private:
  struct State;
  explicit ZstdFileReader(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// A zstd decompression context that downloads share one after another, so
// that each file does not build and warm up one of its own. Made at its first
// use; it must outlive the stages that use it, one at a time.
class ZstdDecoder {
 public:
  ZstdDecoder();
  ~ZstdDecoder();
  ZstdDecoder(ZstdDecoder&&) noexcept;
  ZstdDecoder& operator=(ZstdDecoder&&) noexcept;

 private:
  friend class ZstdDecodeSink;
  struct State;
  std::unique_ptr<State> s_;
};

// The stages of the download chain, plain code that any thread can run:
//   recv_file (frames checked, payloads passed on) -> ZstdDecodeSink -> FileSink.
// The product connects them across threads in client/download.hpp
// (`DownloadChain`); the same stages also run directly, one calling the next.

// zstd decompression into the next stage, in pieces of up to 131072 bytes
// (zstd's streaming output size). flush() pushes everything the input so far
// decodes to through the next stage; finish() also fails a stream that
// stopped inside a zstd frame, and finishes the next stage.
class ZstdDecodeSink final : public ByteSink {
 public:
  // The shared context starts afresh for this stream.
  static Result<std::unique_ptr<ZstdDecodeSink>> create(ZstdDecoder& decoder, ByteSink& next);
  ~ZstdDecodeSink() override;
  ZstdDecodeSink(const ZstdDecodeSink&) = delete;
  ZstdDecodeSink& operator=(const ZstdDecodeSink&) = delete;

  Result<void> write(const void* data, std::size_t n) override;
  Result<void> flush() override;
  Result<void> finish() override;

 private:
  struct State;
  explicit ZstdDecodeSink(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// Writes into an owned file; finish() closes it and reports a failed close.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(UniqueFd file) : file_(std::move(file)) {}
  Result<void> write(const void* data, std::size_t n) override;
  Result<void> flush() override { return {}; }
  Result<void> finish() override { return file_.close(); }

 private:
  UniqueFd file_;
};

inline constexpr std::size_t kStreamBufferSize = 8192;

// A read buffer over an owned source; each refill is one read of the source.
class BufferedReader final : public ByteSource {
 public:
  explicit BufferedReader(std::unique_ptr<ByteSource> inner, std::size_t capacity = kStreamBufferSize);

  // The unconsumed bytes, refilled by one read of the source when none are
  // left; empty only at the end of the source.
  Result<std::span<const char>> fill_buf();
  void consume(std::size_t n);
  Result<std::size_t> read(void* data, std::size_t capacity) override;

 private:
  std::unique_ptr<ByteSource> inner_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// The upload chain: file -> zstd level 1 -> 8192-byte buffered reader.
Result<BufferedReader> open_compressed_reader(const std::string& path);
// The same, compressing with a shared context.
Result<BufferedReader> open_compressed_reader(const std::string& path, ZstdEncoder& encoder);

// Sends the reader's bytes as one file-content stream, a frame per refill.
YxResult<void> send_file(TcpStream& stream, BufferedReader& reader);
// The same for a reader whose bytes' digest text is known ahead (the BLAKE3
// text of all of them, which the end frame carries): nothing is hashed here.
YxResult<void> send_file(TcpStream& stream, BufferedReader& reader, std::string_view digest);
// Receives one file-content stream into the writer, flushing the writer
// after every data frame, so that a failure of the writer's chain surfaces
// after the frame that caused it. Does not finish the writer.
YxResult<void> recv_file(TcpStream& stream, ByteSink& writer);

// Opens the file, compresses it and sends it as one file-content stream.
YxResult<void> send_file_path(TcpStream& stream, const std::string& path);

}  // namespace rir
