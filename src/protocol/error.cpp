#include "protocol/error.hpp"

#include <cstdio>
#include <cstring>

namespace rir {

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Unsigned, so that bytes from 0x80 up pass through unchanged instead of comparing as negative
  // and being escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string os_error_text(int errnum) {
  char buf[256];
#ifdef _WIN32
  if (strerror_s(buf, sizeof buf, errnum) != 0) return "os error " + std::to_string(errnum);
  return buf;
#else
  // GNU strerror_r returns the text, which may or may not live in buf.
  return strerror_r(errnum, buf, sizeof buf);
#endif
}

std::string YxError::debug() const { return "YxError { detail: " + debug_quote(detail) + " }"; }

}  // namespace rir
