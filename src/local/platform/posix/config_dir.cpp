#include "local/platform/config_dir.hpp"

#include <cstdlib>

namespace rir {

Result<std::string> roaming_app_data_dir() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::string(xdg);
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return std::string(home) + "/.config";
  return fail("failed to get config dir");
}

Result<std::string> yx_folder_path() {
  auto dir = roaming_app_data_dir();
  if (!dir) return dir;
  return *dir + "/yx";
}

}  // namespace rir
