// The UTF-8 checks over any bytes: the strict check of received texts, the
// lossy conversion of the system's texts and the JSON reader's string check
// must agree with each other and with a decoder that works on code points.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "local/utf8.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/network.hpp"

namespace {

// Decodes each sequence to its code point and checks the value: no overlong
// forms, no surrogates, nothing above U+10FFFF.
bool well_formed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || s.size() - i < len) return false;
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 0x2) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rir;
  std::string_view bytes = fuzz::as_text(data, size);
  const bool valid = validate_utf8(bytes).has_value();
  fuzz::check(valid == well_formed(bytes), "the strict check disagrees with code-point decoding");

  std::string lossy = utf8_lossy(bytes);
  fuzz::check(validate_utf8(lossy).has_value(), "the lossy conversion gives ill-formed text");
  fuzz::check((lossy == bytes) == valid, "the lossy conversion changes well-formed text or keeps ill-formed");

  // As a JSON string, where nothing else needs escaping.
  if (bytes.find_first_of(std::string_view("\"\\\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                                           "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f",
                                           34)) == std::string_view::npos) {
    auto text = read_json<std::string>("\"" + std::string(bytes) + "\"");
    fuzz::check(text.has_value() == valid, "the JSON reader's check disagrees with the strict check");
    if (text) fuzz::check(*text == bytes, "the JSON reader changes a plain string");
  }
  return 0;
}
