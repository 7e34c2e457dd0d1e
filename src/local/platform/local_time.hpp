// A millisecond time as the machine's local date and time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/error.hpp"

namespace rir {

// "YYYY-MM-DD HH:MM:SS", then ".mmm" only when the milliseconds are not 0, in
// the local zone's offset at that instant (TZ honoured). Years 0..9999 take four
// digits, others a sign and at least four ("+10000", "-0001"). Times whose local
// year lies outside -262143..262143 fail.
Result<std::string> local_time_text(std::int64_t ms);

// The local zone's offset from UTC, in seconds, in force at `seconds` since
// the epoch; none where the system cannot tell.
std::optional<std::int64_t> zone_offset_seconds(std::int64_t seconds);

}  // namespace rir
