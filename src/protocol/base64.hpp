// Standard Base64 (RFC 4648 alphabet, with padding).
#pragma once

#include <string>
#include <string_view>

#include "protocol/error.hpp"

namespace rir {

std::string encode_base64(std::string_view bytes);

// Strict: padding required, no white space, unused trailing bits zero, so each
// byte string has exactly one accepted text.
Result<std::string> decode_base64(std::string_view text);

}  // namespace rir
