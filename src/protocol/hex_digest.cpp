/*
 * Turns bytes into lowercase hex, high digit first, and reads BLAKE3 digests out in that form.
 */
#include "protocol/hex_digest.hpp"

#include <array>
#include <cstdint>

namespace rir {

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
