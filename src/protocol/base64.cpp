/*
 * Converts between bytes and padded Base64 text by shifting bits through a 32-bit accumulator. The
 * encoder turns each group of up to three bytes into four symbols; the decoder looks symbols up in
 * a table built from the same alphabet and emits a byte once eight bits are waiting. Bad input
 * yields an error text naming the length or the offset.
 */
#include "protocol/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace rir {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> make_base64_table() {
  std::array<signed char, 256> t{};
  // -1 marks bytes outside the alphabet, '=' included, so the decoder catches misplaced padding
  // too.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return t;
}
constexpr auto kBase64 = make_base64_table();

std::string byte_text(unsigned char c) {
  char buf[32];
  if (c >= 0x21 && c < 0x7f)
    std::snprintf(buf, sizeof buf, "'%c' (0x%02x)", c, c);
  else
    std::snprintf(buf, sizeof buf, "0x%02x", c);
  return buf;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t acc = 0;
    for (std::size_t k = 0; k < 3; ++k)
      acc = (acc << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // n bytes give n + 1 symbols: "M" (0x4D) becomes "TQ==".
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(acc >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0)
    return fail("invalid base64 length " + std::to_string(text.size()) + ": not a multiple of 4");
  std::size_t pad = 0;
  // A nonempty text has at least four characters here, so size - 2 is in range.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_end = text.size() - pad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    int v = kBase64[c];
    if (v < 0) {
      if (c == '=') return fail("invalid base64 padding at offset " + std::to_string(i));
      return fail("invalid base64 byte " + byte_text(c) + " at offset " + std::to_string(i));
    }
    // Old high bits may fall off the top; at most the low 12 are still needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The unused low bits of the last symbol must be zero, so each byte string
  // has exactly one encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return fail("invalid base64 trailing bits at offset " + std::to_string(data_end - 1));
  return out;
}

}  // namespace rir
