// Submit against a draining server on loopback, beside the same work done
// directly on one core:
//   (a) one large file the server lacks     baseline: SHA-512 + BLAKE3 twice + zstd level 1
//   (b) many small files the server lacks   baseline: the same per file
//   (c) the same small files, all held      baseline: SHA-512 + BLAKE3
// then the peak resident memory of a submit of each of them, of a large file and
// of many tiny files, each in a process of its own.
// Usage: bench_submit [big MiB = 256] [small files = 10000] [rss GiB = 4, 0 skips]
//                     [tiny files of 10 bytes = 100000, 0 skips]
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/log.hpp"
#include "client/submit.hpp"
#include "common.hpp"
#include "drain_server.hpp"
#include "protocol/hex_digest.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::die;
using bench::seconds_since;

namespace {

// Text-like bytes with noise: level 1 compresses them to about a fifth.
class TextSource {
 public:
  void fill(char* out, std::size_t n) {
    static constexpr const char* kWords[] = {"submit ", "content ", "digest ", "change\n", "upload ", "server "};
    std::size_t i = 0;
    while (i < n) {
      x_ ^= x_ << 13, x_ ^= x_ >> 7, x_ ^= x_ << 17;
      if ((x_ & 3) == 0) {
        out[i++] = static_cast<char>(x_ >> 24);
      } else {
        for (const char* w = kWords[(x_ >> 8) % 6]; *w && i < n; ++w) out[i++] = *w;
      }
    }
  }
  std::uint64_t next() { return x_ ^= x_ << 13, x_ ^= x_ >> 7, x_ ^= x_ << 17; }

 private:
  std::uint64_t x_ = 0x9E3779B97F4A7C15ull;
};

void write_file(const std::string& path, std::size_t bytes, TextSource& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create " + path);
  std::vector<char> buf(1 << 20);
  while (bytes > 0) {
    const std::size_t n = std::min(bytes, buf.size());
    text.fill(buf.data(), n);
    if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) die("write failed: " + path);
    bytes -= n;
  }
  ::close(fd);
}

// ---- the baseline: each digest and the compression straight over the file, one core ----

template <class Feed>
void read_through(const std::string& path, std::vector<char>& buf, Feed&& feed) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + path);
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) feed(buf.data(), static_cast<std::size_t>(n));
  ::close(fd);
}

struct Baseline {
  std::vector<char> buf = std::vector<char>(ZSTD_CStreamInSize());
  std::vector<char> out = std::vector<char>(ZSTD_CStreamOutSize());
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::size_t sink = 0;  // keeps the results alive

  ~Baseline() {
    ZSTD_freeCCtx(cctx);
    EVP_MD_CTX_free(md);
  }

  void sha512(const std::string& path) {
    EVP_DigestInit_ex(md, EVP_sha512(), nullptr);
    const std::string header = "xq " + std::to_string(fs::file_size(path)) + std::string(1, '\0');
    EVP_DigestUpdate(md, header.data(), header.size());
    read_through(path, buf, [&](const char* p, std::size_t n) { EVP_DigestUpdate(md, p, n); });
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(md, d, &len);
    sink += d[0];
  }
  void blake3(const std::string& path) {
    rir::Blake3Hasher h;
    read_through(path, buf, [&](const char* p, std::size_t n) { h.update(p, n); });
    sink += h.hex()[0];
  }
  void zstd(const std::string& path) {
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_only);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
    auto pump = [&](const char* p, std::size_t n, ZSTD_EndDirective mode) {
      ZSTD_inBuffer in{p, n, 0};
      for (;;) {
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        const std::size_t left = ZSTD_compressStream2(cctx, &o, &in, mode);
        sink += o.pos;
        if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return;
      }
    };
    read_through(path, buf, [&](const char* p, std::size_t n) { pump(p, n, ZSTD_e_continue); });
    pump(nullptr, 0, ZSTD_e_end);
  }
};

double baseline(const std::vector<std::string>& files, bool lacking) {
  Baseline b;
  const auto start = Clock::now();
  for (const auto& f : files) {
    b.sha512(f);
    b.blake3(f);
    if (lacking) {
      b.blake3(f);
      b.zstd(f);
    }
  }
  const double s = seconds_since(start);
  if (b.sink == 42) std::puts("");
  return s;
}

// ---- submit ----

// The module's logger writes every line to its file and to standard output; the
// lines are part of the cost, the output is not wanted here.
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(1)) {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

void make_writable(const std::vector<std::string>& files) {
  for (const auto& f : files) ::chmod(f.c_str(), 0644);
}

double submit(const std::string& address, const std::vector<std::string>& arcs, const char* desc) {
  QuietStdout quiet;
  const auto start = Clock::now();
  auto r = rir::cmd_submit(address, "bench", "", "ws", arcs, desc, "", -1);
  const double s = seconds_since(start);
  if (!r) die(std::string("submit failed: ") + r.error());
  return s;
}

// The best of a few runs each, files made writable again before every run.
double best_submit(const std::string& address, const std::vector<std::string>& arcs,
                   const std::vector<std::string>& files, const char* desc, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    make_writable(files);
    best = std::min(best, submit(address, arcs, desc));
  }
  return best;
}

