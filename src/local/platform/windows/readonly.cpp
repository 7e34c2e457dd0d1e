#include <windows.h>

#include "local/platform/readonly.hpp"
#include "protocol/file_io.hpp"
#include "protocol/windows/wide.hpp"

namespace rir {

namespace {

Result<DWORD> attributes_of(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(os_error_text(win::errno_from(::GetLastError())));
  return attributes;
}

}  // namespace

Result<bool> os_is_readonly(const std::string& path) {
  if (has_nul(path)) return fail(os_error_text(EINVAL));
  auto attributes = attributes_of(win::long_path(path));
  if (!attributes) return std::unexpected(attributes.error());
  return (*attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

Result<void> os_set_readonly(const std::string& path, bool readonly) {
  if (has_nul(path)) return fail(os_error_text(EINVAL));
  const std::wstring wide = win::long_path(path);
  auto attributes = attributes_of(wide);
  if (!attributes) return std::unexpected(attributes.error());
  DWORD wanted = readonly ? (*attributes | FILE_ATTRIBUTE_READONLY) : (*attributes & ~FILE_ATTRIBUTE_READONLY);
  // NORMAL is only valid alone, and no other bit is left.
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (wanted != *attributes && !::SetFileAttributesW(wide.c_str(), wanted))
    return fail(os_error_text(win::errno_from(::GetLastError())));
  return {};
}

}  // namespace rir
