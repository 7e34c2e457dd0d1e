// A draining server for the upload benchmarks: it answers the workspace query
// and the submit exchange on loopback and reads every stream at memory speed
// (a large read buffer, payloads hashed where they lie, content never
// decompressed), checking each stream's digest and total and each answer byte.
//
// It accepts the server paths the request's path_list names; a desc of "hold"
// says it already stores every content, anything else that it lacks them all.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/hex_digest.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/message.hpp"
#include "protocol/network.hpp"

namespace bench {

// The frames of one connection, read through one large buffer.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd), buf_(1 << 18) {}

  // One message's bytes (content mark 0).
  bool message(std::string& out) {
    out.clear();
    return stream(0, [&](const char* p, std::size_t n) { out.append(p, n); });
  }
  // One file-content stream, dropped; its compressed size goes to `total`.
  bool file(std::uint64_t& total) {
    total = 0;
    return stream(1, [&](const char*, std::size_t n) { total += n; });
  }

 private:
  bool fill(std::size_t need) {
    if (len_ - pos_ >= need) return true;
    std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
    while (len_ < need) {
      ssize_t got = ::recv(fd_, buf_.data() + len_, buf_.size() - len_, 0);
      if (got <= 0) return false;
      len_ += static_cast<std::size_t>(got);
    }
    return true;
  }

  static std::uint64_t be64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
  }

  template <class Take>
  bool stream(unsigned char mark, Take&& take) {
    rir::Blake3Hasher digest;
    std::uint64_t total = 0;
    for (;;) {
      if (!fill(10)) return false;
      const char* h = buf_.data() + pos_;
      const std::uint64_t size = be64(h + 2);
      if (static_cast<unsigned char>(h[0]) != mark || size > rir::kMaxFramePayload) return false;
      const bool end = h[1] == 1;
      if (!fill(10 + size + (end ? 8 : 0))) return false;
      const char* p = buf_.data() + pos_ + 10;
      if (end) {
        const bool ok = be64(p + size) == total && std::string_view(p, size) == digest.hex();
        pos_ += 10 + size + 8;
        return ok;
      }
      digest.update(p, size);
      take(p, size);
      total += size;
      pos_ += 10 + size;
    }
  }

  int fd_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
};

struct SubmitAsk {
  std::vector<std::string> path_list;
  std::string desc;
  static constexpr std::string_view json_name = "SubmitAsk";
  static constexpr auto fields() {
    return std::tuple{rir::json_field("path_list", &SubmitAsk::path_list), rir::json_field("desc", &SubmitAsk::desc)};
  }
};

inline void send(rir::TcpStream& s, rir::MsgFlag flag, std::string_view detail) {
  if (!rir::send_msg(s, flag, detail)) throw "send failed";
}

inline void serve_submit(rir::TcpStream& s, FrameReader& in, const std::string& json) {
  auto ask = rir::read_json<SubmitAsk>(json);
  if (!ask) throw "unreadable submit request";
  const std::size_t n = ask->path_list.size();
  const bool hold = ask->desc == "hold";
  std::string list = "[", flags = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) list += ',', flags += ',';
    list += R"({"id":)" + std::to_string(i) + R"(,"file":)";
    rir::append_json_string(list, ask->path_list[i]);
    list += '}';
    flags += hold ? "true" : "false";
  }
  send(s, rir::MsgFlag::Recv, list + "]");
  std::string msg;
  if (!in.message(msg)) throw "no content ids";
  auto ids = rir::parse_yx_msg(msg);
  if (!ids || !rir::read_json<std::vector<std::string>>(ids->detail)) throw "unreadable content ids";
  send(s, rir::MsgFlag::Ok, "");
  send(s, rir::MsgFlag::Recv, flags + "]");
  for (std::size_t i = 0; i < n; ++i) {
    if (!in.message(msg)) throw "no IdHash";
    if (hold) continue;
    std::uint64_t size = 0;
    if (!in.file(size)) throw "bad file stream";
    if (!in.message(msg) || msg != std::string_view("\0", 1)) throw "bad answer byte";
  }
  send(s, rir::MsgFlag::Recv, R"({"change":1,"op":"submit","path_list":[]})");
}

inline void serve_connection(int fd, const std::string& root, const std::string& mapping) {
  rir::TcpStream s(fd);
  FrameReader in(fd);
  std::string request;
  if (!in.message(request) || request.size() < 2) throw "no request";
  const auto code = static_cast<unsigned char>(request[1]);
  if (code == 0x30) {
    std::string item = R"({"id":1,"name":"ws","root":)";
    rir::append_json_string(item, root);
    item += R"(,"mapping":)";
    rir::append_json_string(item, mapping);
    item += R"(,"description":"","lock":0,"user":"bench","host":"bench","time":0})";
    send(s, rir::MsgFlag::Ok, item);
  } else if (code == 0x25) {
    serve_submit(s, in, request.substr(2));
  } else {
    throw "unexpected request";
  }
}

// The server in a child process of its own, so that it shares neither cores'
// bookkeeping nor memory figures with the client under test.
class DrainServer {
 public:
  DrainServer(const std::string& root, const std::string& mapping) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::fprintf(stderr, "drain server: cannot listen on loopback\n");
      std::exit(1);
    }
    address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    pid_ = ::fork();
    if (pid_ == 0) {
      for (;;) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        try {
          serve_connection(c, root, mapping);
        } catch (const char* what) {
          std::fprintf(stderr, "drain server: %s\n", what);
        }
      }
    }
    ::close(fd);
  }
  ~DrainServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  DrainServer(const DrainServer&) = delete;
  DrainServer& operator=(const DrainServer&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace bench
