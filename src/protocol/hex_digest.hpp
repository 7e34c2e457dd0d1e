// Lowercase hexadecimal texts, and BLAKE3 read out as 64 bytes (128 digits):
// the digest form of frames and of file digests alike.
#pragma once

#include <blake3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rir {

std::string hex_lower(const unsigned char* bytes, std::size_t size);

class Blake3Hasher {
 public:
  Blake3Hasher() { blake3_hasher_init(&h_); }
  void update(const void* data, std::size_t n) { blake3_hasher_update(&h_, data, n); }
  // Unkeyed, 64 bytes of extended output; the hasher may go on being fed.
  std::string hex() const;

 private:
  friend class Blake3Subtrees;
  blake3_hasher h_;
};

// BLAKE3 is a tree over 1024-byte chunks: whole subtrees of one input can be
// hashed apart, on several threads, and joined in order.
inline constexpr std::size_t kBlake3ChunkSize = 1024;
using Blake3Value = std::array<unsigned char, 32>;

// The chaining value of a whole subtree: `n` bytes, a power of two of at least
// two chunks, that start at chunk `first_chunk`, a multiple of n's chunks.
Blake3Value blake3_subtree_value(const void* data, std::size_t n, std::uint64_t first_chunk);

// The leading subtrees of an input, each of the same `chunks` (a power of two
// of at least two), joined in order as they come.
class Blake3Subtrees {
 public:
  explicit Blake3Subtrees(std::uint64_t chunks) : chunks_(chunks) {}
  void push(Blake3Value value);
  // A hasher that goes on after the subtrees pushed; it must take at least
  // one more byte before hex(), as the last subtree is never the root.
  Blake3Hasher rest() const;

 private:
  std::uint64_t chunks_;
  std::uint64_t count_ = 0;
  std::vector<Blake3Value> stack_;  // one whole subtree per bit of count_
};

// The 128-digit BLAKE3 text of `bytes`.
std::string blake3_hex(std::string_view bytes);

}  // namespace rir
