// Sync against a server that replays a recorded exchange on loopback, beside
// a baseline of the same work done directly on one core: BLAKE3 of the
// compressed bytes and zstd decompression of them into files of the same
// sizes. Peak RSS is the client process's own (the server is a child).
// Each run is repeated and the best time of each side is shown; "decode" is
// the decompression alone, whose ratio to the baseline is the floor.
// Usage: bench_sync [big_MiB=256] [files=10000] [rss_MiB=1024] [repeats=3]   (0 skips a run)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "client/sync.hpp"
#include "protocol/base64.hpp"
#include "common.hpp"
#include "replay_server.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::die;
using bench::seconds_since;
using bench::TempDir;

namespace {

struct Rng {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  }
};

// Text-like data with noise: compresses to about a fifth at level 1.
void fill_text(Rng& rng, std::string& out, std::size_t n) {
  static constexpr const char* kWords[] = {"frame ", "stream ", "digest ", "total\n", "payload ", "header "};
  out.clear();
  while (out.size() < n) {
    std::uint64_t x = rng.next();
    if ((x & 3) == 0) {
      out.push_back(static_cast<char>(x >> 24));
    } else {
      out += kWords[(x >> 8) % 6];
    }
  }
  out.resize(n);
}

struct ZstdC {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct ZstdD {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {
    if (fd < 0) die("open failed");
  }
  ~Fd() { ::close(fd); }
};

void write_all(int fd, const void* data, std::size_t n) {
  if (auto w = rir::write_fd_all(fd, data, n); !w) die("write: " + w.error());
}

// One downloaded file: where it goes and where its compressed bytes lie.
struct Entry {
  std::string rel;  // below the output folder
  std::uint64_t raw_size;
  std::uint64_t packed_offset;
  std::uint64_t packed_size;
};

struct Scenario {
  std::string name;
  std::string packed;  // the compressed bytes of all entries, one after another
  std::vector<Entry> entries;
  std::uint64_t raw_total = 0;
};

// One large file, compressed as a stream in 1 MiB pieces (little memory).
Scenario make_big(const TempDir& dir, const std::string& name, std::size_t bytes) {
  Scenario s{name, dir / (name + ".zst"), {}, bytes};
  Fd out(::open(s.packed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  std::unique_ptr<ZSTD_CCtx, ZstdC> cctx(ZSTD_createCCtx());
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 1);
  Rng rng;
  std::string raw;
  std::vector<char> buf(ZSTD_CStreamOutSize());
  std::uint64_t packed = 0;
  std::size_t left = bytes;
  do {
    const std::size_t n = std::min<std::size_t>(left, 1 << 20);
    fill_text(rng, raw, n);
    left -= n;
    ZSTD_inBuffer in{raw.data(), raw.size(), 0};
    const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      ZSTD_outBuffer o{buf.data(), buf.size(), 0};
      std::size_t r = ZSTD_compressStream2(cctx.get(), &o, &in, mode);
      if (ZSTD_isError(r)) die(ZSTD_getErrorName(r));
      write_all(out.fd, buf.data(), o.pos);
      packed += o.pos;
      if (mode == ZSTD_e_end ? r == 0 : in.pos == in.size) break;
    }
  } while (left > 0);
  s.entries.push_back({"big/file.bin", bytes, 0, packed});
  return s;
}

// Many small files of 4-40 KiB, a hundred to a folder.
Scenario make_small(const TempDir& dir, const std::string& name, std::size_t count) {
  Scenario s{name, dir / (name + ".zst"), {}, 0};
  Fd out(::open(s.packed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  std::unique_ptr<ZSTD_CCtx, ZstdC> cctx(ZSTD_createCCtx());
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 1);
  Rng rng;
  std::string raw;
  std::vector<char> buf;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = 4096 + rng.next() % (36 * 1024 + 1);
    fill_text(rng, raw, n);
    buf.resize(ZSTD_compressBound(n));
    std::size_t c = ZSTD_compress2(cctx.get(), buf.data(), buf.size(), raw.data(), raw.size());
    if (ZSTD_isError(c)) die(ZSTD_getErrorName(c));
    write_all(out.fd, buf.data(), c);
    s.entries.push_back({"small/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin", n, offset, c});
    offset += c;
    s.raw_total += n;
  }
  return s;
}

void le64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
}
void le_text(std::string& out, std::string_view t) {
  le64(out, t.size());
  out += t;
}

// The whole server side of one sync: the file list, then per file its
// number and its content.
std::string record_exchange(const Scenario& s, const std::string& out_dir) {
  std::string list;
  le64(list, s.entries.size());
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    const Entry& e = s.entries[i];
    le64(list, i);
    le_text(list, "//bench/" + e.rel);
    le_text(list, out_dir + "/" + e.rel);
    list += '\1';
    le64(list, 1);  // version
    list += '\0';   // no recorded time
    list += "\1\1";
    le64(list, e.raw_size);
    list += "\1\1";
    le_text(list, "h");
  }
  std::string reply;
  bench::FrameWriter w(reply);
  w.envelope(rir::MsgFlag::Recv, rir::encode_base64(list));
  Fd in(::open(s.packed.c_str(), O_RDONLY | O_CLOEXEC));
  std::string packed;
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    const Entry& e = s.entries[i];
    packed.resize(e.packed_size);
    if (::pread(in.fd, packed.data(), packed.size(), static_cast<off_t>(e.packed_offset)) !=
        static_cast<ssize_t>(packed.size()))
      die("short read of " + s.packed);
    w.envelope(rir::MsgFlag::Recv, std::to_string(i));
    w.stream(rir::kMarkFileContent, packed);
  }
  return reply;
}

