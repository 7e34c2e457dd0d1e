/*
 * Turns a workspace's mapping text into an ordered list of rules. parse_mapping cuts the text into
 * lines and gives each to parse_line, which splits it at the arrow and cleans both sides; earlier
 * rules with a repeated server side are then dropped. Order matters, because path conversion lets
 * the last matching rule decide.
 */
#include "local/db/workspace.hpp"

#include <algorithm>
#include <set>

#include "protocol/normalize.hpp"

namespace rir {
namespace {

// A part is trimmed and loses every trailing ".": //p/main/... names //p/main/.
std::string_view clean_part(std::string_view part) {
  part = trim_white_space(part);
  while (part.ends_with('.')) part.remove_suffix(1);
  return part;
}

std::string local_side(std::string_view root, std::string_view part) {
  while (part.starts_with("./")) part.remove_prefix(2);
  return std::string(root) + normalize_text(part);
}

std::optional<MappingRule> parse_line(std::string_view root, std::string_view line) {
  std::vector<std::string_view> parts = split_all(line, "-->");
  for (auto& part : parts) part = clean_part(part);
  if (line.starts_with('-')) {
    if (parts.size() > 2 || parts[0].empty()) return std::nullopt;  // "-->..." has no server side
    MappingRule rule{std::nullopt, normalize_text(parts[0].substr(1)), false};
    if (parts.size() == 2) rule.local = local_side(root, parts[1]);
    return rule;
  }
  // An including rule needs both sides, so a line with no arrow or with two is skipped.
  if (parts.size() != 2) return std::nullopt;
  return MappingRule{local_side(root, parts[1]), normalize_text(parts[0]), true};
}

}  // namespace

std::vector<MappingRule> parse_mapping(std::string_view root, std::string_view mapping) {
  std::vector<MappingRule> rules;
  // When the last line has no newline, end is the text's size and start becomes size + 1, which
  // ends the loop.
  for (std::size_t start = 0; start <= mapping.size();) {
    std::size_t end = mapping.find('\n', start);
    if (end == std::string_view::npos) end = mapping.size();
    std::string_view line = trim_white_space(mapping.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    if (auto rule = parse_line(root, line)) rules.push_back(std::move(*rule));
  }

  // The last rule for each server side wins: keep from the end, then restore order.
  std::vector<MappingRule> kept;
  std::set<std::string> seen;
  // Rules for A, B and A again are kept as the second A, then B; reversing gives B, A.
  for (auto it = rules.rbegin(); it != rules.rend(); ++it)
    if (seen.insert(it->arc).second) kept.push_back(std::move(*it));
  std::reverse(kept.begin(), kept.end());
  return kept;
}

}  // namespace rir
