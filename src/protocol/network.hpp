// Frames and file-content streams over one TCP connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/error.hpp"

namespace rir {

// An owned, connected TCP socket. Moves, never copies; closes on destruction.
class TcpStream {
 public:
  TcpStream() noexcept = default;
  explicit TcpStream(int fd) noexcept : fd_(fd) {}
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  int fd() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }

  // Exactly n bytes; an early end is "failed to fill whole buffer".
  YxResult<void> read_exact(void* data, std::size_t n);
  YxResult<void> write_all(const void* data, std::size_t n);
  // A second handle of the same connection, for another thread.
  YxResult<TcpStream> duplicate() const;
  void close() noexcept;

 private:
  int fd_ = -1;
};

inline constexpr std::size_t kFrameHeaderSize = 10;
inline constexpr std::size_t kMaxFramePayload = 8192;

YxResult<void> send_framed(TcpStream& stream, std::string_view message);
YxResult<std::string> recv_framed(TcpStream& stream);
YxResult<std::string> recv_text(TcpStream& stream);

}  // namespace rir
