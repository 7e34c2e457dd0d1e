// The envelope reader over any text. What it accepts must be JSON and survive
// being written and read again; what it refuses must be told with its
// position, and a syntax failure must be one in RapidJSON's eyes too.
#include <cstdint>

#include "fuzz_support.hpp"
#include "protocol/message.hpp"
#include "protocol/network.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rir;
  std::string_view text = fuzz::as_text(data, size);
  auto msg = parse_yx_msg(text);
  fuzz::check_syntax_verdict(text, msg);
  if (!msg) {
    fuzz::check(fuzz::has_json_position(msg.error()), "failure without its position", msg.error());
    return 0;
  }
  fuzz::check(validate_utf8(msg->detail).has_value(), "detail is not UTF-8");
  auto again = parse_yx_msg(encode_yx_msg(msg->mf, msg->detail));
  fuzz::check(again.has_value(), "a written envelope does not read back", fuzz::error_of(again));
  fuzz::check(*again == *msg, "a written envelope reads back different");
  return 0;
}
