// What the fuzz targets share: a check that turns a broken invariant into a
// finding, a second opinion on JSON syntax, and a connection that carries
// given bytes.
#pragma once

#include <rapidjson/reader.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "protocol/network.hpp"

namespace rir::fuzz {

// A finding: libFuzzer keeps the input that got here.
[[noreturn]] inline void broken(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "invariant broken: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) broken(what, detail);
}

// A result's error text for a finding's report; empty when it holds a value.
template <class R>
std::string_view error_of(const R& r) {
  if (r) return {};
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(r.error())>, YxError>) return r.error().detail;
  else return r.error();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The JSON reader's failures end with " at line L column C", after some text.
inline bool has_json_position(std::string_view error) {
  auto strip_number = [&] {
    std::size_t n = error.size();
    while (n > 0 && error[n - 1] >= '0' && error[n - 1] <= '9') --n;
    bool found = n < error.size();
    error = error.substr(0, n);
    return found;
  };
  if (!strip_number() || !error.ends_with(" column ")) return false;
  error.remove_suffix(8);
  if (!strip_number() || !error.ends_with(" at line ")) return false;
  return error.size() > 9;
}

enum class Syntax { Valid, Invalid, Unsure };

// RapidJSON's verdict on the text as one JSON value, with no record rules.
// Unsure where the reader is meant to differ: numbers beyond a double and
// lone surrogate escapes, which skipped values may hold, and NUL bytes, which
// end RapidJSON's input.
inline Syntax strict_syntax(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Syntax::Unsure;
  // RapidJSON's UTF-8 check reads up to three bytes past a sequence cut by the end.
  std::string copy(text);
  copy.append(4, '\0');
  rapidjson::StringStream in(copy.c_str());
  rapidjson::BaseReaderHandler<> ignore;
  rapidjson::Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
  rapidjson::ParseResult r = reader.Parse<kFlags>(in, ignore);
  if (!r) {
    if (r.Code() == rapidjson::kParseErrorNumberTooBig || r.Code() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid)
      return Syntax::Unsure;
    return Syntax::Invalid;
  }
  return Syntax::Valid;
}

// The failures that say the text is not JSON at all, as opposed to JSON of
// another shape ("trailing characters" is both: an array form that is too long).
inline bool is_syntax_failure(std::string_view error) {
  constexpr std::string_view kSyntax[] = {
      "EOF while parsing", "expected value", "trailing comma", "key must be a string", "expected `:`",
      "expected `,` or", "invalid escape", "control character", "invalid UTF-8 in string", "invalid number",
      "syntax error"};
  for (std::string_view s : kSyntax)
    if (error.starts_with(s)) return true;
  return false;
}

// What the JSON reader accepts must be JSON, and what it calls a syntax error must not be.
template <class T>
void check_syntax_verdict(std::string_view text, const Result<T>& read) {
  if (read) {
    check(strict_syntax(text) != Syntax::Invalid, "accepted text that is not JSON");
  } else if (is_syntax_failure(read.error())) {
    check(strict_syntax(text) != Syntax::Valid, "a syntax failure in valid JSON", read.error());
  }
}

// The server's side of a socket pair sends `bytes` and then closes, so the
// readers meet the end of the connection where the bytes end. What does not
// fit into the socket buffer goes out from a thread, which stops when the
// reading side shuts down.
class SocketFeed {
 public:
  explicit SocketFeed(std::string bytes) : bytes_(std::move(bytes)) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) broken("socketpair failed");
    client_ = TcpStream(sv[0]);
    server_ = sv[1];
    if (send_some(MSG_DONTWAIT) == bytes_.size()) {
      close_server();
      return;
    }
    writer_ = std::thread([this] {
      send_some(0);
      close_server();
    });
  }
  SocketFeed(const SocketFeed&) = delete;
  SocketFeed& operator=(const SocketFeed&) = delete;
  ~SocketFeed() {
    // Shut down first: a writer blocked in send() fails and ends, while the
    // descriptor cannot yet be reused by anyone else.
    ::shutdown(client_.fd(), SHUT_RDWR);
    if (writer_.joinable()) writer_.join();
    client_.close();
    close_server();
  }

  TcpStream& client() { return client_; }

 private:
  std::size_t send_some(int flags) {
    while (sent_ < bytes_.size()) {
      ssize_t n = ::send(server_, bytes_.data() + sent_, bytes_.size() - sent_, flags | MSG_NOSIGNAL);
      if (n > 0) {
        sent_ += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // full (non-blocking), or the reader has gone
      }
    }
    return sent_;
  }
  void close_server() {
    if (server_ >= 0) ::close(server_);
    server_ = -1;
  }

  std::string bytes_;
  TcpStream client_;
  int server_ = -1;
  std::size_t sent_ = 0;
  std::thread writer_;
};

}  // namespace rir::fuzz
