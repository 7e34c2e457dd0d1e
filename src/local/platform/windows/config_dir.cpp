#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "local/platform/config_dir.hpp"
#include "protocol/windows/wide.hpp"

namespace rir {

Result<std::string> roaming_app_data_dir() {
  wchar_t* path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
  std::string dir = SUCCEEDED(hr) && path != nullptr ? win::narrow(path) : std::string();
  ::CoTaskMemFree(path);  // owed even when the call failed
  if (dir.empty()) return fail("failed to get config dir");
  return dir;
}

Result<std::string> yx_folder_path() {
  auto dir = roaming_app_data_dir();
  if (!dir) return dir;
  return *dir + "\\yx";
}

}  // namespace rir
