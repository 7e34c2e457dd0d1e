// The process-wide logger: "rir.log" in the given folder, then standard output.
#pragma once

#include <string>

#include "protocol/error.hpp"

namespace rir::py {

// Opens the log file for appending and installs the logger as spdlog's default
// at level info. The error is the internal-fault text.
Result<void> install_logger(const std::string& log_file);

// "--%Y-%m-%d--%H:%M:%S.%3f--" in local time, the level name, one blank, the message.
std::string format_log_line(long long unix_ms, const char* level, std::string_view message);

}  // namespace rir::py
