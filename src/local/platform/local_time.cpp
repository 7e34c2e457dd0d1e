#include "local/platform/local_time.hpp"

#include <cstdio>

namespace rir {

namespace {

constexpr std::int64_t kMaxYear = 262143;
// Seconds from the epoch to the first instant of year -262143 and past the
// last of year 262143 (proleptic Gregorian, UTC), with a day's margin for the
// zone offset; the local year is checked again afterwards.
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMinSeconds = -8334601228800 - kSecondsPerDay;
constexpr std::int64_t kMaxSeconds = 8210298412799 + kSecondsPerDay;

struct CivilDate {
  std::int64_t year;
  unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string out_of_range(std::int64_t ms) {
  return "time " + std::to_string(ms) + " cannot be shown as a local date-time";
}

}  // namespace

Result<std::string> local_time_text(std::int64_t ms) {
  // Floor division without forming 1000 * s, which overflows near the ends.
  std::int64_t s = ms / 1000;
  std::int64_t m = ms % 1000;
  if (m < 0) {
    m += 1000;
    --s;
  }
  if (s < kMinSeconds || s > kMaxSeconds) return fail(out_of_range(ms));

  const auto offset = zone_offset_seconds(s);
  if (!offset) return fail(out_of_range(ms));

  const std::int64_t local_seconds = s + *offset;
  const std::int64_t days = floor_div(local_seconds, kSecondsPerDay);
  const std::int64_t of_day = local_seconds - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  if (date.year < -kMaxYear || date.year > kMaxYear) return fail(out_of_range(ms));

  char year[16];
  if (date.year >= 0 && date.year <= 9999)
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
  else
    std::snprintf(year, sizeof year, "%c%04lld", date.year < 0 ? '-' : '+',
                  static_cast<long long>(date.year < 0 ? -date.year : date.year));
  char text[64];
  int n = std::snprintf(text, sizeof text, "%s-%02u-%02u %02d:%02d:%02d", year, date.month, date.day,
                        static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                        static_cast<int>(of_day % 60));
  if (m != 0) n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ".%03d", static_cast<int>(m));
  return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace rir
