/*
 * Parses a signed decimal digit by digit, building an unsigned magnitude that is checked before
 * each step and given its sign last.
 */
#include "protocol/reply_payload.hpp"

#include <limits>

namespace rir {

Result<std::int64_t> parse_decimal_i64(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  bool negative = text[0] == '-';
  std::size_t p = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (p == text.size()) return fail("invalid digit found in string");
  // Accumulate the magnitude; -2^63 has one more than 2^63-1.
  const std::uint64_t limit = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  for (; p < text.size(); ++p) {
    char c = text[p];
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    auto digit = static_cast<std::uint64_t>(c - '0');
    // The test is rearranged so that it cannot overflow itself: for positive numbers a magnitude
    // of 922337203685477580 accepts the digit 7 and refuses 8.
    if (magnitude > (limit - digit) / 10)
      return fail(negative ? "number too small to fit in target type" : "number too large to fit in target type");
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // 2^63 has no positive int64 form, so the minimum is returned directly instead of by negation.
  return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

}  // namespace rir
