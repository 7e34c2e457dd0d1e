// What the file commands do to workspace files besides the transfers.
#pragma once

#include <string>

#include "protocol/error.hpp"

namespace rir {

// Gives the file's read-only attribute the value `readonly`, writing it only
// when it differs; a failed read or write fails with its text.
Result<void> match_readonly(const std::string& path, bool readonly);

// Removes a local copy, read-only or not.
Result<void> remove_local_copy(const std::string& path);

}  // namespace rir
