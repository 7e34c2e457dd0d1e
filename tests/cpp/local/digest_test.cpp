#include "local/digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "local/temp_dir.hpp"

namespace rir {
namespace {

using testing::TempDir;

// The first word a command prints, or "" when the tool is missing.
std::string run_tool(const std::string& command) {
  // The pointer closes the pipe with pclose on every return. Standard error is dropped, so a
  // complaint from the shell cannot be taken for a digest.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
  if (!pipe) return "";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe.get())) out += buf;
  // The sum tools print the digest, blanks and the file name; cutting at the first blank or
  // newline keeps the digest. With neither present, the whole text is returned.
  return out.substr(0, out.find_first_of(" \n"));
}

bool have_tool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null").c_str()) == 0; }

std::string random_bytes(std::size_t n) {
  // The size is the seed, so a given size produces the same bytes on each run and a failure can be
  // repeated.
  std::mt19937 gen(static_cast<unsigned>(n));
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(Digest, AgreesWithTheStandardTools) {
  for (const char* tool : {"sha1sum", "sha256sum", "sha512sum", "b3sum"})
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is missing";
  TempDir t;
  // Around the 8192-byte piece and well past it.
  for (std::size_t n : {0, 1, 8191, 8192, 8193, 3 * 8192 + 17, 200000}) {
    std::string f = t.write("f" + std::to_string(n), random_bytes(n));
    std::string q = "'" + f + "'";
    EXPECT_EQ(sha1_hex_of_file(f), run_tool("sha1sum " + q)) << n;
    EXPECT_EQ(sha256_hex_of_file(f), run_tool("sha256sum " + q)) << n;
    EXPECT_EQ(sha512_hex_of_file(f), run_tool("sha512sum " + q)) << n;
    EXPECT_EQ(blake3_512_hex_of_file(f), run_tool("b3sum --no-names --length 64 " + q)) << n;
    EXPECT_EQ(hash_file(f, "sha1"), sha1_hex_of_file(f));
    EXPECT_EQ(hash_file(f, "sha256"), sha256_hex_of_file(f));
    EXPECT_EQ(hash_file(f, "sha512"), sha512_hex_of_file(f));
    EXPECT_EQ(upload_digests_of_file(f), (UploadDigests{*content_id_of_file(f), *blake3_512_hex_of_file(f)})) << n;
  }
}

TEST(Digest, EmptyFileGivesTheKnownDigests) {
  TempDir t;
  std::string f = t.write("empty");
  EXPECT_EQ(sha1_hex_of_file(f), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha256_hex_of_file(f), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto b3 = blake3_512_hex_of_file(f);
  ASSERT_TRUE(b3);
  EXPECT_EQ(b3->size(), 128u);
  // BLAKE3 output can be extended without changing its start, so the first 64 digits are the usual
  // 256-bit digest of empty input.
  EXPECT_EQ(b3->substr(0, 64), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// The content id, checked against sha512sum over the header and content written out.
TEST(Digest, ContentIdHeaderAndSizeSuffix) {
  if (!have_tool("sha512sum")) GTEST_SKIP() << "sha512sum is missing";
  TempDir t;
  // The suffix is the content size in lower-case hex without padding: 300 is 1*256 + 2*16 + 12, so
  // "12c". The header is not counted.
  struct Case { std::size_t size; const char* suffix; } cases[] = {{0, "0"}, {255, "ff"}, {300, "12c"}, {4096, "1000"},
                                                                   {8193, "2001"}};
  for (auto& c : cases) {
    std::string content = random_bytes(c.size);
    std::string f = t.write("c" + std::to_string(c.size), content);
    std::string header = "xq " + std::to_string(c.size);
    // The NUL ends the header and is hashed with it, so for 300 bytes the hash covers "xq 300",
    // one NUL and then the content.
    header.push_back('\0');
    std::string reference = t.write("ref" + std::to_string(c.size), header + content);
    auto id = content_id_of_file(f);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, run_tool("sha512sum '" + reference + "'") + c.suffix) << c.size;
    EXPECT_EQ(hash_file(f, "hash"), *id);
  }
}

TEST(Digest, HashFileChecksThePathBeforeTheMethod) {
  TempDir t;
  std::string f = t.write("f.txt", "abc");
  std::string missing = t / "missing";
  // A bad path wins over a bad method, so "nonsense" on a missing file still reports the path. The
  // NUL case must keep its NUL in the message: 15 is that byte plus the 14 characters after it.
  // Method names match exactly, so case, hyphens and "blake3" are refused.
  struct Case { std::string path, method, error; } cases[] = {
      {missing, "sha256", missing + " doesn't exist"},
      {missing, "nonsense", missing + " doesn't exist"},
      {"", "sha256", " doesn't exist"},
      {f + std::string("\0", 1), "sha256", f + std::string("\0 doesn't exist", 15)},
      {t.path(), "sha256", t.path() + " -- is not a file"},
      {t.path(), "nonsense", t.path() + " -- is not a file"},
      {f, "SHA256", "unknown hash method"},
      {f, "sha-256", "unknown hash method"},
      {f, "blake3", "unknown hash method"},
      {f, "", "unknown hash method"},
  };
  for (auto& c : cases) EXPECT_EQ(hash_file(c.path, c.method).error(), c.error) << c.path << " " << c.method;
}

TEST(Digest, FileErrorsCarryTheSystemText) {
  TempDir t;
  const std::string file = t.write("f.txt", "abc");
  for (auto digest : {sha1_hex_of_file, sha256_hex_of_file, sha512_hex_of_file, blake3_512_hex_of_file,
                      content_id_of_file}) {
    EXPECT_EQ(digest(t / "missing").error(), os_error_text(ENOENT));
    EXPECT_EQ(digest(t.path()).error(), os_error_text(EISDIR));  // opens, then the read fails
    // The trailing NUL must give EINVAL; cut off at the NUL, the path would name the real file and
    // the digest would succeed.
    EXPECT_EQ(digest(file + std::string("\0", 1)).error(), os_error_text(EINVAL));
  }
}

// A pipe reports length 0 whatever passes through it: a length that disagrees
// with the bytes read.
TEST(Digest, CountThatDisagreesWithTheLengthFails) {
  TempDir t;
  const std::string fifo = t / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case { std::function<Result<std::string>(const std::string&)> digest; const char* error; };
  std::vector<Case> cases = {
      {sha1_hex_of_file, "failed to read all file's bytes"},
      {sha256_hex_of_file, "failed to read all file's bytes"},
      {sha512_hex_of_file, "failed to read all file's bytes"},
      {content_id_of_file, "failed to read all file's bytes"},
      {blake3_512_hex_of_file, "failed"},
  };
  auto both = [](const std::string& path) -> Result<std::string> {
    auto r = upload_digests_of_file(path);
    if (!r) return std::unexpected(r.error());
    return r->content_id;
  };
  cases.push_back({both, "failed to read all file's bytes"});
  for (auto& c : cases) {
    std::thread writer([&] {
      int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) {
        (void)!::write(fd, "hello", 5);
        ::close(fd);
      }
    });
    auto r = c.digest(fifo);
    writer.join();
    EXPECT_EQ(r.error(), c.error);
  }
}

// Large files are hashed on two threads over the same blocks; block edges
// and a short last block must not show.
TEST(Digest, UploadDigestsOfLargeFiles) {
  TempDir t;
  for (std::size_t n : {std::size_t{4} << 20, (std::size_t{9} << 20) + 12345}) {
    std::string f = t.write("big" + std::to_string(n), random_bytes(n));
    EXPECT_EQ(upload_digests_of_file(f), (UploadDigests{*content_id_of_file(f), *blake3_512_hex_of_file(f)})) << n;
  }
}

// Large files are hashed in subtrees on several threads, a round of them at a
// time: sizes around the first, the round's edge and a power of two of them,
// and a rest of one byte or one chunk. Every kilobyte carries its number, so
// subtrees joined out of order would show.
TEST(Digest, Blake3OfLargeFilesAgreesWithTheTool) {
  if (!have_tool("b3sum")) GTEST_SKIP() << "b3sum is missing";
  TempDir t;
  constexpr std::size_t kMiB = std::size_t{1} << 20, kSub = std::size_t{1} << 18;
  for (std::size_t n : {16 * kMiB, 16 * kMiB + 1, 32 * kMiB + 1, 32 * kMiB + 1024, 64 * kMiB + kSub + 4097}) {
    std::string content(n, 'x');
    for (std::size_t k = 0; k + 8 <= n; k += 1024) std::snprintf(&content[k], 9, "%08zx", k);
    std::string f = t.write("large", content);
    EXPECT_EQ(blake3_512_hex_of_file(f), run_tool("b3sum --no-names --length 64 '" + f + "'")) << n;
  }
}

// The file grows after its length was taken, while the read goes on: the bytes
// read outnumber the length, and neither digest is given.
TEST(Digest, UploadDigestsOfAFileThatGrowsDuringTheRead) {
  TempDir t;
  const std::string fifo = t / "growing";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string piece(20000, 'x');
    for (int i = 0; i < 8; ++i) (void)!::write(fd, piece.data(), piece.size());
    ::close(fd);
  });
  auto r = upload_digests_of_file(fifo);
  writer.join();
  EXPECT_EQ(r.error(), "failed to read all file's bytes");
}

