/*
 * Implements the root normaliser and the integer formatter that the header's templates call.
 */
#include "protocol/request.hpp"

#include <charconv>

namespace rir {

std::string normalize_root(std::string_view root) {
  std::string out = normalize_text(root);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

namespace record_detail {

void append_int(std::string& out, std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 24 bytes hold every int64
  // to_chars writes no terminating zero, so the end pointer bounds the text.
  out.append(buf, end);
}

}  // namespace record_detail
}  // namespace rir
