#include "protocol/json_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace rir {
namespace {

// Two fields, both required.
struct Entry {
  std::string path;
  bool flag = false;
  static constexpr std::string_view json_name = "Entry";
  // The order of this tuple is the order of elements in the array form, so ["a",true] sets path
  // and then flag. It also shows in failures: an empty object lacks both fields, and path is the
  // one named.
  static constexpr auto fields() {
    return std::tuple{json_field("path", &Entry::path), json_field("flag", &Entry::flag)};
  }
  bool operator==(const Entry&) const = default;
};

// Required and optional fields of every kind, and records inside.
struct Mixed {
  std::int64_t id = 0;
  std::optional<std::string> note;
  std::vector<Entry> entries;
  std::optional<Entry> extra;
  // The outer optional makes the field optional; the inner one belongs to its value. Null and a
  // missing key both leave the outer one empty, so the two cannot be told apart after reading,
  // while 5 fills both layers.
  std::optional<std::optional<std::uint64_t>> size;
  static constexpr std::string_view json_name = "Mixed";
  static constexpr auto fields() {
    return std::tuple{json_field("id", &Mixed::id), json_field("note", &Mixed::note),
                      json_field("entries", &Mixed::entries), json_field("extra", &Mixed::extra),
                      json_field("size", &Mixed::size)};
  }
  bool operator==(const Mixed&) const = default;
};

// Nests without bound, to reach the nesting limit.
struct Tree {
  // std::vector may be declared while its element type is still incomplete, which lets Tree
  // contain itself. The optional lets {} end the chain. Each further Tree costs two levels of
  // nesting, one for the object and one for the array.
  std::optional<std::vector<Tree>> n;
  static constexpr std::string_view json_name = "Tree";
  static constexpr auto fields() { return std::tuple{json_field("n", &Tree::n)}; }
};

std::string repeat(std::string_view s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// Success gives an empty string, so a row that expects a failure text still fails when the read
// unexpectedly succeeds.
template <class T>
std::string error_text(const Result<T>& r) {
  return r ? "" : r.error();
}

// Success gives a sentence that matches no expected failure, so an unwanted success is readable in
// the test output.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read_json<T>(text);
  return r ? "read without failure" : r.error();
}

TEST(JsonReader, FieldTableDecidesRequired) {
  // Checked at compile time. Indexes follow the tuple in Mixed: 0 is id, 1 is note and 4 is size,
  // whose double optional must still count as not required.
  static_assert(std::get<0>(Mixed::fields()).required);
  static_assert(!std::get<1>(Mixed::fields()).required);
  static_assert(!std::get<4>(Mixed::fields()).required);
  static_assert(JsonRecord<Entry> && !JsonRecord<std::string>);
}

TEST(JsonReader, ReadsObjectAndArrayForms) {
  const Entry a{"a", true}, b{"b/\"q\"", false};
  struct Case {
    const char* text;
    std::vector<Entry> want;
  } cases[] = {
      {"[]", {}},
      {" \t\r\n[]\n", {}},
      {R"([{"path":"a","flag":true}])", {a}},
      {R"([{"flag":true,"path":"a"}])", {a}},
      {R"([["a",true]])", {a}},
      {R"([{"path":"a","flag":true},["b/\"q\"",false]])", {a, b}},
      {R"([{"p\u0061th":"a","flag":true}])", {a}},
      // Undeclared keys, at any depth, repeated, holding anything well-formed.
      {R"([{"x":1,"path":"a","x":{"y":[1,2,{"z":null}]},"flag":true,"x":"\ud800"}])", {a}},
      {R"([{"path":"a","flag":true,"big":1e999999,"neg":-0,"s":"\u0000\/"}])", {a}},
      {R"([{"path":"a","flag":true,"PATH":"b"}])", {a}},
  };
  for (const auto& c : cases) {
    auto r = read_list<Entry>(c.text);
    ASSERT_TRUE(r) << c.text << " -> " << r.error();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(JsonReader, OptionalsAreNullOrMissing) {
  // Only id and entries are not optional, so this is the shortest object that reads.
  auto minimal = read_record<Mixed>(R"({"id":7,"entries":[]})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(*minimal, (Mixed{7, std::nullopt, {}, std::nullopt, std::nullopt}));

  // The array form has no keys, so null holds the place of each absent field. Both texts must give
  // the same record as the minimal one.
  for (const char* text : {R"({"id":7,"entries":[],"note":null,"extra":null,"size":null})",
                           "[7,null,[],null,null]"}) {
    auto r = read_record<Mixed>(text);
    ASSERT_TRUE(r) << text << " -> " << r.error();
    EXPECT_EQ(*r, *minimal) << text;
  }

  // The keys are out of declaration order, and extra uses the array form inside an object, so
  // neither choice binds the rest of the text.
  auto full = read_record<Mixed>(R"({"size":5,"extra":["e",false],"entries":[{"flag":true,"path":"p"}],)"
                                 R"("note":"n","id":-1})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (Mixed{-1, "n", {{"p", true}}, Entry{"e", false}, std::optional<std::uint64_t>{5}}));
}

// A value of the wrong kind is placed at its last character, but a list or object at its opening
// bracket, since its content does not matter by then: null fails at column 4, {"path":"a"} at
// column 1. A missing field, a short array and a trailing comma are placed at the closing bracket,
// where they become certain.
TEST(JsonReader, FailuresNameWhatWentWrong) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      // Whole text.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {R"({"path":"a"})", "invalid type: map, expected a sequence at line 1 column 1"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[]\n\n  ]", "trailing characters at line 3 column 3"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {R"([ ["a",true] , ])", "trailing comma at line 1 column 16"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"/*c*/[]", "expected value at line 1 column 1"},
      {"['a']", "expected value at line 1 column 2"},
      {"[NaN]", "expected value at line 1 column 2"},
      // Records.
      {R"(["1"])", "invalid type: string \"1\", expected struct Entry at line 1 column 4"},
      {R"([["a"]])", "invalid length 1, expected struct Entry with 2 elements at line 1 column 6"},
      {R"([[]])", "invalid length 0, expected struct Entry with 2 elements at line 1 column 3"},
      {R"([["a",true,1]])", "trailing characters at line 1 column 12"},
      {R"([["a",true,[]]])", "trailing characters at line 1 column 12"},
      {R"([["a",true,]])", "trailing comma at line 1 column 12"},
      {R"([{"path":"a","flag":true,}])", "trailing comma at line 1 column 26"},
      {R"([{"path":"a"}])", "missing field \"flag\" at line 1 column 13"},
      {R"([{}])", "missing field \"path\" at line 1 column 3"},
      {R"([{"PATH":"a","flag":true}])", "missing field \"path\" at line 1 column 25"},
      // Raised at the second key, before its value (which is not even valid).
      {R"([{"path":"a","path":"a")", "duplicate field \"path\" at line 1 column 19"},
      {R"([{"path":"a","pat\u0068":x)", "duplicate field \"path\" at line 1 column 24"},
      {R"([{"path":"a","flag":1}])", "invalid type: integer 1, expected a boolean at line 1 column 21"},
      {R"([{"path":"a","flag":"true"}])", "invalid type: string \"true\", expected a boolean at line 1 column 26"},
      {R"([{"path":null,"flag":true}])", "invalid type: null, expected a string at line 1 column 13"},
      {R"([{"path":["a"],"flag":true}])", "invalid type: sequence, expected a string at line 1 column 10"},
      // The first failure ends the read.
      {R"([{"path":1,"flag":2}])", "invalid type: integer 1, expected a string at line 1 column 10"},
      // Skipped values must still be well-formed JSON.
      {R"([{"x":[1,],"path":"a","flag":true}])", "trailing comma at line 1 column 10"},
      {R"([{"x":01}])", "invalid number at line 1 column 8"},
      {R"([{"x":"\q"}])", "invalid escape at line 1 column 8"},
      {R"([{"x":"\u12x4"}])", "invalid escape at line 1 column 8"},
      {R"([{"x":{"a" 1}}])", "expected `:` at line 1 column 12"},
      {R"([{"x":{1:1}}])", "key must be a string at line 1 column 8"},
      {R"([{"x":tru}])", "expected value at line 1 column 10"},
      {R"([{"x":[1].5}])", "expected `,` or `}` at line 1 column 10"},
      {R"([{"x")", "EOF while parsing an object at line 1 column 5"},
      {R"([{"x":)", "EOF while parsing a value at line 1 column 6"},
      {R"([{"x":[)", "EOF while parsing a list at line 1 column 7"},
      {R"([{"x":"ab)", "EOF while parsing a string at line 1 column 9"},
      {"[{\"x\":\"a\tb\"}]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"[{\"x\":\"\xC0\x80\"}]", "invalid UTF-8 in string at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<std::vector<Entry>>(c.text), c.want) << c.text;
  // A NUL byte inside the text ends nothing.
  EXPECT_EQ(error_of<std::vector<Entry>>(std::string_view("[]\0", 3)), "trailing characters at line 1 column 3");
  // The explicit length is needed because a view made from the bare literal would end at the NUL.
  // Inside a string the NUL is a control character, here the third of four bytes.
  EXPECT_EQ(error_of<std::string>(std::string_view("\"a\0\"", 4)),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3");
  // A default view has a null data pointer as well as length 0, and must behave like the empty
  // text.
  EXPECT_EQ(error_of<std::string>(std::string_view{}), "EOF while parsing a value at line 1 column 0");
}

// Whole digits up to the u64 maximum count as integers, and one that does not fit the wanted type
// is an invalid value. One more, 18446744073709551616, counts as floating point and becomes an
// invalid type. A fraction or exponent has the same effect even on whole values such as 1.0 and
// 1e3, and so does -0, as integers have no negative zero. 1E-400 shrinks to 0.0 instead of
// failing.
TEST(JsonReader, IntegerRules) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kUMax = std::numeric_limits<std::uint64_t>::max();
  // Each text is read as both types because it may fit only one: 9223372036854775808, which is 2
  // to the power 63, fails as i64 and reads as u64. An empty optional means that the failure text
  // next to it is expected.
  struct Case {
    const char* text;
    std::optional<std::int64_t> i64;  // else the i64 failure
    const char* i64_failure;
    std::optional<std::uint64_t> u64;
    const char* u64_failure;
  } cases[] = {
      {"0", 0, "", 0, ""},
      {" 42\n", 42, "", 42, ""},
      {"-1", -1, "", std::nullopt, "invalid value: integer -1, expected u64 at line 1 column 2"},
      {"9223372036854775807", kMax, "", static_cast<std::uint64_t>(kMax), ""},
      {"-9223372036854775808", kMin, "", std::nullopt,
       "invalid value: integer -9223372036854775808, expected u64 at line 1 column 20"},
      {"9223372036854775808", std::nullopt, "invalid value: integer 9223372036854775808, expected i64 at line 1 column 19",
       std::uint64_t{1} << 63, ""},
      {"18446744073709551615", std::nullopt,
       "invalid value: integer 18446744073709551615, expected i64 at line 1 column 20", kUMax, ""},
      {"18446744073709551616", std::nullopt,
       "invalid type: floating point 18446744073709551616.0, expected i64 at line 1 column 20", std::nullopt,
       "invalid type: floating point 18446744073709551616.0, expected u64 at line 1 column 20"},
      {"-0", std::nullopt, "invalid type: floating point -0.0, expected i64 at line 1 column 2", std::nullopt,
       "invalid type: floating point -0.0, expected u64 at line 1 column 2"},
      {"1.0", std::nullopt, "invalid type: floating point 1.0, expected i64 at line 1 column 3", std::nullopt,
       "invalid type: floating point 1.0, expected u64 at line 1 column 3"},
      {"1e3", std::nullopt, "invalid type: floating point 1000.0, expected i64 at line 1 column 3", std::nullopt,
       "invalid type: floating point 1000.0, expected u64 at line 1 column 3"},
      {"1E-400", std::nullopt, "invalid type: floating point 0.0, expected i64 at line 1 column 6", std::nullopt,
       "invalid type: floating point 0.0, expected u64 at line 1 column 6"},
      // Whole values that a double holds, however large the exponent or long the digits.
      {"0e400", std::nullopt, "invalid type: floating point 0.0, expected i64 at line 1 column 5", std::nullopt,
       "invalid type: floating point 0.0, expected u64 at line 1 column 5"},
      {"-0.0E999", std::nullopt, "invalid type: floating point -0.0, expected i64 at line 1 column 8", std::nullopt,
       "invalid type: floating point -0.0, expected u64 at line 1 column 8"},
      {"9e308", std::nullopt, "number out of range at line 1 column 5", std::nullopt,
       "number out of range at line 1 column 5"},
      {"1e400", std::nullopt, "number out of range at line 1 column 1", std::nullopt,
       "number out of range at line 1 column 1"},
      {"01", std::nullopt, "invalid number at line 1 column 2", std::nullopt, "invalid number at line 1 column 2"},
      {"-01", std::nullopt, "invalid number at line 1 column 3", std::nullopt, "invalid number at line 1 column 3"},
      {"-", std::nullopt, "EOF while parsing a value at line 1 column 1", std::nullopt,
       "EOF while parsing a value at line 1 column 1"},
      {"1.", std::nullopt, "EOF while parsing a value at line 1 column 2", std::nullopt,
       "EOF while parsing a value at line 1 column 2"},
      {"+1", std::nullopt, "expected value at line 1 column 1", std::nullopt, "expected value at line 1 column 1"},
      {"\"5\"", std::nullopt, "invalid type: string \"5\", expected i64 at line 1 column 3", std::nullopt,
       "invalid type: string \"5\", expected u64 at line 1 column 3"},
      {"true", std::nullopt, "invalid type: boolean true, expected i64 at line 1 column 4", std::nullopt,
       "invalid type: boolean true, expected u64 at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto i = read_json<std::int64_t>(c.text);
    if (c.i64) {
      EXPECT_EQ(i, *c.i64) << c.text;
    } else {
      EXPECT_EQ(error_text(i), c.i64_failure) << c.text;
    }
    auto u = read_json<std::uint64_t>(c.text);
    if (c.u64) {
      EXPECT_EQ(u, *c.u64) << c.text;
    } else {
      EXPECT_EQ(error_text(u), c.u64_failure) << c.text;
    }
  }
  // A 1 with 400 zeros, scaled back by e-400, is 1.0 again, so neither the digits nor the exponent
  // may be judged alone. The text has 1 + 400 + 5 characters, hence column 406.
  const std::string long_one = "1" + std::string(400, '0') + "e-400";
  EXPECT_EQ(error_of<std::int64_t>(long_one), "invalid type: floating point 1.0, expected i64 at line 1 column 406");
  EXPECT_EQ(error_of<std::vector<Entry>>(R"([{"path":0e999}])"),
            "invalid type: floating point 0.0, expected a string at line 1 column 14");
  // The surplus element is read to its end before it is refused: 0e999 fills columns 12 to 16, and
  // the last one is reported.
  EXPECT_EQ(error_of<std::vector<Entry>>(R"([["a",true,0e999]])"), "trailing characters at line 1 column 16");
  // Numbers of any size under a field of another kind fail the same way.
  EXPECT_EQ(error_of<std::string>("1e999"), "number out of range at line 1 column 1");
  EXPECT_EQ(error_of<bool>("2.5"), "invalid type: floating point 2.5, expected a boolean at line 1 column 3");
}

TEST(JsonReader, StringsAreStrict) {
  struct Case {
    const char* text;
    const char* want;  // the text read, or the failure
    bool ok;
  } cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t", true},
      {R"("\u00e9\u20AC")", "\u00e9\u20ac", true},
      {R"("\ud83d\ude00")", "\U0001F600", true},
      {"\"\xF0\x9F\x98\x80\"", "\U0001F600", true},
      {R"("\ud800")", "lone surrogate in hex escape at line 1 column 2", false},
      {R"("\ud800\u0041")", "lone surrogate in hex escape at line 1 column 2", false},
      {R"("\udc00")", "lone surrogate in hex escape at line 1 column 8", false},
      {R"("\x")", "invalid escape at line 1 column 2", false},
      {R"("\')", "invalid escape at line 1 column 2", false},
      {R"("\u12")", "invalid escape at line 1 column 2", false},
      {"\"\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2", false},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2", false},
      // A sequence cut by the end of the text is read no further than the text.
      {"\"\xF4\x88", "invalid UTF-8 in string at line 1 column 2", false},
      {"\"abc", "EOF while parsing a string at line 1 column 4", false},
      {"'a'", "expected value at line 1 column 1", false},
  };
  for (const auto& c : cases) {
    auto r = read_json<std::string>(c.text);
    if (c.ok) {
      EXPECT_EQ(r, std::string(c.want)) << c.text;
    } else {
      EXPECT_EQ(error_text(r), c.want) << c.text;
    }
  }
  auto nul = read_json<std::string>(R"("a\u0000b")");
  EXPECT_EQ(nul, std::string("a\0b", 3));
  // Keys are kept strings: an unpaired surrogate in one fails even when undeclared.
  EXPECT_EQ(error_of<Entry>(R"({"\udc00":1})"), "lone surrogate in hex escape at line 1 column 9");
}

TEST(JsonReader, NestingLimitCountsOnlyKeptLevels) {
  // Each repetition opens an object and an array: 126 levels, then the innermost.
  auto nest = [](std::string_view inner) { return repeat(R"({"n":[)", 63) + std::string(inner) + repeat("]}", 63); };
  EXPECT_TRUE(read_json<Tree>(nest("{}")));  // 127 levels
  // The innermost object is level 127 and its array level 128, one too many. The failure is placed
  // at the bracket that opens it: 63 repetitions of 6 characters and 6 more make column 384.
  EXPECT_EQ(error_of<Tree>(nest(R"({"n":[]})")), "recursion limit exceeded at line 1 column 384");

  // Skipped values do not count and may nest far deeper.
  std::string deep = repeat("[", 1000) + repeat("]", 1000);
  // The undeclared key x appears twice, before and between the declared fields, so reading must
  // carry on correctly after each deep value.
  auto r = read_record<Entry>(R"({"x":)" + deep + R"(,"path":"a","x":)" + deep + R"(,"flag":false})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Entry{"a", false}));
  // One closing bracket is left out, and the skipping still notices it. Five characters and 1999
  // brackets come first, so the brace found in its place stands at column 2005.
  EXPECT_EQ(error_of<Entry>(R"({"x":)" + repeat("[", 1000) + repeat("]", 999) + "}"),
            "expected `,` or `]` at line 1 column 2005");
}

TEST(JsonReader, PairsAndBoolLists) {
  using P = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(read_json<std::vector<P>>(R"([["a",null],["b","c"]])"), (std::vector<P>{{"a", std::nullopt}, {"b", "c"}}));
  // Unlike a record, a pair has no object form, so the opening brace is already the failure.
  EXPECT_EQ(error_of<P>(R"({"a":"b"})"), "invalid type: map, expected a tuple of size 2 at line 1 column 1");
  EXPECT_EQ(error_of<P>(R"(["a"])"), "invalid length 1, expected a tuple of size 2 at line 1 column 5");
  EXPECT_EQ(error_of<P>(R"(["a","b","c"])"), "trailing characters at line 1 column 12");
  // What follows the second comma decides: another element gives trailing characters, as above,
  // while the closing bracket gives a trailing comma.
  EXPECT_EQ(error_of<P>(R"(["a","b",])"), "trailing comma at line 1 column 10");

  // std::vector<bool> packs its values and hands out proxies instead of bool references, so code
  // that fills list elements in place needs another way here.
  EXPECT_EQ(read_json<std::vector<bool>>("[true,false,true]"), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(error_of<std::vector<bool>>("[true,null]"), "invalid type: null, expected a boolean at line 1 column 10");
  EXPECT_EQ(error_of<std::vector<bool>>("[[]]"), "invalid type: sequence, expected a boolean at line 1 column 2");
}

}  // namespace
}  // namespace rir
