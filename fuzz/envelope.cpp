// The envelope reader over any text. What it accepts must survive being
// written and read again; what it refuses must be told with its position.
#include <cstdint>

#include "fuzz_support.hpp"
#include "protocol/message.hpp"
#include "protocol/network.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rir;
  auto msg = parse_yx_msg(fuzz::as_text(data, size));
  if (!msg) {
    fuzz::check(fuzz::has_json_position(msg.error()), "failure without its position", msg.error());
    return 0;
  }
  fuzz::check(validate_utf8(msg->detail).has_value(), "detail is not UTF-8");
  auto again = parse_yx_msg(encode_yx_msg(msg->mf, msg->detail));
  fuzz::check(again.has_value(), "a written envelope does not read back", again ? "" : again.error());
  fuzz::check(*again == *msg, "a written envelope reads back different");
  return 0;
}
