// The log file on Windows: opened for appending through the file layer, so a
// UTF-8 folder name reaches the system and earlier lines stay.
#include <windows.h>

#include <gtest/gtest.h>

#include "client/log.hpp"
#include "local/path.hpp"
#include "protocol/file_io.hpp"
#include "protocol/windows/wide.hpp"

namespace rir {
namespace {

TEST(WindowsLog, AppendsToTheFileInAUtf8Folder) {
  // Not removed afterwards: the logger keeps its file open while the process lives.
  wchar_t temp[MAX_PATH + 1];
  const DWORD n_temp = ::GetTempPathW(MAX_PATH + 1, temp);
  const std::string folder = win::narrow(std::wstring_view(temp, n_temp)) + "rir-log-" +
                             std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64()) +
                             "\\caf\xc3\xa9 \xe2\x82\xac";
  ASSERT_TRUE(create_private_folders(folder));
  const std::string file = folder + "/rir.log";
  {
    UniqueFd fd(open_path(file, O_WRONLY | O_CREAT | O_TRUNC));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_fd_all(fd.get(), "kept\n", 5));
  }
  ASSERT_TRUE(install_logger(file, false));
  log_info("vurozi::sync", "hello \xc3\xa9");
  UniqueFd fd(open_path(file, O_RDONLY));
  ASSERT_TRUE(fd);
  std::string text(4096, '\0');
  const int n = ::_read(fd.get(), text.data(), static_cast<unsigned>(text.size()));
  text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  EXPECT_TRUE(text.starts_with("kept\n--")) << text;
  EXPECT_TRUE(text.ends_with("--INFO hello \xc3\xa9\n")) << text;
}

}  // namespace
}  // namespace rir
