/*
 * Carries out file operations on Windows behind plain paths, CRT descriptors and errno. Each
 * function that takes a path first refuses an embedded NUL, because the system call reads its
 * argument only up to the first one and would act on a shorter path, and then widens the path with
 * win::long_path. Metadata from a path, a handle or a descriptor ends in one shared step that
 * picks the kind, the size and the millisecond time. System errors become errno values at the
 * point of failure, before another call can replace the last error.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/file_io.hpp"
#include "protocol/windows/wide.hpp"

// Not in every header set yet; the value is fixed by the system's interface.
#ifndef FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE
#define FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE 0x00000040
#endif

namespace rir {

namespace {

// The class that takes the rename flags; some header sets hide its name.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Lets others read, write, rename or delete the file while a handle here is open; without the
// delete share their renames and deletions would fail with a sharing violation.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Sole owner of a handle, closed at scope end; copying is deleted because two owners would close
// it twice. The test is against INVALID_HANDLE_VALUE, which CreateFileW returns on failure, not
// null.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  explicit operator bool() const { return h != INVALID_HANDLE_VALUE; }
};

// 100-nanosecond ticks since 1601 to whole milliseconds since 1970, rounded
// toward negative infinity.
std::int64_t epoch_ms(FILETIME ft) {
  const std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                                       ft.dwLowDateTime);
  const std::int64_t since_1970 = ticks - 116444736000000000LL;
  std::int64_t ms = since_1970 / 10000;
  // Division truncates toward zero, so a negative remainder needs one step down: -15000 ticks give
  // -1 with remainder -5000, hence -2, while -10000 stays at -1.
  if (since_1970 % 10000 < 0) --ms;
  return ms;
}

// The link test comes first because a link to a folder carries the directory attribute too. The
// identity and nanosecond fields of meta are left as they were.
void fill(DWORD attributes, FILETIME written, std::uint64_t size, bool link, FileMeta& meta) {
  meta.kind = link                                         ? FileKind::link
              : (attributes & FILE_ATTRIBUTE_DIRECTORY)    ? FileKind::folder
              : (attributes & FILE_ATTRIBUTE_DEVICE)       ? FileKind::other
                                                           : FileKind::file;
  meta.size = meta.kind == FileKind::file ? size : 0;
  meta.modified_ms = epoch_ms(written);
}

int meta_handle(HANDLE h, FileMeta& meta) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return win::fail_errno();
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  fill(info.dwFileAttributes, info.ftLastWriteTime, size, false, meta);
  return 0;
}

}  // namespace

int open_path(const std::string& path, int flags, int /*mode*/) {
  if (has_nul(path)) return errno = EINVAL, -1;
  DWORD access = 0;
  switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY: access = GENERIC_WRITE; break;
    case O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
  }
  // Appending writes land at the end whatever else writes the file.
  if (flags & O_APPEND) access = (access & ~GENERIC_WRITE) | FILE_APPEND_DATA | SYNCHRONIZE;
  // O_EXCL counts only together with O_CREAT, and is tested first so that an existing file is
  // refused rather than truncated when O_TRUNC is also given.
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) && (flags & O_EXCL))
    disposition = CREATE_NEW;
  else if ((flags & O_CREAT) && (flags & O_TRUNC))
    disposition = CREATE_ALWAYS;
  else if (flags & O_CREAT)
    disposition = OPEN_ALWAYS;
  else if (flags & O_TRUNC)
    disposition = TRUNCATE_EXISTING;
  HANDLE h = ::CreateFileW(win::long_path(path).c_str(), access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::fail_errno();
  // On success the descriptor owns the handle, and closing the descriptor closes both. Only when
  // this call fails must the handle be closed here. Binary mode keeps the CRT from translating
  // line ends.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), (flags & O_APPEND) | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return errno = EMFILE, -1;
  }
  return fd;
}

int meta_path(const std::string& path, FileMeta& meta, bool follow_links) {
  if (has_nul(path)) return errno = EINVAL, -1;
  const std::wstring wide = win::long_path(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return win::fail_errno();
  const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // Any reparse point counts as a link here, junctions included. Unless links are followed, the
  // attributes describe the link itself and no handle is opened.
  if (!reparse || !follow_links) {
    const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    fill(data.dwFileAttributes, data.ftLastWriteTime, size, reparse, meta);
    return 0;
  }
  // A link: what it leads to, through a handle that follows it.
  Handle h(::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return win::fail_errno();
  return meta_handle(h.h, meta);
}

// Always opens a handle, since the volume serial number and file index come only from one;
// together they show whether two paths, such as two hard links, name the same file.
int identify_path(const std::string& path, FileMeta& meta, bool follow_links) {
  if (has_nul(path)) return errno = EINVAL, -1;
  // Backup semantics are what allow a folder to be opened; the reparse flag opens the link itself
  // instead of its target.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Handle h(::CreateFileW(win::long_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags,
                         nullptr));
  if (!h) return win::fail_errno();
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandle(h.h, &info) ||
      !::GetFileInformationByHandleEx(h.h, FileBasicInfo, &basic, sizeof basic))
    return win::fail_errno();
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const bool link = !follow_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  fill(info.dwFileAttributes, info.ftLastWriteTime, size, link, meta);
  meta.device = info.dwVolumeSerialNumber;
  meta.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // Stamps only tell states apart: wrap (unsigned) rather than overflow.
  meta.modified_ns = static_cast<std::int64_t>(static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart) * 100u);
  // Ticks still count from 1601 here: a present-day value near 1.3e17 times 100 is 1.3e19, above
  // the signed limit of about 9.2e18, so the stamp turns negative. Compare stamps for equality,
  // not order.
  meta.changed_ns = static_cast<std::int64_t>(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart) * 100u);
  return 0;
}

