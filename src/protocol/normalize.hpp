#pragma once

#include <string>
#include <string_view>

namespace rir {

// Trims the Unicode White_Space characters from both ends, then turns every
// backslash into a slash. Nothing else changes.
std::string normalize_text(std::string_view text);

}  // namespace rir
