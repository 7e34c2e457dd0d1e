#include "local/digest.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "local/platform/sha.hpp"
#include "protocol/file_io.hpp"
#include "protocol/hex_digest.hpp"
#include "protocol/interrupt.hpp"

namespace rir {
namespace {

// A file streams through a fixed buffer; one this size reads most files in
// one call, where every call beyond that costs more than the hashing it feeds.
constexpr std::size_t kPiece = std::size_t{64} << 10;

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

// BLAKE3 of a large file on several threads: its leading whole subtrees, each
// read with a read of its own at its offset, are hashed apart and joined in
// order; the rest is read on as usual. A round of subtrees at a time keeps
// their values few.
constexpr std::size_t kSubtree = std::size_t{1} << 18;
constexpr std::uint64_t kSpreadFrom = std::uint64_t{16} << 20;
constexpr std::uint64_t kRound = 256;
constexpr unsigned kMaxSpreadThreads = 8;

struct Spread {
  Blake3Hasher rest;    // goes on after the subtrees
  std::uint64_t count;  // the bytes they hold
};

// Reads all of [at, at + size) unless the file ends first; the count read.
Result<std::size_t> read_at(const UniqueFd& fd, unsigned char* buf, std::size_t size, std::uint64_t at) {
  std::size_t got = 0;
  while (got < size) {
    const std::int64_t n = read_fd_at(fd.get(), buf + got, size - got, at + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// None when the file is shorter than it was (it is then read again from the
// start, one way) or a helper could not work.
Result<std::optional<Spread>> subtrees_spread(const UniqueFd& fd, std::uint64_t length) {
  // At least one byte is left for the rest, so the last subtree is never the root.
  const std::uint64_t whole = (length - 1) / kSubtree;
  Blake3Subtrees joined(kSubtree / kBlake3ChunkSize);
  std::vector<Blake3Value> values(std::min(whole, kRound));
  std::vector<unsigned char> own(kSubtree);
  for (std::uint64_t begin = 0; begin < whole; begin += kRound) {
    const std::uint64_t end = std::min(whole, begin + kRound);
    std::atomic<std::uint64_t> next{begin};
    std::atomic<bool> stop{false}, short_read{false};
    std::mutex mutex;
    std::optional<std::string> error;  // the first read failure
    // Nothing thrown leaves a helper; one that fails leaves the whole to one way.
    auto work = [&](unsigned char* buf, bool caller) noexcept {
      try {
        for (std::uint64_t i; !stop.load(std::memory_order_relaxed) && (i = next++) < end;) {
          if (caller && interrupted()) {
            std::lock_guard lock(mutex);
            if (!error) error = kInterruptedText;
            stop = true;
            return;
          }
          auto got = read_at(fd, buf, kSubtree, i * kSubtree);
          if (!got || *got < kSubtree) {
            std::lock_guard lock(mutex);
            if (!got && !error) error = std::move(got.error());
            if (got) short_read = true;
            stop = true;
            return;
          }
          values[i - begin] = blake3_subtree_value(buf, kSubtree, i * (kSubtree / kBlake3ChunkSize));
        }
      } catch (...) {
        short_read = true;
        stop = true;
      }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1, n = capped_threads(kMaxSpreadThreads, end - begin); t < n; ++t) {
      try {
        helpers.push_back(start_thread([&] {
          std::unique_ptr<unsigned char[]> buf;
          try {
            buf = std::make_unique_for_overwrite<unsigned char[]>(kSubtree);
          } catch (...) {
            return;  // the others take its share
          }
          work(buf.get(), false);
        }));
      } catch (...) {
        break;
      }
    }
    work(own.data(), true);
    for (auto& h : helpers) h.join();
    if (error) return fail(std::move(*error));
    if (short_read) return std::nullopt;
    for (std::uint64_t i = begin; i < end; ++i) joined.push(values[i - begin]);
  }
  return Spread{joined.rest(), whole * kSubtree};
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
  auto before = file_length(*fd);
  if (!before) return std::unexpected(before.error());
  Blake3Hasher hasher;
  std::uint64_t count = 0;
  if (*before >= kSpreadFrom) {
    auto spread = subtrees_spread(*fd, *before);
    if (!spread) return std::unexpected(spread.error());
    // On from the subtrees, or from the start when they were left: reads at
    // an offset may have moved the position.
    const std::uint64_t from = *spread ? (*spread)->count : 0;
    if (seek_fd(fd->get(), from) != 0) return fail(os_error_text(errno));
    if (*spread) {
      hasher = (*spread)->rest;
      count = from;
    }
  }
  auto feed = [&](const unsigned char* p, std::size_t n) { hasher.update(p, n); };
  auto rest = copy_into(*fd, feed);
  if (!rest) return std::unexpected(rest.error());
  if (count > 0 && *rest == 0) {
    // Shorter than the subtrees now: one way from the start.
    if (seek_fd(fd->get(), 0) != 0) return fail(os_error_text(errno));
    hasher = Blake3Hasher();
    count = 0;
    rest = copy_into(*fd, feed);
    if (!rest) return std::unexpected(rest.error());
  }
  count += *rest;
  auto length = file_length(*fd);
  if (!length) return std::unexpected(length.error());
  if (*length != count) return fail("failed");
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
