// The server-information command.
#pragma once

#include <string_view>

#include "protocol/error.hpp"
#include "protocol/reply_info.hpp"

namespace rir {

Result<SerInfo> cmd_info(std::string_view address, std::string_view user, std::string_view uid);

}  // namespace rir