// The handle stays the descriptor's property, so it is not wrapped in Handle, which would close
// it.
int meta_fd(int fd, FileMeta& meta) {
  const intptr_t h = ::_get_osfhandle(fd);
  if (h == -1) return errno = EBADF, -1;
  return meta_handle(reinterpret_cast<HANDLE>(h), meta);
}

std::int64_t read_fd_at(int fd, void* data, std::size_t n, std::uint64_t offset) {
  const intptr_t h = ::_get_osfhandle(fd);
  if (h == -1) return errno = EBADF, -1;
  // A synchronous handle reads at the given offset and moves its position.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // ReadFile counts in 32 bits, so one call asks for at most 1 GiB: a request for 3 GiB returns 1
  // GiB or less, and the caller must go on from the count returned.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, DWORD{1} << 30));
  // With an explicit offset, a read starting at or past the end fails with ERROR_HANDLE_EOF; that
  // is turned into the usual count of 0.
  if (!::ReadFile(reinterpret_cast<HANDLE>(h), data, want, &got, &at))
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : win::fail_errno();
  return got;
}

int seek_fd(int fd, std::uint64_t offset) {
  return ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int make_folder(const std::string& path, bool /*private_to_user*/) {
  if (has_nul(path)) return errno = EINVAL, -1;
  // The new folder takes the access rules of its parent, the user's own below
  // the profile.
  if (!::CreateDirectoryW(win::long_path(path).c_str(), nullptr)) return win::fail_errno();
  return 0;
}

int remove_file_path(const std::string& path) {
  if (has_nul(path)) return errno = EINVAL, -1;
  if (!::DeleteFileW(win::long_path(path).c_str())) return win::fail_errno();
  return 0;
}

// Tries up to three ways in turn: a rename through a handle, a plain replacing move, and that move
// again with the target's read-only attribute cleared.
int replace_path(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return errno = EINVAL, -1;
  const std::wstring source = win::long_path(from);
  const std::wstring target = win::long_path(to);
  {
    // One rename that replaces the target even when it is read-only
    // (Windows 10 1809 and later).
    Handle h(::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return win::fail_errno();
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    // The structure already has room for one character, so the added name bytes leave space for a
    // zero terminator; a 10-character target adds 20 bytes. FileNameLength counts bytes without
    // the terminator.
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS |
                  FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, target.data(), name_bytes);
    if (::SetFileInformationByHandle(h.h, kFileRenameInfoEx, info, static_cast<DWORD>(buf.size()))) return 0;
    // Access denied also goes on to the older way, where a read-only target is dealt with.
    const DWORD error = ::GetLastError();
    // Only a system without that call goes on to the older way.
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_CALL_NOT_IMPLEMENTED && error != ERROR_ACCESS_DENIED)
      return errno = win::errno_from(error), -1;
  }
  if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  // Saved before the attribute query, which may overwrite the last error.
  DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // The target's read-only attribute is cleared for the move; the old copy
    // stays in place until the rename replaces it, and gets its attribute
    // back when the move still fails.
    if (::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
      // Keeps the second move's error for the final report, before restoring the attribute can
      // replace it.
      error = ::GetLastError();
      ::SetFileAttributesW(target.c_str(), attributes);
    }
  }
  return errno = win::errno_from(error), -1;
}

int link_exclusive_path(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return errno = EINVAL, -1;
  // The new name is the first argument and the existing file the second. An existing target makes
  // the call fail, and on success both names lead to the same file.
  if (!::CreateHardLinkW(win::long_path(to).c_str(), win::long_path(from).c_str(), nullptr)) return win::fail_errno();
  return 0;
}

int move_exclusive_path(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return errno = EINVAL, -1;
  // With no flags an existing target is refused, and so is moving a file to another volume, which
  // would need a copy.
  if (!::MoveFileExW(win::long_path(from).c_str(), win::long_path(to).c_str(), 0)) return win::fail_errno();
  return 0;
}

}  // namespace rir
