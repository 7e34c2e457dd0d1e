// The strict Base64 decoder over any text, and the encoder over any bytes.
// Strict means each byte string has exactly one accepted text: whatever
// decodes must encode back to the same text, and every encoding must decode.
#include <cstdint>

#include "fuzz_support.hpp"
#include "protocol/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rir;
  std::string_view input = fuzz::as_text(data, size);
  if (auto decoded = decode_base64(input))
    fuzz::check(encode_base64(*decoded) == input, "an accepted text is not the encoding of its bytes");
  auto back = decode_base64(encode_base64(input));
  fuzz::check(back.has_value(), "an encoding is refused", fuzz::error_of(back));
  fuzz::check(*back == input, "an encoding decodes to other bytes");
  return 0;
}
