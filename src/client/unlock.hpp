// unlock: releases locks on server files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/error.hpp"

namespace rir {

// The server's texts about the released locks.
Result<std::vector<std::string>> cmd_unlock(std::string_view address, std::string_view user, std::string_view uid,
                                            std::string_view workspace, bool force, std::vector<std::string> path_list,
                                            std::vector<std::int64_t> pending_list, std::string_view rgx);

}  // namespace rir
