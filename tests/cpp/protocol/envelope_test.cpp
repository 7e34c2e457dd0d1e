/*
 * Checks the message envelope, a flag and a detail string, in both directions: encode_yx_msg
 * writes one compact form, while parse_yx_msg accepts several and returns either a message or a
 * failure text. Failures are compared word for word, line and column included.
 */
#include "protocol/message.hpp"

#include <gtest/gtest.h>

namespace rir {
namespace {

TEST(Envelope, EncodesCompactWithMfFirst) {
  // The detail travels as a string even when it holds JSON itself, so the list appears in quotes.
  EXPECT_EQ(encode_yx_msg(MsgFlag::Send, "[true,false]"), R"({"mf":"Send","detail":"[true,false]"})");
  EXPECT_EQ(encode_yx_msg(MsgFlag::DialogWarning, "a\"\\\n\x1b/"),
            R"({"mf":"DialogWarning","detail":"a\"\\\n\u001b/"})");
}

TEST(Envelope, EveryFlagRoundTrips) {
  for (std::size_t i = 0; i < kMsgFlagNames.size(); ++i) {
    // The cast relies on flag values that run without gaps from 0xE0, one for each entry of
    // kMsgFlagNames; index 2 becomes 0xE2.
    auto mf = static_cast<MsgFlag>(0xE0 + i);
    EXPECT_EQ(parse_yx_msg(encode_yx_msg(mf, "d\u00e9")), (YxMsg{mf, "d\u00e9"})) << kMsgFlagNames[i];
  }
}

TEST(Envelope, ReadsEveryAcceptedForm) {
  // A flag may be a bare name or an object with that name as its one key and null as its value.
  // Undeclared keys are skipped with their whole value. In the array form position decides: flag
  // first, then detail.
  struct Case {
    const char* text;
    YxMsg want;
  } cases[] = {
      {R"({"mf":"Ok","detail":"x"})", {MsgFlag::Ok, "x"}},
      {R"({"detail":"x","mf":"Ok"})", {MsgFlag::Ok, "x"}},
      {R"(["Ok","x"])", {MsgFlag::Ok, "x"}},
      {R"({"mf":{"Recv":null},"detail":"3"})", {MsgFlag::Recv, "3"}},
      {R"([{"Recv":null},"3"])", {MsgFlag::Recv, "3"}},
      {R"({"mf":"Error","extra":[1,[2,{"a":null}]],"detail":"bad"})", {MsgFlag::Error, "bad"}},
      {" {\"mf\" : \"Info\" ,\r\n\t\"detail\" : \"\"} \n", {MsgFlag::Info, ""}},
  };
  for (const auto& c : cases) {
    auto r = parse_yx_msg(c.text);
    // Stops the test here on a failure, because *r below needs a result that holds a message.
    ASSERT_TRUE(r) << c.text << " -> " << r.error();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(Envelope, FailuresAreTheReadersDescription) {
  // The failure for an unknown flag lists the accepted names in this order, so a change to the
  // flags must be repeated here.
  const std::string names =
      R"(expected one of "Close", "Debug", "Ok", "Error", "Info", "Warning", "Recv", "Send", "DialogOk", )"
      R"("DialogError", "DialogInfo", "DialogWarning")";
  // Columns count from 1. An unknown name is placed at its closing quote, column 10 for "ok" in
  // the second row, and a missing field at the closing brace.
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"mf":"ok","detail":"x"})", "unknown variant \"ok\", " + names + " at line 1 column 10"},
      {R"({"mf":{"OK":null},"detail":"x"})", "unknown variant \"OK\", " + names + " at line 1 column 11"},
      {R"({"mf":"Ok"})", "missing field \"detail\" at line 1 column 11"},
      {R"({"detail":"x"})", "missing field \"mf\" at line 1 column 14"},
      {R"({"mf":"Ok","mf":"Ok","detail":"x"})", "duplicate field \"mf\" at line 1 column 15"},
      {R"({"mf":"Ok","detail":"x"})"
       "\n",
       ""},
      {R"({"mf":"Ok","detail":"x"}x)", "trailing characters at line 1 column 25"},
      {R"(["Ok"])", "invalid length 1, expected struct YxMsg with 2 elements at line 1 column 6"},
      {R"(["Ok","x","y"])", "trailing characters at line 1 column 13"},
      {R"({"mf":1,"detail":"x"})", "invalid type: integer 1, expected enum MsgFlag at line 1 column 7"},
      {R"({"mf":null,"detail":"x"})", "invalid type: null, expected enum MsgFlag at line 1 column 10"},
      {R"({"mf":{"Ok":1},"detail":"x"})", "invalid type: integer 1, expected null at line 1 column 13"},
      {R"({"mf":{},"detail":"x"})", "invalid type: empty map, expected enum MsgFlag at line 1 column 8"},
      {R"({"mf":{"Ok":null,"Ok":null},"detail":"x"})",
       "invalid type: map of more than one key, expected enum MsgFlag at line 1 column 21"},
      {R"({"mf":"Ok","detail":5})", "invalid type: integer 5, expected a string at line 1 column 21"},
      {R"("Ok")", "invalid type: string \"Ok\", expected struct YxMsg at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = parse_yx_msg(c.text);
    // A successful read counts as empty text, which is how the row with a trailing line break
    // expects success.
    EXPECT_EQ(r ? "" : r.error(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace rir
