// Wire bytes written out by hand, and connected pairs, for the tests of
// frames and of the download chain.
#pragma once

#include <sys/socket.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/network.hpp"

namespace {

using rir::TcpStream;

constexpr char kEmptyDigest[] =
    "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"
    "e00f03e7b69af26b7faaf09fcd333050338ddfe085b8cc869ca98b206c08243a";
constexpr char kAbcDigest[] =
    "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"
    "1fb250ae7393f5d02813b65d521a0d492d9ba09cf7ce7f4cffd900f23374bf0b";

inline std::string be64(std::uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (56 - 8 * i));
  return s;
}

inline std::string header(std::uint8_t mark, std::uint8_t is_end, std::uint64_t size) {
  return std::string{static_cast<char>(mark), static_cast<char>(is_end)} + be64(size);
}

inline std::string data_frame(std::uint8_t mark, std::string_view payload) {
  return header(mark, 0, payload.size()) + std::string(payload);
}

inline std::string end_frame(std::uint8_t mark, std::string_view digest, std::uint64_t total) {
  return header(mark, 1, digest.size()) + std::string(digest) + be64(total);
}

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

inline std::string pattern(std::size_t n, unsigned salt = 1) {
  std::mt19937 rng(salt);
  std::string s(n, '\0');
  // Runs of repeated words with random noise: compressible, but not trivially.
  static constexpr std::string_view kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon "};
  std::size_t i = 0;
  while (i < n) {
    if (rng() % 4 == 0) {
      s[i++] = static_cast<char>(rng());
    } else {
      auto w = kWords[rng() % std::size(kWords)];
      for (std::size_t k = 0; k < w.size() && i < n; ++k) s[i++] = w[k];
    }
  }
  return s;
}

struct Pair {
  TcpStream ours;
  TcpStream peer;
};

inline Pair socket_pair(int type = SOCK_STREAM) {
  int fds[2];
  if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  return {TcpStream(fds[0]), TcpStream(fds[1])};
}

// Everything the peer has sent so far; the peer must have closed or finished.
inline std::string drain(TcpStream& s) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(s.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// A message-boundary socket: each recv returns exactly one write.
inline std::vector<std::size_t> write_sizes(TcpStream& s) {
  std::vector<std::size_t> sizes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(s.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return sizes;
    sizes.push_back(static_cast<std::size_t>(n));
  }
}

// Writes raw bytes from the peer side, then closes it.
inline void feed_and_close(Pair& p, std::string_view bytes) {
  ASSERT_TRUE(p.peer.write_all(bytes.data(), bytes.size()));
  p.peer.close();
}

}  // namespace
