// Small operations on local paths and on the machine, shared by the commands.
// Paths are UTF-8 texts handed to the file system as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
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

// Whole milliseconds since the Unix epoch, rounded toward negative infinity.
std::int64_t to_epoch_ms(std::chrono::system_clock::time_point time);
// The same for a file-system time; any year a file system can hold fits.
std::int64_t to_epoch_ms(const timespec& time);
// The last modification time of the path (links followed), in milliseconds.
Result<std::int64_t> modified_ms(const std::string& path);

// The first of base+n, base+(n+1), ... that does not exist; advances `counter`
// past every name tried.
std::string first_free_name(std::string_view base, std::int32_t& counter);
// The path with ".yxt" appended, or the first free name with a counter after
// that; `counter` goes on from where the free-name search left it, so that a
// creation that finds the name taken after all asks first_free_name next.
std::string temp_download_name(std::string_view path, std::int32_t& counter);
std::string temp_download_name(std::string_view path);

// Every file below the folder (or the path itself when it is a file): root first,
// depth first, links to folders not followed, unreadable entries left out.
std::vector<std::string> list_files_recursive(const std::string& folder);

// The machine's host name, asked anew on every call. A name that is not valid
// UTF-8 is an error whose text is the name with U+FFFD replacements.
Result<std::string> local_host_name();

}  // namespace rir
