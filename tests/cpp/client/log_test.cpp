/*
 * Checks the layout of a log line, then the installed logger with its file and standard output,
 * then that message text is built on demand. The logger writes to the process's own descriptors,
 * so the main test points descriptors 1 and 2 at files with dup2 and puts them back before it
 * judges the results. Four threads log at once to show that lines stay whole. What reached the
 * file is then compared with what reached standard output.
 */
#include "client/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace rir {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A final newline adds no empty element, so the last element is the last record written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

TEST(LogLine, FormatsLocalTimeWithTruncatedMilliseconds) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-03-05 14:03:07.045 UTC
  EXPECT_EQ(format_log_line(1709647387045, "INFO", "hello"), "--2024-03-05--14:03:07.045--INFO hello");
  EXPECT_EQ(format_log_line(1709647387999, "WARN", ""), "--2024-03-05--14:03:07.999--WARN ");
  // POSIX counts offsets westward, so CET-1 is one hour ahead of UTC and 14:03:07 becomes
  // 15:03:07. The tzset call makes the C library take up the new zone.
  setenv("TZ", "CET-1", 1);
  tzset();
  EXPECT_EQ(format_log_line(1709647387000, "ERROR", "a b"), "--2024-03-05--15:03:07.000--ERROR a b");
  unsetenv("TZ");
  tzset();
}

// The logger is process-wide and installed once, so one test walks it through.
TEST(Logger, WritesFileThenStdoutAtInfoAndAboveAndInstallsOnce) {
  const auto dir = std::filesystem::temp_directory_path() / ("rir-log-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Given a line before the logger opens it, so that truncating instead of appending would show.
  const auto log_file = dir / "rir.log";
  { std::ofstream(log_file) << "kept\n"; }
  const auto out_file = dir / "stdout";

  // Keeps the real standard output reachable, to be restored further down.
  const int saved = dup(STDOUT_FILENO);
  const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  dup2(out, STDOUT_FILENO);
  close(out);

  ASSERT_TRUE(install_logger(log_file.string()));
  log_error("vurozi::sync", "e1");
  log_warn("vurozi::sync", "w1");
  log_info("vurozi::sync", "i1");
  // Debug and trace lie below the level that is written; the line count further down would be 805
  // if these two got through.
  log_debug("vurozi::sync", "d1");
  log_trace("vurozi::sync", "t1");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Each thread repeats a single letter of its own, so a line broken into by another thread
      // would hold two different letters.
      for (int i = 0; i < 200; ++i) log_info("vurozi::sync", std::string(100, static_cast<char>('a' + t)));
    });
  for (auto& th : threads) th.join();
  // Only stored here and checked after the descriptors are restored, so that a failure message
  // reaches the real output.
  auto again = install_logger(log_file.string());

  // A standard output that refuses the write: the file still gets the line,
  // standard error gets the report.
  const auto err_file = dir / "stderr";
  const int saved_err = dup(STDERR_FILENO);
  const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Writing to a descriptor opened for reading fails with EBADF, which gives a standard output
  // that refuses every write.
  const int read_only = open("/dev/null", O_RDONLY);
  ASSERT_GE(err, 0);
  ASSERT_GE(read_only, 0);
  dup2(err, STDERR_FILENO);
  dup2(read_only, STDOUT_FILENO);
  close(err);
  close(read_only);
  log_info("vurozi::sync", "lost on stdout");
  dup2(saved_err, STDERR_FILENO);
  close(saved_err);

  dup2(saved, STDOUT_FILENO);
  close(saved);
  const std::string report = read_file(err_file);
  EXPECT_NE(report.find("failed to write a log record to standard output"), std::string::npos) << report;
  EXPECT_NE(report.find("INFO lost on stdout"), std::string::npos) << report;

  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("failed to initialize log handler: ")) << again.error();

  // Appended, and the same lines on standard output (threads may reach each output in another order).
  auto file_lines = lines_of(read_file(log_file));
  ASSERT_GE(file_lines.size(), 2u);
  EXPECT_EQ(file_lines.front(), "kept");
  EXPECT_TRUE(file_lines.back().ends_with("--INFO lost on stdout")) << file_lines.back();
  // Drops "kept" and the line lost on standard output, the two that only the file has.
  file_lines.erase(file_lines.begin());
  file_lines.pop_back();
  const auto lines = lines_of(read_file(out_file));
  // A multiset ignores order but still counts duplicates. Lines of one thread within the same
  // millisecond are identical, and a plain set would hide the loss of one.
  EXPECT_EQ(std::multiset<std::string>(file_lines.begin(), file_lines.end()),
            std::multiset<std::string>(lines.begin(), lines.end()));
  // Three single records and 4 threads with 200 each make 803.
  ASSERT_EQ(lines.size(), 3u + 800u);
  struct Line { std::string level, message; };
  // "--YYYY-MM-DD--HH:MM:SS.mmm--" (digits where the pattern has 'd'), the level, one blank, the message.
  auto parse = [](const std::string& line) -> std::optional<Line> {
    static constexpr std::string_view kShape = "--dddd-dd-dd--dd:dd:dd.ddd--";
    if (line.size() < kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i)
      if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != kShape[i])
        return std::nullopt;
    // The shape is 28 characters long, so the level starts at index 28. With "INFO hello" after
    // it, the blank is at 32, the level is the 4 characters before it, and the message starts at
    // 33.
    std::size_t blank = line.find(' ', kShape.size());
    if (blank == std::string::npos) return std::nullopt;
    Line out{line.substr(kShape.size(), blank - kShape.size()), line.substr(blank + 1)};
    if (out.level != "ERROR" && out.level != "WARN" && out.level != "INFO") return std::nullopt;
    return out;
  };
  // The first three records were written before the threads started, so their order is fixed.
  auto first = parse(lines[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->level, "ERROR");
  EXPECT_EQ(first->message, "e1");
  auto second = parse(lines[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->level, "WARN");
  auto third = parse(lines[2]);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->message, "i1");
  for (std::size_t i = 3; i < lines.size(); ++i) {
    auto line = parse(lines[i]);
    ASSERT_TRUE(line) << lines[i];
    const std::string& msg = line->message;
    ASSERT_EQ(msg.size(), 100u);
    EXPECT_EQ(msg.find_first_not_of(msg[0]), std::string::npos) << "interleaved: " << lines[i];
  }
  std::filesystem::remove_all(dir);
}

TEST(Logger, BuildsAMessageOnlyWhenItIsWritten) {
  struct Case { LogLevel level; bool built; } cases[] = {
      {LogLevel::trace, false}, {LogLevel::debug, false}, {LogLevel::warn, true}};
  for (const auto& c : cases) {
    bool built = false;
    // The callable notes that it ran, which shows whether the level was tested before the text was
    // built.
    log_at(c.level, "vurozi::sync", [&] {
      built = true;
      return std::string("lazy");
    });
    EXPECT_EQ(built, c.built) << static_cast<int>(c.level);
  }
}

}  // namespace
}  // namespace rir
