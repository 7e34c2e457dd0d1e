/*
 * Checks text clean-up and splitting, comparing whole results so that nothing extra is trimmed,
 * merged or dropped.
 */
#include "protocol/normalize.hpp"

#include <gtest/gtest.h>

// Only the ends are trimmed; inner double spaces and doubled slashes survive.
TEST(NormalizeText, TrimsWhiteSpaceAndTurnsBackslashes) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"  C:\\work\\a.txt\t", "C:/work/a.txt"},
      {"\u3000abc\u00a0", "abc"},
      {"\ufeffabc", "\ufeffabc"},                       // byte-order mark is not white space
      {"\u200babc\u180e", "\u200babc\u180e"},           // nor are zero-width space and U+180E
      {"\\\\server\\share\\", "//server/share/"},       // trailing slash stays
      {" \t\n\v\f\r\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f", ""},
      {"a  b", "a  b"},
      {"", ""},
      {" a\\b ", "a/b"},
  };
  for (auto& c : cases) EXPECT_EQ(rir::normalize_text(c.in), c.out) << c.in;
}

// Trimming alone leaves backslashes as they are. Splitting gives one part more than there are
// separators, so a trailing separator ends in an empty part and empty input gives one empty part.
TEST(NormalizeText, TrimKeepsBackslashesAndSplitKeepsEmptyParts) {
  EXPECT_EQ(rir::trim_white_space("\u3000 a\\b \u00a0"), "a\\b");
  using V = std::vector<std::string_view>;
  EXPECT_EQ(rir::split_all("a-->b-->", "-->"), (V{"a", "b", ""}));
  EXPECT_EQ(rir::split_all("//p", "/"), (V{"", "", "p"}));
  EXPECT_EQ(rir::split_all("", "/"), (V{""}));
}
