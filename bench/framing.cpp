// Throughput of a file-content stream (zstd, frames, BLAKE3, decompression)
// over loopback TCP, beside a raw socket copy of the same compressed bytes.
// Usage: bench_framing [MiB]   (default 256)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common.hpp"
#include "client/download.hpp"
#include "protocol/network.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::die;
using bench::seconds_since;

namespace {

// Text-like data with noise: compresses to about a fifth at level 1.
void generate(const std::string& path, std::size_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) die("cannot create " + path);
  static constexpr const char* kWords[] = {"frame ", "stream ", "digest ", "total\n", "payload ", "header "};
  // The seed is fixed, so a given size produces the same bytes on every run. It must not be zero,
  // because the xorshift step below would then yield zero forever.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::vector<char> buf;
  buf.reserve(1 << 20);
  std::size_t left = bytes;
  while (left > 0) {
    buf.clear();
    // Whole words are appended, so the buffer can pass either limit by up to seven bytes, the
    // longest word having eight.
    while (buf.size() < (1u << 20) && buf.size() < left) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      // About one step in four emits a single noise byte, the rest a word. The byte and the word
      // index come from higher bits than the two tested here.
      if ((x & 3) == 0) {
        buf.push_back(static_cast<char>(x >> 24));
      } else {
        for (const char* w = kWords[(x >> 8) % 6]; *w; ++w) buf.push_back(*w);
      }
    }
    // Only the last block is trimmed: with 100 bytes left and 103 in the buffer, 100 are written.
    // Earlier overshoot is kept and counted in `left`, so the file ends at exactly `bytes`.
    std::size_t n = std::min(buf.size(), left);
    if (std::fwrite(buf.data(), 1, n, f) != n) die("write failed");
    left -= n;
  }
  // Closing flushes the buffered tail, which must be on file before a reader opens the path.
  std::fclose(f);
}

struct Listener {
  int fd = -1;
  // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the chosen port
  // back here for the connecting side.
  sockaddr_in addr{};
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      die("cannot listen on loopback");
  }
  ~Listener() { ::close(fd); }
};

// One loopback connection: `send` runs on this thread, `recv` on another.
double timed_transfer(const std::function<void(rir::TcpStream&)>& send,
                      const std::function<void(rir::TcpStream&)>& recv) {
  // Listening starts before the thread exists, so connect succeeds even if accept4 has not run
  // yet: the connection waits in the backlog.
  Listener l;
  std::thread receiver([&] {
    rir::TcpStream s(::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!s.is_open()) die("accept failed");
    recv(s);
  });
  rir::TcpStream s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&l.addr), sizeof l.addr) != 0) die("connect failed");
  // Connection setup stays outside the measured time.
  auto start = Clock::now();
  send(s);
  // The clock stops only once the receiver has finished, so its file writing counts too. The
  // sending socket is still open here, so `recv` must learn of the end from the data or from a
  // shutdown, not from a close.
  receiver.join();
  return seconds_since(start);
}

// The compressed bytes exactly as the file stream carries them.
void compress_to(const std::string& in, const std::string& out) {
  auto reader = rir::open_compressed_reader(in);
  if (!reader) die(reader.error());
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) die("cannot create " + out);
  for (;;) {
    auto chunk = reader->fill_buf();
    if (!chunk) die(chunk.error());
    // An empty chunk marks the end of the compressed data.
    if (chunk->empty()) break;
    std::fwrite(chunk->data(), 1, chunk->size(), f);
    // Marks the chunk as used, so the next fill_buf moves on.
    reader->consume(chunk->size());
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = bench::size_arg(argc, argv, 1, 256);
  // Text that is not a number also parses as 0 and stops here, before a zero size could become a
  // divisor in the percentage below.
  if (mib == 0) die("size must be at least 1 MiB");
  const std::size_t bytes = mib << 20;

  bench::TempDir dir("rir-bench");
  const std::string in = dir / "in", out = dir / "out", packed = dir / "packed", raw_out = dir / "raw_out";
  generate(in, bytes);

  double framed = timed_transfer(
      [&](rir::TcpStream& s) {
        if (auto r = rir::send_file_path(s, in); !r) die("send: " + r.error().detail);
      },
      [&](rir::TcpStream& s) {
        // A download that returns without error may still not be whole, so that is checked
        // separately before the file is placed. Placing is part of the measured time.
        rir::DownloadChain chain;
        auto r = chain.download(s, out);
        if (!r) die("recv: " + r.error());
        if (!r->whole()) die("recv: " + chain.earliest(""));
        if (auto placed = r->place(out); !placed) die("place: " + placed.error());
      });
  if (fs::file_size(out) != bytes) die("received file has the wrong size");

  // This time covers reading the input and writing the packed file as well as compressing. The
  // packed file is then the input of the raw copy.
  auto c0 = Clock::now();
  compress_to(in, packed);
  double compress_only = seconds_since(c0);
  const std::size_t packed_size = fs::file_size(packed);
  double raw = timed_transfer(
      [&](rir::TcpStream& s) {
        // Raw bytes carry no end mark, so the shutdown after this loop is what makes the
        // receiver's recv return 0. Without it the receiver would wait for more data while
        // timed_transfer waits to join it.
        int fd = ::open(packed.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) die("cannot open the compressed file");
        char buf[8192];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
          if (!s.write_all(buf, static_cast<std::size_t>(n))) die("raw send failed");
        ::close(fd);
        ::shutdown(s.fd(), SHUT_WR);
      },
      [&](rir::TcpStream& s) {
        int fd = ::open(raw_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) die("cannot create the raw copy");
        char buf[8192];
        for (ssize_t n; (n = ::recv(s.fd(), buf, sizeof buf, 0)) > 0;)
          if (::write(fd, buf, static_cast<std::size_t>(n)) != n) die("raw write failed");
        ::close(fd);
      });
  // A short copy would make the raw time look too good, so the size is checked before any figure
  // is printed.
  if (fs::file_size(raw_out) != packed_size) die("raw copy has the wrong size");

  const double file_mib = static_cast<double>(bytes) / (1 << 20);
  const double packed_mib = static_cast<double>(packed_size) / (1 << 20);
  std::printf("file %.0f MiB, compressed %.1f MiB (%.1f%%)\n", file_mib, packed_mib, 100.0 * packed_mib / file_mib);
  // This rate counts uncompressed MiB, while the raw copy's counts compressed MiB, so the two are
  // not directly comparable. For 256 MiB packed to 51.2, times of 2 s and 0.1 s print 128 and 512
  // MiB/s.
  std::printf("file stream : %8.3f s  %8.1f MiB/s of file\n", framed, file_mib / framed);
  std::printf("compression : %8.3f s  %8.1f MiB/s of file (alone, for scale)\n", compress_only,
              file_mib / compress_only);
  std::printf("raw copy    : %8.3f s  %8.1f MiB/s of compressed bytes\n", raw, packed_mib / raw);
  // Compares times, not rates, since both transfers deliver the same content: 2 s against 0.1 s
  // gives 20.00, and lower is better for the file stream.
  std::printf("ratio file stream / raw copy: %.2f\n", framed / raw);
  return 0;
}
