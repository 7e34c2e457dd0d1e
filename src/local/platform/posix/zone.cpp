#include <time.h>

#include "local/platform/local_time.hpp"

namespace rir {

std::optional<std::int64_t> zone_offset_seconds(std::int64_t seconds) {
  ::tzset();  // TZ is honoured as it is now
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  return local.tm_gmtoff;
}

}  // namespace rir
