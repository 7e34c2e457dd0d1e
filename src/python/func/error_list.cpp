#include "python/func/error_list.hpp"

namespace rir::py {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::vector<std::string>> read_error_list(std::string_view text) {
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && is_blank(text[i])) ++i;
  };
  auto at = [&](char c) { return i < text.size() && text[i] == c; };

  skip_blanks();
  if (!at('[')) return std::nullopt;
  ++i;
  skip_blanks();
  std::vector<std::string> lines;
  if (at(']')) {
    ++i;
  } else {
    for (;;) {
      if (!at('"')) return std::nullopt;
      const std::size_t start = ++i;
      // A string is taken as written: an escape, or a raw control character
      // (which no JSON string holds), refuses the whole text.
      while (i < text.size() && text[i] != '"') {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c < 0x20) return std::nullopt;
        ++i;
      }
      if (i == text.size()) return std::nullopt;
      lines.emplace_back(text.substr(start, i - start));
      ++i;
      skip_blanks();
      if (at(']')) {
        ++i;
        break;
      }
      if (!at(',')) return std::nullopt;
      ++i;
      skip_blanks();
    }
  }
  skip_blanks();
  if (i != text.size()) return std::nullopt;
  return lines;
}

}  // namespace rir::py
