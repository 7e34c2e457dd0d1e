// Logging for the commands. Records go to the process-wide logger that the
// module installs; the target names the component and is carried, not written.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "protocol/error.hpp"

namespace rir {

enum class LogLevel { error, warn, info, debug, trace };

void log_at(LogLevel level, std::string_view target, std::string_view message);

// Whether a record at `level` would be written; those below the active level
// are dropped where they are made.
bool log_enabled(LogLevel level);

// A record whose message `make()` builds only when it would be written, so a
// trace line costs nothing at the usual level.
template <class MakeMessage>
  requires std::invocable<MakeMessage&>
void log_at(LogLevel level, std::string_view target, MakeMessage&& make) {
  if (log_enabled(level)) log_at(level, target, std::string_view(make()));
}

inline void log_error(std::string_view target, std::string_view message) { log_at(LogLevel::error, target, message); }
inline void log_warn(std::string_view target, std::string_view message) { log_at(LogLevel::warn, target, message); }
inline void log_info(std::string_view target, std::string_view message) { log_at(LogLevel::info, target, message); }
inline void log_debug(std::string_view target, std::string_view message) { log_at(LogLevel::debug, target, message); }
inline void log_trace(std::string_view target, std::string_view message) { log_at(LogLevel::trace, target, message); }

// Installs the process-wide logger: each record at info and above becomes one
// line, written to `log_file` (opened for appending) and then, when `to_stdout`,
// to the standard-output descriptor. The error is the text of an initialisation fault.
Result<void> install_logger(const std::string& log_file, bool to_stdout = true);

// "--%Y-%m-%d--%H:%M:%S.%3f--" in local time, the level name, one blank, the message.
std::string format_log_line(long long unix_ms, const char* level, std::string_view message);

}  // namespace rir
