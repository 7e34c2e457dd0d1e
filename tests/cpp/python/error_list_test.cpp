/*
 * Runs read_error_list over a table of texts and compares each result with the expected lines. A
 * text is either read whole, as a JSON array of strings without escapes, or refused with nullopt;
 * no partial list comes back.
 */
#include "python/func/error_list.hpp"

#include <gtest/gtest.h>

namespace rir::py {
namespace {

using Lines = std::vector<std::string>;

TEST(ErrorList, ReadsOnlyAWholeArrayOfPlainStrings) {
  // An empty list and nullopt differ: "[]" is a valid array with no lines, while "" is refused.
  struct Case {
    std::string text;
    std::optional<Lines> lines;
  } cases[] = {
      {R"(["a","b"])", Lines{"a", "b"}},
      {"[]", Lines{}},
      {" \t\r\n[ \n\"x y\" ,\t\"\" ]\r\n ", Lines{"x y", ""}},
      {R"(["é/ü 🚀", "[not, nested]"])", Lines{"é/ü 🚀", "[not, nested]"}},
      {R"(["a\"b"])", std::nullopt},  // escapes refuse the whole text
      {R"(["a\nb"])", std::nullopt},
      {R"(["ok","a\\b"])", std::nullopt},
      {"[\"raw\nline\"]", std::nullopt},  // a raw control character is no JSON
      {R"(["a",1])", std::nullopt},
      {R"([null])", std::nullopt},
      {R"([["a"]])", std::nullopt},
      {R"(["a",])", std::nullopt},
      {R"(["a" "b"])", std::nullopt},
      {R"(["a")", std::nullopt},
      {R"(["a)", std::nullopt},
      {R"(["a"] x)", std::nullopt},  // only white space may follow
      {"[\"a\"]\v", std::nullopt},
      {"\f[]", std::nullopt},
      {R"({"a":"b"})", std::nullopt},
      {"some plain sentence", std::nullopt},
      {"", std::nullopt},
      {"[", std::nullopt},
  };
  // Comparing optionals checks both acceptance and content; the streamed text names the failing
  // case.
  for (const auto& c : cases) EXPECT_EQ(read_error_list(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace rir::py
