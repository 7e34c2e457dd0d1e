#include "local/utf8.hpp"

namespace rir {
namespace {

// Length of the well-formed sequence at `pos`, or 0 with `bad` set to the length
// of the maximal subpart to replace.
std::size_t well_formed_length(std::string_view s, std::size_t pos, std::size_t& bad) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  unsigned char b0 = at(0);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (pos + i >= s.size()) {
      bad = i;
      return 0;
    }
    unsigned char b = at(i);
    bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      bad = i;
      return 0;
    }
  }
  return len;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0, bad = 0; pos < bytes.size();) {
    if (std::size_t len = well_formed_length(bytes, pos, bad); len > 0) {
      out.append(bytes.substr(pos, len));
      pos += len;
    } else {
      out += "\xEF\xBF\xBD";
      pos += bad;
    }
  }
  return out;
}

}  // namespace rir
