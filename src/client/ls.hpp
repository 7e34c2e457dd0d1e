// ls: lists server folders.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/error.hpp"

namespace rir {

// A listed server path and the names found there.
using LsEntry = std::pair<std::string, std::vector<std::string>>;

Result<std::vector<LsEntry>> cmd_ls(std::string_view address, std::string_view user, std::string_view uid,
                                    std::string_view workspace, std::vector<std::string> path_list, bool ls_dir,
                                    bool recur, bool include_deleted, std::string_view rgx);

}  // namespace rir
