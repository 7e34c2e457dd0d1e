// add: puts local files under the server's control.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "local/db/workspace.hpp"
#include "protocol/error.hpp"
#include "protocol/reply_file.hpp"

namespace rir {

// One file to add: its server path and its local path.
struct AddPair {
  std::string arc;
  std::string local;
  bool operator==(const AddPair&) const = default;
};

// The entries of `path_list` (local or server paths, files or folders ending
// in "/") turned into pairs through the workspace rules, entry by entry;
// duplicates between entries stay. Folders are walked on the local disk.
std::vector<AddPair> expand_add_paths(const std::vector<MappingRule>& rules, const std::vector<std::string>& path_list);

Result<AddInfo> cmd_add(std::string_view address, std::string_view user, std::string_view uid,
                        std::string_view workspace, const std::vector<std::string>& path_list, std::string_view rgx,
                        std::int64_t pending);

}  // namespace rir
