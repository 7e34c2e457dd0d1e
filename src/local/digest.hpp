// Digests of local files, as lowercase hexadecimal texts. Files stream through
// a fixed buffer; none is held in memory.
#pragma once

#include <string>
#include <string_view>

#include "protocol/error.hpp"

namespace rir {

// By method name: "sha1", "sha256", "sha512" or "hash" (the content id).
Result<std::string> hash_file(const std::string& path, std::string_view method);

// SHA-512 of "xq ", the size in decimal, a NUL byte and the content, followed by
// the size in hexadecimal.
Result<std::string> content_id_of_file(const std::string& path);
Result<std::string> sha1_hex_of_file(const std::string& path);
Result<std::string> sha256_hex_of_file(const std::string& path);
Result<std::string> sha512_hex_of_file(const std::string& path);
// Unkeyed BLAKE3 read out as 64 bytes.
Result<std::string> blake3_512_hex_of_file(const std::string& path);

}  // namespace rir
