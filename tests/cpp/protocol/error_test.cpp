/*
 * Checks that display() gives the detail unchanged while debug() quotes and escapes it.
 */
#include "protocol/error.hpp"

#include <gtest/gtest.h>

TEST(YxError, DisplayIsDetailAloneDebugIsQuoted) {
  rir::YxError e{"a \"b\"\\\n\x01"};
  EXPECT_EQ(e.display(), "a \"b\"\\\n\x01");
  EXPECT_EQ(e.debug(), R"(YxError { detail: "a \"b\"\\\n\u{1}" })");
}