void make_parent(const std::string& path) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
}

// The same work done directly: BLAKE3 and decompression of each entry's
// compressed bytes, read in pieces, into its file. Without `whole`, only the
// decompression, the part no second core can share: the floor of one stream.
double baseline(const Scenario& s, const std::string& out_dir, bool whole = true) {
  std::unique_ptr<ZSTD_DCtx, ZstdD> dctx(ZSTD_createDCtx());
  std::vector<char> in_buf(1 << 16), out_buf(ZSTD_DStreamOutSize());
  Fd in(::open(s.packed.c_str(), O_RDONLY | O_CLOEXEC));
  auto start = Clock::now();
  for (const Entry& e : s.entries) {
    const std::string path = whole ? out_dir + "/" + e.rel : "/dev/null";
    if (whole) make_parent(path);
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    rir::Blake3Hasher digest;
    ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only);
    for (std::uint64_t at = 0; at < e.packed_size;) {
      std::size_t n = std::min<std::uint64_t>(in_buf.size(), e.packed_size - at);
      if (::pread(in.fd, in_buf.data(), n, static_cast<off_t>(e.packed_offset + at)) != static_cast<ssize_t>(n))
        die("short read");
      at += n;
      if (whole) digest.update(in_buf.data(), n);
      ZSTD_inBuffer zin{in_buf.data(), n, 0};
      while (zin.pos < zin.size) {
        ZSTD_outBuffer zout{out_buf.data(), out_buf.size(), 0};
        std::size_t r = ZSTD_decompressStream(dctx.get(), &zout, &zin);
        if (ZSTD_isError(r)) die(ZSTD_getErrorName(r));
        if (whole) write_all(out.fd, out_buf.data(), zout.pos);
      }
    }
    (void)digest.hex();
  }
  return seconds_since(start);
}

double timed_sync(const std::string& address, std::size_t expected) {
  auto start = Clock::now();
  auto r = rir::cmd_sync(address, "bench", "uid", "ws", {"//bench/..."}, {}, false, "");
  double t = seconds_since(start);
  if (!r) die("sync: " + r.error());
  if (r->size() != expected) die("sync placed the wrong number of files");
  return t;
}

void check_sizes(const Scenario& s, const std::string& out_dir) {
  for (const Entry& e : s.entries)
    if (fs::file_size(out_dir + "/" + e.rel) != e.raw_size) die("wrong size: " + e.rel);
}

double peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t big_mib = bench::size_arg(argc, argv, 1, 256);
  const std::size_t files = bench::size_arg(argc, argv, 2, 10000);
  const std::size_t rss_mib = bench::size_arg(argc, argv, 3, 1024);
  const std::size_t repeats = std::max<std::size_t>(1, bench::size_arg(argc, argv, 4, 3));
  // Each placed file is logged at info; the figures are for the transfer.
  spdlog::set_level(spdlog::level::off);

  TempDir dir("rir-bench-sync");
  std::vector<Scenario> runs;
  if (big_mib) runs.push_back(make_big(dir, "one file of " + std::to_string(big_mib) + " MiB", big_mib << 20));
  if (files) runs.push_back(make_small(dir, std::to_string(files) + " files of 4-40 KiB", files));
  if (rss_mib) runs.push_back(make_big(dir, "one file of " + std::to_string(rss_mib) + " MiB", rss_mib << 20));

  const std::string sync_dir = dir / "sync", base_dir = dir / "base";
  bench::Listener listener;
  // The server says when a recorded exchange is ready, so that the timing
  // starts only then.
  int ready[2];
  if (::pipe(ready) != 0) die("pipe failed");
  pid_t server = bench::fork_server([&] {
    for (const Scenario& s : runs) {
      std::string reply = record_exchange(s, sync_dir);
      write_all(ready[1], "r", 1);
      for (std::size_t i = 0; i < repeats; ++i) bench::replay(listener, reply);
    }
  });

  std::printf("%-28s %10s %10s %10s %8s %10s %8s\n", "run", "MiB", "baseline", "sync", "ratio", "decode", "floor");
  for (const Scenario& s : runs) {
    char byte;
    if (::read(ready[0], &byte, 1) != 1) die("server ended early");
    double base = 1e9, synced = 1e9, decode = 1e9;
    // The two sides take turns at going first, so that neither always meets
    // the write-back of the other's files.
    for (std::size_t i = 0; i < 2 * repeats; ++i) {
      if ((i + i / 2) % 2 == 0) {
        base = std::min(base, baseline(s, base_dir));
        decode = std::min(decode, baseline(s, base_dir, false));
        check_sizes(s, base_dir);
        fs::remove_all(base_dir);
      } else {
        synced = std::min(synced, timed_sync(listener.address(), s.entries.size()));
        check_sizes(s, sync_dir);
        fs::remove_all(sync_dir);
      }
    }
    std::printf("%-28s %10.1f %9.3fs %9.3fs %7.2fx %9.3fs %7.2fx\n", s.name.c_str(),
                static_cast<double>(s.raw_total) / (1 << 20), base, synced, synced / base, decode, decode / base);
    std::fflush(stdout);
  }
  bench::wait_server(server);
  std::printf("peak RSS of the client process: %.1f MiB\n", peak_rss_mib());
  return 0;
}
