#include "local/platform/local_time.hpp"

#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

namespace rir {
namespace {

// Sets TZ for one test and puts the old value back.
class ZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
  }
  void TearDown() override {
    if (had_)
      ::setenv("TZ", saved_.c_str(), 1);
    else
      ::unsetenv("TZ");
  }
  static std::string at(const char* zone, std::int64_t ms) {
    ::setenv("TZ", zone, 1);
    auto text = local_time_text(ms);
    return text ? *text : "error: " + text.error();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST_F(ZoneTest, ShowsTheLocalTimeOfTheInstant) {
  struct Case {
    const char* zone;
    std::int64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {"UTC", 0, "1970-01-01 00:00:00"},
      {"UTC", -1, "1969-12-31 23:59:59.999"},
      {"<+08>-8", 0, "1970-01-01 08:00:00"},
      {"<+08>-8", 1500, "1970-01-01 08:00:01.500"},
      {"<+08>-8", 5, "1970-01-01 08:00:00.005"},
      {"<+08>-8", -1, "1970-01-01 07:59:59.999"},
      {"<+08>-8", 1000, "1970-01-01 08:00:01"},
      // Daylight saving: the offset in force at the instant, on both sides of a switch.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846799000, "2024-03-31 01:59:59"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800000, "2024-03-31 03:00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1719835200000, "2024-07-01 14:00:00"},
      {"UTC", 253402300799999, "9999-12-31 23:59:59.999"},
      {"UTC", 253402300800000, "+10000-01-01 00:00:00"},
      {"UTC", -62167219200000, "0000-01-01 00:00:00"},
      {"UTC", -62167219200001, "-0001-12-31 23:59:59.999"},
      {"UTC", 8210298412799000, "+262143-12-31 23:59:59"},
      {"UTC", -8334601228800000, "-262143-01-01 00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(at(c.zone, c.ms), c.text) << c.zone << " " << c.ms;
}

TEST_F(ZoneTest, RefusesTimesOutsideTheYearRange) {
  for (std::int64_t ms : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                          std::int64_t{8210298412800000}, std::int64_t{-8334601228800001}}) {
    ::setenv("TZ", "UTC", 1);
    auto text = local_time_text(ms);
    ASSERT_FALSE(text) << ms << " gave " << *text;
    EXPECT_EQ(text.error(), "time " + std::to_string(ms) + " cannot be shown as a local date-time");
  }
  // The local year decides: east of UTC the last UTC second is already in the next year.
  ::setenv("TZ", "<+08>-8", 1);
  EXPECT_FALSE(local_time_text(8210298412799000));
}

}  // namespace
}  // namespace rir
