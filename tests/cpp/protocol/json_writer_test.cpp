/*
 * Checks that JSON strings escape quotes, backslashes and control bytes while 0x7f, é and slash
 * pass through.
 */
#include "protocol/json_writer.hpp"

#include <gtest/gtest.h>

TEST(JsonString, EscapesOnlyQuoteBackslashAndControls) {
  EXPECT_EQ(rir::json_string("a\n\t\x01\x7f\u00e9/\"\\\b\f\r\x1b"),
            "\"a\\n\\t\\u0001\x7f\u00e9/\\\"\\\\\\b\\f\\r\\u001b\"");
  EXPECT_EQ(rir::json_string(""), "\"\"");
}
