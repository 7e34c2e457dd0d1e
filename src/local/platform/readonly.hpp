// The read-only attribute of a file: here, a file without any write permission bit.
#pragma once

#include <string>

#include "protocol/error.hpp"

namespace rir {

Result<bool> os_is_readonly(const std::string& path);

// Setting removes every write bit; clearing adds the owner's write bit only,
// so a file never becomes writable for group or others.
Result<void> os_set_readonly(const std::string& path, bool readonly);

}  // namespace rir
