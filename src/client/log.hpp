// Logging for the commands. Records go to the process-wide logger that the
// module installs; the target names the component and is carried, not written.
#pragma once

#include <string_view>

namespace rir {

enum class LogLevel { error, warn, info, debug, trace };

void log_at(LogLevel level, std::string_view target, std::string_view message);

inline void log_error(std::string_view target, std::string_view message) { log_at(LogLevel::error, target, message); }
inline void log_warn(std::string_view target, std::string_view message) { log_at(LogLevel::warn, target, message); }
inline void log_info(std::string_view target, std::string_view message) { log_at(LogLevel::info, target, message); }
inline void log_debug(std::string_view target, std::string_view message) { log_at(LogLevel::debug, target, message); }
inline void log_trace(std::string_view target, std::string_view message) { log_at(LogLevel::trace, target, message); }

}  // namespace rir
