// Conversion of paths between server form and local form through a workspace's rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "local/db/workspace.hpp"

namespace rir {

struct MapOutcome {
  enum Kind { NotMapped, Disabled, Mapped };
  Kind kind = NotMapped;
  std::string path;  // the converted path when Mapped

  static MapOutcome mapped(std::string path) { return {Mapped, std::move(path)}; }
  bool operator==(const MapOutcome&) const = default;
};

// True when `selector` names `entry` exactly or, ending in "/", as a folder above it.
bool selector_matches(std::string_view entry, std::string_view selector);

MapOutcome arc_to_local(std::string_view arc_path, const std::vector<MappingRule>& rules);
MapOutcome local_to_arc(std::string_view local_path, const std::vector<MappingRule>& rules);

}  // namespace rir
