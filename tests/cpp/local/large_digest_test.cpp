// A file large enough for its digest to be read in pieces at their offsets,
// on several threads, has the digest of one read from start to end.
#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "local/digest.hpp"
#include "local/temp_dir.hpp"
#include "protocol/hex_digest.hpp"

namespace rir {
namespace {

TEST(LargeDigest, PiecesReadAtTheirOffsetsJoinToTheDigestOfOneRead) {
  testing::TempDir t;
  const std::string path = t / "large.bin";
  Blake3Hasher expected;
  {
    std::ofstream out(path, std::ios::binary);
    std::string piece(std::size_t{1} << 20, '\0');
    std::uint32_t x = 1;
    for (int i = 0; i < 21; ++i) {
      for (auto& c : piece) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      expected.update(piece.data(), piece.size());
    }
    out.write("tail", 4);
    expected.update("tail", 4);
  }
  EXPECT_EQ(blake3_512_hex_of_file(path).value(), expected.hex());
}

}  // namespace
}  // namespace rir
