// UTF-8 checks for texts that come from the operating system.
#pragma once

#include <string>
#include <string_view>

namespace rir {

bool is_valid_utf8(std::string_view bytes);

// Every ill-formed sequence (each maximal subpart) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace rir