double best_baseline(const std::vector<std::string>& files, bool lacking, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, baseline(files, lacking));
  return best;
}

void report(const char* name, double submit_s, double base_s, double target, double mib) {
  std::printf("%-34s submit %7.3f s   baseline %7.3f s   ratio %5.2f (target <= %.2f)   %7.1f MiB/s\n", name,
              submit_s, base_s, submit_s / base_s, target, mib / submit_s);
}

// Peak resident memory (MiB) of a process that does nothing but the submit.
double submit_rss_mib(const std::string& address, const std::vector<std::string>& arcs,
                      const std::vector<std::string>& files, const char* desc) {
  make_writable(files);
  std::fflush(stdout);  // the child must not print the parent's buffered lines again
  const pid_t pid = ::fork();
  if (pid == 0) {
    QuietStdout quiet;
    auto r = rir::cmd_submit(address, "bench", "", "ws", arcs, desc, "", -1);
    ::_exit(r ? 0 : 1);
  }
  int status = 0;
  rusage use{};
  if (::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("the memory run failed");
  return static_cast<double>(use.ru_maxrss) / 1024.0;
}

void report_rss(const char* name, double mib, double target) {
  std::printf("peak RSS of a submit of %-30s %7.1f MiB (target < %.0f)\n", name, mib, target);
}

// Files of `size` bytes under root/dir, with their server paths.
void make_files(const std::string& root, const std::string& dir, std::size_t count, TextSource& text,
                const std::function<std::size_t()>& size, std::vector<std::string>& files,
                std::vector<std::string>& arcs, std::size_t& bytes) {
  fs::create_directory(root + "/" + dir);
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%06zu.txt", i);
    const std::size_t n = size();
    write_file(root + "/" + dir + "/" + name, n, text);
    files.push_back(root + "/" + dir + "/" + name);
    arcs.push_back("//bench/" + dir + "/" + name);
    bytes += n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t big_mib = bench::size_arg(argc, argv, 1, 256);
  const std::size_t count = bench::size_arg(argc, argv, 2, 10000);
  const std::size_t rss_gib = bench::size_arg(argc, argv, 3, 4);
  const std::size_t tiny = bench::size_arg(argc, argv, 4, 100000);

  const bench::TempDir dir("rir-bench-submit");
  const std::string root = dir.str();
  bench::DrainServer server(root, "//bench/... --> /...");
  if (auto r = rir::install_logger(root + "/rir.log"); !r) die(r.error());

  TextSource text;
  const std::string big = root + "/big.bin";
  write_file(big, big_mib << 20, text);
  std::vector<std::string> files, arcs;
  std::size_t small_bytes = 0;
  make_files(root, "files", count, text, [&] { return 4096 + text.next() % (36 * 1024 + 1); }, files, arcs,
             small_bytes);
  const double small_mib = static_cast<double>(small_bytes) / (1 << 20);
  std::printf("bench_submit: %zu MiB file; %zu files of 4-40 KiB (%.1f MiB); best of 3 runs\n", big_mib, count,
              small_mib);

  const std::vector<std::string> one{big}, one_arc{"//bench/big.bin"};
  report("(a) one large file, lacking", best_submit(server.address(), one_arc, one, "lack", 3),
         best_baseline(one, true, 3), 0.5, static_cast<double>(big_mib));
  report("(b) small files, lacking", best_submit(server.address(), arcs, files, "lack", 3),
         best_baseline(files, true, 3), 0.4, small_mib);
  report("(c) small files, held", best_submit(server.address(), arcs, files, "hold", 3),
         best_baseline(files, false, 3), 1.25, small_mib);

  report_rss("(a)", submit_rss_mib(server.address(), one_arc, one, "lack"), 64);
  report_rss("(b)", submit_rss_mib(server.address(), arcs, files, "lack"), 64);
  report_rss("(c)", submit_rss_mib(server.address(), arcs, files, "hold"), 64);
  fs::remove(big);
  if (rss_gib > 0) {
    write_file(big, rss_gib << 30, text);
    const std::string name = "a " + std::to_string(rss_gib) + " GiB file";
    report_rss(name.c_str(), submit_rss_mib(server.address(), one_arc, one, "lack"), 64);
    fs::remove(big);
  }
  make_writable(files);
  if (tiny > 0) {
    std::vector<std::string> tiny_files, tiny_arcs;
    std::size_t tiny_bytes = 0;
    make_files(root, "tiny", tiny, text, [] { return std::size_t{10}; }, tiny_files, tiny_arcs, tiny_bytes);
    const std::string name = std::to_string(tiny) + " files of 10 bytes";
    report_rss(name.c_str(), submit_rss_mib(server.address(), tiny_arcs, tiny_files, "lack"), 160);
    make_writable(tiny_files);
  }
  return 0;
}
