// Windows system calls take UTF-16; every path and text inside stays UTF-8.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace rir::win {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

// The path for a wide system call: made absolute and given the "\\?\" prefix
// (or "\\?\UNC\" for a share), so that the 260-character limit does not apply.
// Forward slashes become backslashes, as the prefix turns off that mapping.
std::wstring long_path(const std::string& path);

// The errno value closest to a Windows error code, for the callers that ask
// what kind of failure it was (ENOENT, EEXIST, EACCES ...).
int errno_from(DWORD error);
// Sets errno from GetLastError() and returns -1, for the POSIX-shaped calls.
int fail_errno();

// The system's message for an error code, without the trailing line break.
std::string error_text(DWORD error);

}  // namespace rir::win
