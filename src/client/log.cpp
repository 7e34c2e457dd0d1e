/*
 * Sends log records through spdlog's default logger to a log file and, if wanted, to standard
 * output. install_logger must run first for records to reach these outputs: it opens the file,
 * wraps it in a LineSink and makes that logger the default. From then on log_at passes a record to
 * the sink, which formats it once and writes the same line to each output under that output's own
 * lock.
 */
#include "client/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "protocol/file_io.hpp"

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
  // Reached only by a value outside the enumerators, which is then logged as info.
  return spdlog::level::info;
}

}  // namespace

// Makes the same test as log_at, so a caller can skip building a message that would be dropped.
// Without a default logger it is false.
bool log_enabled(LogLevel level) {
  auto* logger = spdlog::default_logger_raw();
  return logger != nullptr && logger->should_log(to_spdlog(level));
}

void log_at(LogLevel level, std::string_view target, std::string_view message) {
  auto* logger = spdlog::default_logger_raw();
  const auto lvl = to_spdlog(level);
  // Records below the logger's level are dropped here, before any formatting.
  if (logger == nullptr || !logger->should_log(lvl)) return;
  // The target rides in the source location's function slot; no formatter writes it.
  const std::string target_text(target);
  // source_loc keeps only the pointer, so the terminated copy above has to live until this call
  // returns.
  logger->log(spdlog::source_loc{"", 0, target_text.c_str()}, lvl,
              spdlog::string_view_t(message.data(), message.size()));
}

namespace {

// Critical shares the ERROR name, and a level without a case of its own is written as TRACE.
const char* level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return "ERROR";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::info: return "INFO";
    case spdlog::level::debug: return "DEBUG";
    default: return "TRACE";
  }
}

// One output: a descriptor written straight through, so every line is out
// (flushed) when its write returns. The lock keeps lines whole.
class Output {
 public:
  // With `owned` true the descriptor is closed along with this object; standard output is passed
  // as not owned and stays open.
  Output(int fd, bool owned, std::string name) : fd_(fd), owned_(owned), name_(std::move(name)) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (owned_) ::close(fd_);
  }

  void write_line(const std::string& line) {
    Result<void> written;
    {
      std::lock_guard lock(mutex_);
      written = write_fd_all(fd_, line.data(), line.size());
    }
    // The record is lost for this output only; the caller never sees it.
    if (!written) {
      // The line already ends in a newline, so the report needs none. It is written after the lock
      // is released.
      const std::string report =
          "rir: failed to write a log record to " + name_ + ": " + written.error() + "; record: " + line;
      (void)write_fd_all(STDERR_FILENO, report.data(), report.size());
    }
  }

 private:
  int fd_;
  bool owned_;
  std::string name_;
  std::mutex mutex_;
};

// Formats each record once and writes it to the file, then to standard output
// unless the caller left standard output out.
class LineSink final : public spdlog::sinks::sink {
 public:
  LineSink(int file_fd, bool to_stdout) : file_(file_fd, true, "rir.log") {
    if (to_stdout) out_.emplace(STDOUT_FILENO, false, "standard output");
  }

  void log(const spdlog::details::log_msg& msg) override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
    const std::string line =
        format_log_line(ms, level_name(msg.level), std::string_view(msg.payload.data(), msg.payload.size())) + "\n";
    // The outputs lock separately, so lines logged by several threads at once may stand in a
    // different order in each.
    file_.write_line(line);
    if (out_) out_->write_line(line);
  }
  void flush() override {}
  // Patterns and formatters are ignored, because format_log_line alone fixes the layout.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  Output file_;
  std::optional<Output> out_;
};

}  // namespace

// In a UTC zone, 1500 with INFO and the message "ok" gives "--1970-01-01--00:00:01.500--INFO ok".
std::string format_log_line(long long unix_ms, const char* level, std::string_view message) {
  long long secs = unix_ms / 1000;
  long long frac = unix_ms % 1000;
  // Division truncates towards zero: -1500 gives -1 and -500, which become second -2 and 500 ms.
  if (frac < 0) {  // before 1970: the sub-second part still counts upwards
    frac += 1000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char stamp[64];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "--%Y-%m-%d--%H:%M:%S", &tm);
  // A fraction from 0 to 999 takes six characters and the terminator, which fits.
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03lld--", frac);
  std::string line(stamp, n);
  line += millis;
  line += level;
  line += ' ';
  line += message;
  return line;
}

Result<void> install_logger(const std::string& log_file, bool to_stdout) {
  // Appending keeps the records of earlier runs and puts each write at the file's current end.
  const int fd = open_path(log_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail("failed to initialize log: " + os_error_text(errno));
  auto sink = std::make_shared<LineSink>(fd, to_stdout);
  // With info set on both sink and logger, debug and trace records are dropped.
  sink->set_level(spdlog::level::info);
  auto logger = std::make_shared<spdlog::logger>("rir", std::move(sink));
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::trace);
  try {
    // spdlog throws when the name is already registered, so a second install fails here; the
    // earlier default logger stays and the new sink closes its descriptor.
    spdlog::register_logger(logger);
  } catch (const std::exception& e) {
    return fail(std::string("failed to initialize log handler: ") + e.what());
  }
  spdlog::set_default_logger(std::move(logger));
  return {};
}

}  // namespace rir
