#include "client/log.hpp"

#include <spdlog/spdlog.h>

namespace rir {

namespace {

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::warn: return spdlog::level::warn;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::trace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

}  // namespace

void log_at(LogLevel level, std::string_view target, std::string_view message) {
  auto* logger = spdlog::default_logger_raw();
  const auto lvl = to_spdlog(level);
  // Records below the logger's level are dropped here, before any formatting.
  if (logger == nullptr || !logger->should_log(lvl)) return;
  // The target rides in the source location's function slot; no formatter writes it.
  const std::string target_text(target);
  logger->log(spdlog::source_loc{"", 0, target_text.c_str()}, lvl,
              spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace rir
