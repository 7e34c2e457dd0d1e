// Lowercase hexadecimal texts, and BLAKE3 read out as 64 bytes (128 digits):
// the digest form of frames and of file digests alike.
#pragma once

#include <blake3.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace rir {

std::string hex_lower(const unsigned char* bytes, std::size_t size);

class Blake3Hasher {
 public:
  Blake3Hasher() { blake3_hasher_init(&h_); }
  void update(const void* data, std::size_t n) { blake3_hasher_update(&h_, data, n); }
  // Unkeyed, 64 bytes of extended output; the hasher may go on being fed.
  std::string hex() const;

 private:
  blake3_hasher h_;
};

// The 128-digit BLAKE3 text of `bytes`.
std::string blake3_hex(std::string_view bytes);

}  // namespace rir
