// Digests of local files, as lowercase hexadecimal texts. Files stream through
// a fixed buffer; none is held in memory.
#pragma once

#include <atomic>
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

// The content id and the BLAKE3 text of what an upload sends.
struct UploadDigests {
  std::string content_id;
  std::string blake3;
  bool operator==(const UploadDigests&) const = default;
};

// Set by whoever no longer wants a digest that a helper thread computes; the
// read then ends at its next block with kCancelledText.
using Cancel = std::atomic<bool>;
inline constexpr const char* kCancelledText = "cancelled";

// Both digests from one read of the file, fed from the same buffer, so that a
// file rewritten meanwhile cannot give an id of one version and a digest of
// another. The length is taken from the open file before the read; a count
// that disagrees with it fails as the content id does, one that disagrees
// with the length after the read as BLAKE3 does.
Result<UploadDigests> upload_digests_of_file(const std::string& path, const Cancel* cancel = nullptr);

}  // namespace rir
