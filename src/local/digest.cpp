#include "local/digest.hpp"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "local/platform/sha.hpp"
#include "protocol/file_io.hpp"
#include "protocol/hex_digest.hpp"
#include "protocol/interrupt.hpp"

namespace rir {
namespace {

constexpr std::size_t kPiece = 8192;

Result<UniqueFd> open_for_reading(const std::string& path) {
  UniqueFd fd(open_path(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  return fd;
}

Result<std::uint64_t> file_length(const UniqueFd& fd) {
  FileMeta meta;
  if (meta_fd(fd.get(), meta) != 0) return fail(os_error_text(errno));
  return meta.size;
}

bool cancelled(const Cancel* cancel) { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

// Feeds the whole file to `feed` in pieces; the result is the number of bytes fed.
template <class Feed>
Result<std::uint64_t> copy_into(const UniqueFd& fd, Feed&& feed, const Cancel* cancel = nullptr) {
  unsigned char buf[kPiece];
  std::uint64_t count = 0;
  for (;;) {
    if (cancelled(cancel)) return fail(kCancelledText);
    if (interrupted()) return fail(kInterruptedText);
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) return count;
    feed(buf, static_cast<std::size_t>(n));
    count += static_cast<std::uint64_t>(n);
  }
}

// Reads into `buf` until it is full or the file ends; the count read.
Result<std::size_t> read_block(const UniqueFd& fd, unsigned char* buf, std::size_t size) {
  if (interrupted()) return fail(kInterruptedText);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd.get(), buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Blocks of a large file go to two digests at once: `here` on the reading
// thread and `beside` on a thread of its own, over the same buffers, so the
// file is still read once. Without a thread, both run here.
constexpr std::size_t kBlock = std::size_t{1} << 20;

template <class Here, class Beside>
Result<std::uint64_t> copy_into_both(const UniqueFd& fd, Here&& here, Beside&& beside, const Cancel* cancel) {
  std::array<std::vector<unsigned char>, 2> blocks{std::vector<unsigned char>(kBlock),
                                                   std::vector<unsigned char>(kBlock)};
  std::array<std::size_t, 2> sizes{};
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t handed = 0, taken = 0;  // blocks given to `beside`, and finished by it
  bool last = false;                    // nothing follows the blocks handed
  std::thread helper;
  try {
    helper = start_thread([&] {
      for (std::uint64_t i = 0;; ++i) {
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return handed > i || last; });
          if (handed == i) return;
        }
        beside(blocks[i % 2].data(), sizes[i % 2]);
        std::lock_guard lock(mutex);
        taken = i + 1;
        changed.notify_all();
      }
    });
  } catch (...) {
  }
  // The helper ends (and is joined) on every path out.
  struct End {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& last;
    std::thread& helper;
    ~End() {
      {
        std::lock_guard lock(mutex);
        last = true;
      }
      changed.notify_all();
      if (helper.joinable()) helper.join();
    }
  } end{mutex, changed, last, helper};

  std::uint64_t count = 0;
  for (std::uint64_t i = 0;; ++i) {
    auto& block = blocks[i % 2];
    if (helper.joinable() && i >= 2) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return taken + 1 >= i; });  // the block's last use is done
    }
    if (cancelled(cancel)) return fail(kCancelledText);
    auto n = read_block(fd, block.data(), block.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return count;
    sizes[i % 2] = *n;
    if (helper.joinable()) {
      std::lock_guard lock(mutex);
      handed = i + 1;
      changed.notify_all();
    } else {
      beside(block.data(), *n);
    }
    here(block.data(), *n);
    count += *n;
  }
}

// A digest over an optional header, then the file.
using Sha = ShaDigest;

Result<std::string> sha_hex_of_file(const std::string& path, ShaKind kind) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  Sha sha(kind);
  auto count = copy_into(*fd, [&](const unsigned char* p, std::size_t n) { sha.update(p, n); });
  if (!count) return std::unexpected(count.error());
  auto length = file_length(*fd);
  if (!length) return std::unexpected(length.error());
  if (*length != *count) return fail("failed to read all file's bytes");
  return sha.hex();
}

