// A loopback server for the benchmarks that replays a recorded exchange from
// memory: it takes the request, sends the prepared bytes as fast as the
// client reads them, and drains whatever the client sends meanwhile. It runs
// in a child process, so the client's memory figures are its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "common.hpp"
#include "protocol/hex_digest.hpp"
#include "protocol/message.hpp"
#include "protocol/network.hpp"

namespace bench {

// Appends frames as the wire carries them.
class FrameWriter {
 public:
  explicit FrameWriter(std::string& out) : out_(out) {}

  void message(std::string_view bytes) { stream(rir::kMarkMessage, bytes); }
  void envelope(rir::MsgFlag flag, std::string_view detail) { message(rir::encode_yx_msg(flag, detail)); }
  // One stream of `mark`, in full data frames and the end frame.
  void stream(std::uint8_t mark, std::string_view bytes) {
    rir::Blake3Hasher digest;
    for (std::size_t at = 0; at < bytes.size(); at += rir::kMaxFramePayload) {
      std::string_view piece = bytes.substr(at, rir::kMaxFramePayload);
      header(mark, 0, piece.size());
      out_ += piece;
      digest.update(piece.data(), piece.size());
    }
    header(mark, 1, rir::kDigestTextSize);
    out_ += digest.hex();
    be64(bytes.size());
  }

 private:
  void header(std::uint8_t mark, std::uint8_t is_end, std::uint64_t size) {
    out_ += static_cast<char>(mark);
    out_ += static_cast<char>(is_end);
    be64(size);
  }
  void be64(std::uint64_t v) {
    for (int i = 7; i >= 0; --i) out_ += static_cast<char>(v >> (8 * i));
  }
  std::string& out_;
};

class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      die("cannot listen on loopback");
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  rir::TcpStream accept() const {
    rir::TcpStream s(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!s.is_open()) die("accept failed");
    int one = 1;
    (void)::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Serves one connection: reads the request, then writes `reply` while a
// second thread reads and drops what the client sends, until it closes.
inline void replay(const Listener& listener, const std::string& reply) {
  rir::TcpStream s = listener.accept();
  if (auto request = rir::recv_framed(s); !request) die("server: request: " + request.error().detail);
  std::thread drain([fd = s.fd()] {
    static char sink[1 << 16];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  });
  if (auto w = s.write_all(reply.data(), reply.size()); !w) die("server: send: " + w.error().detail);
  drain.join();
}

// Runs `serve` in a child process; the parent gets the child's id.
inline pid_t fork_server(const std::function<void()>& serve) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    serve();
    std::_Exit(0);
  }
  return pid;
}

inline void wait_server(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("server failed");
}

}  // namespace bench
