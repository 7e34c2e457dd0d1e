// The mapping text of a workspace, parsed into rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rir {

// One usable line of a mapping text. A side ending in "/" names a folder.
struct MappingRule {
  std::optional<std::string> local;  // root text followed by the local part; absent for "-//arc" alone
  std::string arc;                   // the server side, normalised
  bool include = true;               // false for a line that begins with "-"

  bool operator==(const MappingRule&) const = default;
};

// The rules of `mapping` with the workspace `root` (used exactly as given) put in
// front of every local side. Unusable lines are skipped; for each server side the
// last line that names it wins and stands at that line's position.
std::vector<MappingRule> parse_mapping(std::string_view root, std::string_view mapping);

}  // namespace rir
