/*
 * Trims, splits and normalizes UTF-8 text. Trimming steps through whole characters, finding each
 * one's length from its first byte and decoding it to test for white space. Trimming and splitting
 * return views into the caller's text, which must outlive them; only normalize_text makes a copy.
 */
#include "protocol/normalize.hpp"

#include <algorithm>
#include <cstdint>

namespace rir {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the UTF-8 sequence that starts with `lead`; stray bytes count as one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// The bytes E3 80 80 give 3 << 12 = 0x3000, a white space. A stray byte, or a lead cut short to
// length 1 by the end of the text, becomes 0xFFFD, which is not white space and so is kept.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t len) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  switch (len) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0) < 0x80 ? b(0) : 0xFFFD;
  }
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  // Walk forward over leading white space.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = std::min(sequence_length(static_cast<unsigned char>(text[begin])), text.size() - begin);
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  // Walk forward over the rest, remembering where the last non-white character ends.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    std::size_t len = std::min(sequence_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
    if (!is_white_space(decode_at(text, pos, len))) end = pos + len;
    pos += len;
  }
  return text.substr(begin, end - begin);
}

// Splitting "a,b," at "," gives "a", "b" and an empty last part.
std::vector<std::string_view> split_all(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + sep.size());
  }
}

std::string normalize_text(std::string_view text) {
  std::string out(trim_white_space(text));
  // Replacing byte by byte suits UTF-8, where the bytes of longer sequences are all 0x80 or above
  // and cannot equal a backslash.
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace rir
