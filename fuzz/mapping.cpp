// The mapping parser and both path conversions. The input is four texts split
// at NUL bytes: the workspace root, the mapping text, a server path and a
// local path. Texts from the server and from Python are always UTF-8; the
// stronger checks hold for those.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "local/convertor.hpp"
#include "local/db/workspace.hpp"
#include "protocol/network.hpp"
#include "protocol/normalize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rir;
  std::string_view input = fuzz::as_text(data, size);
  std::string_view part[4];
  for (auto& p : part) {
    std::size_t end = input.find('\0');
    p = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  const auto [root, mapping, arc_path, local_path] = part;
  const bool utf8 = validate_utf8(fuzz::as_text(data, size)).has_value();

  std::vector<MappingRule> rules = parse_mapping(root, mapping);
  std::set<std::string> arcs;
  for (const MappingRule& r : rules) {
    fuzz::check(arcs.insert(r.arc).second, "two rules for one server side", r.arc);
    fuzz::check(!r.local || r.local->starts_with(root), "a local side without the root in front", r.local.value_or(""));
    if (utf8) fuzz::check(normalize_text(r.arc) == r.arc, "a server side that is not normalised", r.arc);
  }

  for (std::string_view path : {arc_path, local_path}) {
    MapOutcome to_local = arc_to_local(path, rules);
    MapOutcome to_arc = local_to_arc(path, rules);
    for (const MapOutcome& m : {to_local, to_arc})
      fuzz::check(m.kind == MapOutcome::Mapped || m.path.empty(), "a path without a mapping");
    if (!utf8) continue;
    std::string normal = normalize_text(path);
    fuzz::check(normalize_text(normal) == normal, "normalising twice changes the text", path);
    fuzz::check(selector_matches(path, path) == !normal.empty(), "a path does not select itself", path);
  }
  (void)selector_matches(arc_path, local_path);
  (void)selector_matches(local_path, arc_path);
  return 0;
}
