// A scripted server on loopback for the command tests, over the system's own
// sockets (POSIX or Winsock): the n-th accepted connection is served by the
// n-th handler, in order, on one thread.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/message.hpp"
#include "protocol/network.hpp"
#include "protocol/socket_os.hpp"

namespace rir::testing {

class LoopbackServer {
 public:
  using Handler = std::function<void(TcpStream&)>;

  explicit LoopbackServer(std::vector<Handler> handlers) {
    EXPECT_TRUE(sockets_ready());
    const auto listener = ::socket(AF_INET, SOCK_STREAM, 0);
    fd_ = static_cast<int>(listener);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "cannot listen";
    port_ = ntohs(a.sin_port);
    address_ = "127.0.0.1:" + std::to_string(port_);
    thread_ = std::thread([listener, handlers = std::move(handlers)] {
      for (const auto& handle : handlers) {
        TcpStream s(static_cast<int>(::accept(listener, nullptr, nullptr)));
        if (!s.is_open()) return;
        handle(s);
      }
    });
  }
  ~LoopbackServer() {
    thread_.join();
    close_socket(fd_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  const std::string& address() const { return address_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string address_;
  std::thread thread_;
};

// Takes the request, then answers the prelude's workspace query with a root
// and the mapping "//p/... --> /...".
inline LoopbackServer::Handler workspace_query(const std::string& root) {
  std::string escaped;  // a Windows root has backslashes
  for (char c : root) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return [escaped](TcpStream& s) {
    ASSERT_TRUE(recv_framed(s));
    const std::string json = R"({"id":1,"name":"ws","root":")" + escaped +
                             R"(","mapping":"//p/... --> /...","description":"","lock":0,"user":"u","host":"h","time":0})";
    ASSERT_TRUE(send_msg(s, MsgFlag::Ok, json));
  };
}

}  // namespace rir::testing
