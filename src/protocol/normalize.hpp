#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rir {

// The text without the Unicode White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// Splits at every occurrence of `sep` (empty parts kept; one part when absent).
std::vector<std::string_view> split_all(std::string_view text, std::string_view sep);

// Trims the Unicode White_Space characters from both ends, then turns every
// backslash into a slash. Nothing else changes.
std::string normalize_text(std::string_view text);

}  // namespace rir
