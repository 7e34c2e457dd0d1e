#include "protocol/hex_digest.hpp"

#include <array>
#include <cstdint>
#include <cstring>

// From the library's own sources, which the build compiles with it: one
// compression with the processor's best code.
extern "C" void blake3_compress_in_place(std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                                         std::uint64_t counter, std::uint8_t flags);

namespace rir {

namespace {

constexpr std::uint8_t kParentFlag = 1 << 2;

// The chaining value of a parent node: its children's values back to back.
Blake3Value parent_value(const std::uint32_t key[8], const unsigned char* children) {
  std::uint32_t cv[8];
  std::memcpy(cv, key, sizeof cv);
  blake3_compress_in_place(cv, children, 64, 0, kParentFlag);
  Blake3Value out;
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<unsigned char>(cv[i] >> (8 * b));
  return out;
}

}  // namespace

Blake3Value blake3_subtree_value(const void* data, std::size_t n, std::uint64_t first_chunk) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  h.chunk.chunk_counter = first_chunk;
  blake3_hasher_update(&h, data, n);
  // A whole subtree leaves the values of its two halves, in order, and
  // nothing in the chunk.
  return parent_value(h.key, h.cv_stack);
}

void Blake3Subtrees::push(Blake3Value value) {
  ++count_;
  for (std::uint64_t whole = count_; (whole & 1) == 0; whole >>= 1) {
    std::array<unsigned char, 64> children;
    std::memcpy(children.data(), stack_.back().data(), 32);
    std::memcpy(children.data() + 32, value.data(), 32);
    stack_.pop_back();
    blake3_hasher h;
    blake3_hasher_init(&h);
    value = parent_value(h.key, children.data());
  }
  stack_.push_back(value);
}

Blake3Hasher Blake3Subtrees::rest() const {
  // The state the library keeps after an input of whole subtrees: a value per
  // bit of the chunk count, largest first, and an empty chunk after them.
  Blake3Hasher out;
  blake3_hasher& h = out.h_;
  h.chunk.chunk_counter = count_ * chunks_;
  for (std::size_t i = 0; i < stack_.size(); ++i) std::memcpy(h.cv_stack + 32 * i, stack_[i].data(), 32);
  h.cv_stack_len = static_cast<std::uint8_t>(stack_.size());
  return out;
}

std::string hex_lower(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(size * 2, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  return text;
}

std::string Blake3Hasher::hex() const {
  // The size requested here sets the digest length; finalizing leaves h_ unchanged, so hex() can
  // be const and repeated.
  std::array<std::uint8_t, 64> out;
  blake3_hasher_finalize(&h_, out.data(), out.size());
  return hex_lower(out.data(), out.size());
}

std::string blake3_hex(std::string_view bytes) {
  Blake3Hasher h;
  h.update(bytes.data(), bytes.size());
  return h.hex();
}

}  // namespace rir
