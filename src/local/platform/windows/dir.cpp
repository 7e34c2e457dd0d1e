#include <windows.h>

#include "local/platform/dir.hpp"
#include "protocol/windows/wide.hpp"

namespace rir {

std::vector<DirEntry> read_dir_entries(const std::string& dir) {
  std::vector<DirEntry> entries;
  if (has_nul(dir)) return entries;
  std::wstring pattern = win::long_path(dir);
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return entries;
  do {
    std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    // A reparse point (a link or a junction) is not walked into.
    const DWORD a = data.dwFileAttributes;
    const FileKind kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::link
                          : (a & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::folder
                          : (a & FILE_ATTRIBUTE_DEVICE)      ? FileKind::other
                                                             : FileKind::file;
    entries.push_back({win::narrow(name), kind});
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
  return entries;
}

}  // namespace rir
