// revert: gives files back to the server's state and makes reverted edits read-only again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/error.hpp"

namespace rir {

// A reverted server path and the action that was undone, if the server names one.
using RevertedItem = std::pair<std::string, std::optional<std::string>>;

Result<std::vector<RevertedItem>> cmd_revert(std::string_view address, std::string_view user, std::string_view uid,
                                             std::string_view workspace, std::vector<std::string> path_list,
                                             std::vector<std::int64_t> pending_list, std::string_view rgx);

}  // namespace rir
