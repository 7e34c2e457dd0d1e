#include <windows.h>

#include <algorithm>

#include "local/platform/local_time.hpp"

namespace rir {

namespace {

constexpr std::int64_t kEpochFrom1601 = 11644473600;  // seconds
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// The system's calendar covers years 1601 to 30827; beyond them the offset at
// the nearest end is used.
constexpr std::int64_t kFirst = -kEpochFrom1601;
constexpr std::int64_t kLast = 910692730085;  // 30827-12-31 23:59:59 UTC

FILETIME to_filetime(std::int64_t seconds) {
  const auto ticks = static_cast<std::uint64_t>((seconds + kEpochFrom1601) * kTicksPerSecond);
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

std::int64_t ticks_of(FILETIME ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

}  // namespace

std::optional<std::int64_t> zone_offset_seconds(std::int64_t seconds) {
  const FILETIME utc = to_filetime(std::clamp(seconds, kFirst + 86400, kLast - 86400));
  SYSTEMTIME utc_parts, local_parts;
  FILETIME local;
  // The zone the user chose in the system's settings, with its daylight rules
  // for that year.
  if (!::FileTimeToSystemTime(&utc, &utc_parts) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc_parts, &local_parts) ||
      !::SystemTimeToFileTime(&local_parts, &local))
    return std::nullopt;
  return (ticks_of(local) - ticks_of(utc)) / kTicksPerSecond;
}

}  // namespace rir
