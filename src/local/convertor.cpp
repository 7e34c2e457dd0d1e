#include "local/convertor.hpp"

#include "protocol/normalize.hpp"

namespace rir {
namespace {

enum class Direction { ToLocal, ToArc };

MapOutcome convert(std::string_view given, const std::vector<MappingRule>& rules, Direction dir) {
  std::string path = normalize_text(given);
  // The last rule that matches decides.
  for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
    // A rule without a local side can only disable server paths.
    if (!it->local && (dir == Direction::ToArc || it->include)) continue;
    const std::string& key = dir == Direction::ToLocal ? it->arc : *it->local;
    bool folder = !key.empty() && key.ends_with('/');
    if (folder ? !selector_matches(path, key) : key != path) continue;
    if (!it->include) return {MapOutcome::Disabled, {}};
    // Only the matched leading key is replaced: the same text further on (a root
    // such as /w inside /w/src/w/a.txt) belongs to the rest of the path.
    std::size_t matched = folder ? normalize_text(key).size() : key.size();
    const std::string& replacement = dir == Direction::ToLocal ? *it->local : it->arc;
    return MapOutcome::mapped(replacement + path.substr(matched));
  }
  return {};
}

}  // namespace

bool selector_matches(std::string_view entry_text, std::string_view selector_text) {
  std::string entry = normalize_text(entry_text);
  std::string selector = normalize_text(selector_text);
  if (entry.empty() || selector.empty() || selector.size() > entry.size() || !entry.starts_with(selector))
    return false;
  auto entry_parts = split_all(entry, "/");
  auto selector_parts = split_all(selector, "/");
  if (entry_parts.size() > selector_parts.size() && !selector.ends_with('/')) return false;
  std::size_t n = std::min(entry_parts.size(), selector_parts.size());
  for (std::size_t i = 0; i < n; ++i)
    if (!entry_parts[i].empty() && !selector_parts[i].empty() && entry_parts[i] != selector_parts[i]) return false;
  return true;
}

MapOutcome arc_to_local(std::string_view arc_path, const std::vector<MappingRule>& rules) {
  return convert(arc_path, rules, Direction::ToLocal);
}

MapOutcome local_to_arc(std::string_view local_path, const std::vector<MappingRule>& rules) {
  return convert(local_path, rules, Direction::ToArc);
}

}  // namespace rir
