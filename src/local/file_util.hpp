// Small operations on local paths and on the machine, shared by the commands.
// Paths are UTF-8 texts handed to the file system as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/error.hpp"

namespace rir {

// True when the path has metadata (links followed); any failure counts as absent.
bool path_exists(const std::string& path);
// True when the path names a regular file (links followed).
bool is_existing_file(const std::string& path);

Result<bool> is_readonly(const std::string& path);
Result<void> set_readonly(const std::string& path, bool readonly);

// Removes a file (or a link itself), never a folder; the error is the system's text.
Result<void> remove_file(const std::string& path);

// True when the name itself is a symbolic link, whatever it points to.
bool is_link(const std::string& path);

// What is at a path, for telling a file that changed from the one seen before:
// whether anything is there (a dangling link included) and the identity of the
// file it names (the link's own when it leads nowhere).
struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity file_identity(const std::string& path);

// What file_identity, path_exists and modified_ms tell of a path, read in
// one lookup (two for a link) where the path or its target is there or
// missing: the identity, and the modification time when something is there
// once links are followed, else the lookup's errno.
struct PathLook {
  FileIdentity identity;
  std::optional<std::int64_t> modified_ms;
  int error = 0;
};
PathLook look_up(const std::string& path);

// How a file gets the name it is kept under. `beside`: a second (hard) link,
// so that the file stays at its path until a rename over that path replaces
// it and the path is never empty; `move`: renamed away. Where the file system
// has no hard links, `beside` moves; where it cannot rename without replacing,
// `move` links and then unlinks.
enum class KeepBy : std::uint8_t { beside, move };
// Gives the file at `path` the first free name of path.local, path.local0,
// path.local1, ..., taken exclusively, so that nothing there is ever
// replaced (a dangling link included). Returns that name.
Result<std::string> keep_as_local(const std::string& path, KeepBy how);

// Whole milliseconds since the Unix epoch, rounded toward negative infinity.
std::int64_t to_epoch_ms(std::chrono::system_clock::time_point time);
// The same for a file-system time; any year a file system can hold fits.
std::int64_t to_epoch_ms(const timespec& time);
// The last modification time of the path (links followed), in milliseconds.
Result<std::int64_t> modified_ms(const std::string& path);

// The first of base+n, base+(n+1), ... that does not exist; advances `counter`
// past every name tried.
std::string first_free_name(std::string_view base, std::int32_t& counter);
// The temporary download name: the path with ".yxt" appended when that is
// free, else the first free name with a counter after it. An exclusive
// creation tries temp_download_base first and, when something is there,
// first_free_name over it: the same names without the first lookup.
std::string temp_download_base(std::string_view path);
std::string temp_download_name(std::string_view path);

// Every file below the folder (or the path itself when it is a file): root first,
// depth first, links to folders not followed, unreadable entries left out.
std::vector<std::string> list_files_recursive(const std::string& folder);

// The machine's host name, asked anew on every call. A name that is not valid
// UTF-8 is an error whose text is the name with U+FFFD replacements.
Result<std::string> local_host_name();

}  // namespace rir
