// Compact JSON writing: no blanks; inside strings only the double quote, the
// backslash and U+0000..U+001F are escaped (lowercase \u00xx); '/', U+007F and
// everything beyond ASCII go out as their UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

namespace rir {

void append_json_string(std::string& out, std::string_view text);

inline std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace rir
