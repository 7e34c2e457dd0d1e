// Local data paths: the files this client keeps for itself.
#pragma once

#include <string>
#include <string_view>

#include "protocol/error.hpp"

namespace rir {

// The full path of a path key such as "c_login_ticket". The "c" keys live in the
// per-user data folder "yx", which is created here (one level) when missing.
Result<std::string> resolve_path(std::string_view key);

// Creates every missing level of `dir`, for this user only (mode 0700) or as
// the system makes new folders; levels that exist are left as they are.
Result<void> create_folders(const std::string& dir, bool private_to_user);
inline Result<void> create_private_folders(const std::string& dir) { return create_folders(dir, true); }

// The per-user data folder "yx", created with its parents when missing.
Result<std::string> yx_data_dir();

}  // namespace rir