// SHA-512 already fed with the content id's header.
Sha content_id_hasher(std::uint64_t length) {
  Sha sha(ShaKind::sha512);
  std::string header = "xq " + std::to_string(length);
  header.push_back('\0');
  sha.update(header.data(), header.size());
  return sha;
}

// The SHA-512 digits followed by the length in hexadecimal.
Result<std::string> content_id_text(Sha& sha, std::uint64_t length) {
  auto hex = sha.hex();
  if (!hex) return hex;
  char size_hex[17];
  std::snprintf(size_hex, sizeof size_hex, "%llx", static_cast<unsigned long long>(length));
  return *hex + size_hex;
}

}  // namespace

Result<std::string> content_id_of_file(const std::string& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  // The header carries the length, so it is taken before the copy.
  auto length = file_length(*fd);
  if (!length) return std::unexpected(length.error());
  Sha sha = content_id_hasher(*length);
  auto count = copy_into(*fd, [&](const unsigned char* p, std::size_t n) { sha.update(p, n); });
  if (!count) return std::unexpected(count.error());
  if (*count != *length) return fail("failed to read all file's bytes");
  return content_id_text(sha, *length);
}

Result<std::string> sha1_hex_of_file(const std::string& path) { return sha_hex_of_file(path, ShaKind::sha1); }
Result<std::string> sha256_hex_of_file(const std::string& path) { return sha_hex_of_file(path, ShaKind::sha256); }
Result<std::string> sha512_hex_of_file(const std::string& path) { return sha_hex_of_file(path, ShaKind::sha512); }

Result<std::string> blake3_512_hex_of_file(const std::string& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  Blake3Hasher hasher;
  auto count = copy_into(*fd, [&](const unsigned char* p, std::size_t n) { hasher.update(p, n); });
  if (!count) return std::unexpected(count.error());
  auto length = file_length(*fd);
  if (!length) return std::unexpected(length.error());
  if (*length != *count) return fail("failed");
  return hasher.hex();
}

Result<UploadDigests> upload_digests_of_file(const std::string& path, const Cancel* cancel) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  auto length = file_length(*fd);
  if (!length) return std::unexpected(length.error());
  Sha sha = content_id_hasher(*length);
  Blake3Hasher blake3;
  auto to_sha = [&](const unsigned char* p, std::size_t n) { sha.update(p, n); };
  auto to_blake3 = [&](const unsigned char* p, std::size_t n) { blake3.update(p, n); };
  // A thread pays for itself only over a few blocks.
  auto count = *length >= 4 * kBlock ? copy_into_both(*fd, to_blake3, to_sha, cancel)
                                     : copy_into(
                                           *fd,
                                           [&](const unsigned char* p, std::size_t n) {
                                             to_sha(p, n);
                                             to_blake3(p, n);
                                           },
                                           cancel);
  if (!count) return std::unexpected(count.error());
  if (*count != *length) return fail("failed to read all file's bytes");
  auto after = file_length(*fd);
  if (!after) return std::unexpected(after.error());
  if (*after != *count) return fail("failed");
  auto id = content_id_text(sha, *length);
  if (!id) return std::unexpected(id.error());
  return UploadDigests{std::move(*id), blake3.hex()};
}

Result<std::string> hash_file(const std::string& path, std::string_view method) {
  FileMeta meta;
  if (meta_path(path, meta) != 0) return fail(path + " doesn't exist");
  if (meta.kind != FileKind::file) return fail(path + " -- is not a file");
  if (method == "sha256") return sha256_hex_of_file(path);
  if (method == "sha512") return sha512_hex_of_file(path);
  if (method == "sha1") return sha1_hex_of_file(path);
  if (method == "hash") return content_id_of_file(path);
  return fail("unknown hash method");
}

}  // namespace rir