// A file replaced over and over by one of two versions: whatever the read
// caught, the id and the digest describe the same version.
TEST(Digest, UploadDigestsNeverMixTwoVersions) {
  TempDir t;
  const std::string a = random_bytes(65536), b = std::string(a.rbegin(), a.rend());
  const std::string f = t.write("flip", a), ta = t.write("a", a), tb = t.write("b", b);
  const auto da = *upload_digests_of_file(ta);
  const auto db = *upload_digests_of_file(tb);
  std::atomic<bool> done = false;
  std::thread flipper([&] {
    for (bool second = true; !done; second = !second) {
      const std::string& from = second ? tb : ta;
      std::filesystem::copy_file(from, from + ".new", std::filesystem::copy_options::overwrite_existing);
      std::filesystem::rename(from + ".new", f);
    }
  });
  for (int i = 0; i < 1000; ++i) {
    auto r = upload_digests_of_file(f);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->content_id == da.content_id, r->blake3 == da.blake3) << i;
    EXPECT_EQ(r->content_id == db.content_id, r->blake3 == db.blake3) << i;
  }
  done = true;
  flipper.join();
}

// A helper that is no longer wanted stops at its next block: before the first
// one of a file of either size, and in the middle of a read that would never end.
TEST(Digest, UploadDigestsEndWhenCancelled) {
  TempDir t;
  Cancel cancel = true;
  for (std::size_t n : {std::size_t{10}, std::size_t{8} << 20}) {
    const std::string f = t.write("f" + std::to_string(n), std::string(n, 'x'));
    EXPECT_EQ(upload_digests_of_file(f, &cancel).error(), kCancelledText) << n;
  }
  const std::string fifo = t / "endless";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader of our own keeps the pipe from ever lacking one (no SIGPIPE) and
  // drains it at the end.
  const int keep = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(keep, 0);
  cancel = false;
  std::atomic<bool> reading = true, written = false;
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    const std::string piece(20000, 'x');
    for (int i = 0; fd >= 0 && reading; ++i) {
      if (::write(fd, piece.data(), piece.size()) < 0) break;
      if (i == 20) cancel = true;
    }
    if (fd >= 0) ::close(fd);
    written = true;
  });
  EXPECT_EQ(upload_digests_of_file(fifo, &cancel).error(), kCancelledText);
  reading = false;
  char buf[65536];
  while (!written) (void)!::read(keep, buf, sizeof buf);
  writer.join();
  ::close(keep);
}

}  // namespace
}  // namespace rir
