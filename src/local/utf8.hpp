// Texts from the operating system that may not be UTF-8 (the check itself is
// validate_utf8 of the protocol layer).
#pragma once

#include <string>
#include <string_view>

namespace rir {

// Every ill-formed sequence (each maximal subpart) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace rir
