// The per-user folder that stands for the roaming application-data folder.
#pragma once

#include <string>

#include "protocol/error.hpp"

namespace rir {

// $XDG_CONFIG_HOME when it is set and absolute, else $HOME/.config; without
// either the text "failed to get config dir".
Result<std::string> roaming_app_data_dir();

// The per-user data folder "yx" inside it; nothing is created.
Result<std::string> yx_folder_path();

}  // namespace rir
