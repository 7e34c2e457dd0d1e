// Result values: dict tables in order, absent optionals, tuples, and a time
// that cannot be shown ending the conversion with its text.
#include "python/convert.hpp"

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace rir::py {
namespace {

struct Sample {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> note;
  std::optional<std::int64_t> when;
  std::optional<bool> flag;
  std::vector<std::tuple<std::optional<std::string>, std::optional<std::int64_t>>> items;
  std::uint64_t big = 0;
};

// Stands in for the plain conversion of id, so the dict shows a bool: 1 gives True, 2 gives False.
Outcome is_one(std::int64_t v) { return to_py(v == 1); }

// The order of the keys here is the order the expected dicts show. An empty optional normally
// becomes None, as for note; with omit_absent() the key itself is left out, as for when and flag.
constexpr auto kSample = dict_table(key("id", &Sample::id, is_one), key("name", &Sample::name),
                                    key("note", &Sample::note), key("when", &Sample::when, time_text).omit_absent(),
                                    key("flag", &Sample::flag).omit_absent(), key("items", &Sample::items),
                                    key("big", &Sample::big));

std::string repr(const Outcome& o) {
  // A failed outcome holds no object to take a repr of, so a fixed text makes the comparison fail
  // readably.
  if (!o) return "<failed>";
  Ref r = Ref::steal(PyObject_Repr(o->get()));
  return PyUnicode_AsUTF8(r.get());
}

TEST(Convert, DictKeysInTableOrderWithAbsentValues) {
  ::setenv("TZ", "UTC", 1);
  // 1500 is milliseconds, shown as 1.5 s past the epoch, which needs TZ set to UTC above. The flag
  // is false yet present, so its key stays; 1ULL << 63 is one past the int64_t maximum and must
  // not turn negative.
  Sample full{1, "n", "x", 1500, false, {{"a", 2}, {std::nullopt, std::nullopt}}, 1ULL << 63};
  EXPECT_EQ(repr(to_dict(full, kSample)),
            "{'id': True, 'name': 'n', 'note': 'x', 'when': '1970-01-01 00:00:01.500', 'flag': False, "
            "'items': [('a', 2), (None, None)], 'big': 9223372036854775808}");
  Sample bare{2, "", std::nullopt, std::nullopt, std::nullopt, {}, 0};
  EXPECT_EQ(repr(to_list(std::vector<Sample>{bare}, kSample)),
            "[{'id': False, 'name': '', 'note': None, 'items': [], 'big': 0}]");
}

TEST(Convert, UnshowableTimeEndsWithItsText) {
  Sample s{};
  s.when = std::numeric_limits<std::int64_t>::min();
  // The first row has no time and converts, so the failure comes from the second and must end the
  // whole list.
  Outcome o = to_list(std::vector<Sample>{Sample{}, s}, kSample);
  ASSERT_FALSE(o);
  const auto* text = std::get_if<ErrorText>(&o.error());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text, "time -9223372036854775808 cannot be shown as a local date-time");
  // The error travels in the Outcome alone, with no Python exception left pending.
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(Convert, FailedCommandBecomesItsErrorText) {
  Outcome o = text_result(fail("no files to sync"));
  ASSERT_FALSE(o);
  EXPECT_EQ(std::get<ErrorText>(o.error()).text, "no files to sync");
  EXPECT_EQ(repr(text_result(std::string("ok"))), "'ok'");
}

}  // namespace
}  // namespace rir::py
