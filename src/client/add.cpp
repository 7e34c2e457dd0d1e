#include "client/add.hpp"

#include <cstddef>
#include <optional>
#include <unordered_set>

#include "client/log.hpp"
#include "client/prelude.hpp"
#include "client/reply_loops.hpp"
#include "local/convertor.hpp"
#include "local/file_util.hpp"
#include "protocol/normalize.hpp"

namespace rir {

namespace {

constexpr std::string_view kTarget = "vurozi::add";

bool mapped(const MapOutcome& m) { return m.kind == MapOutcome::Mapped; }

// A file entry yields a pair only when its conversion leads back to it exactly.
std::optional<AddPair> file_pair(const std::string& e, bool server, const std::vector<MappingRule>& rules) {
  if (server) {
    auto local = arc_to_local(e, rules);
    if (mapped(local)) {
      auto back = local_to_arc(local.path, rules);
      if (mapped(back) && back.path == e) return AddPair{e, std::move(local.path)};
    }
  } else {
    auto arc = local_to_arc(e, rules);
    if (mapped(arc)) {
      auto back = arc_to_local(arc.path, rules);
      if (mapped(back) && back.path == e) return AddPair{std::move(arc.path), e};
    }
  }
  log_warn(kTarget, e + " -- not mapped in workspace.");
  return std::nullopt;
}

// The position of the last rule that `covers`, or -1.
template <class Covers>
std::ptrdiff_t last_covering(const std::vector<MappingRule>& rules, Covers covers) {
  for (std::size_t i = rules.size(); i-- > 0;)
    if (covers(rules[i])) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// The local folders to walk for a local folder entry. Rules after the last one
// that includes the folder are not consulted.
std::vector<std::string> local_folders(const std::string& e, const std::vector<MappingRule>& rules) {
  const auto k = last_covering(rules, [&](const MappingRule& r) {
    return r.include && r.local && selector_matches(e, *r.local);
  });
  std::vector<std::string> folders;
  if (k < 0) return folders;
  folders.push_back(e);
  for (std::ptrdiff_t i = 0; i <= k; ++i) {
    const auto& r = rules[i];
    if (r.include && r.local && selector_matches(*r.local, e)) folders.push_back(*r.local);
  }
  return folders;
}

// The same for a server folder entry: where it lies locally, then the local
// sides of the rules for server paths below it (exclusions too).
std::vector<std::string> server_folders(const std::string& e, const std::vector<MappingRule>& rules) {
  const auto k = last_covering(rules, [&](const MappingRule& r) { return r.include && selector_matches(e, r.arc); });
  std::vector<std::string> folders;
  if (k < 0) return folders;
  if (auto local = arc_to_local(e, rules); mapped(local)) folders.push_back(std::move(local.path));
  for (std::ptrdiff_t i = 0; i <= k; ++i) {
    const auto& r = rules[i];
    if (r.local && selector_matches(r.arc, e)) folders.push_back(*r.local);
  }
  return folders;
}

// Only the outermost folders, so that nothing is walked twice. A folder takes
// in what equals it or lies inside it; a bare byte prefix would let C:/ws/x
// swallow C:/ws/xy/.
std::vector<std::string> outermost(const std::vector<std::string>& folders) {
  std::vector<std::string> kept = folders;
  for (const auto& r : folders) {
    if (std::erase_if(kept, [&](const std::string& t) { return selector_matches(t, r); }) > 0) kept.push_back(r);
  }
  return kept;
}

// Every file below the folders whose conversion leads back to it. For a server
// folder the server path must also lie at or under the entry: a local folder
// may hold files that a later rule maps somewhere else on the server.
void folder_pairs(const std::string& e, bool server, const std::vector<std::string>& folders,
                  const std::vector<MappingRule>& rules, std::vector<AddPair>& out) {
  std::unordered_set<std::string> seen;
  for (const auto& folder : outermost(folders)) {
    for (const auto& found : list_files_recursive(folder)) {
      if (!seen.insert(found).second) continue;
      std::string file = normalize_text(found);
      auto arc = local_to_arc(file, rules);
      if (!mapped(arc)) continue;
      auto back = arc_to_local(arc.path, rules);
      if (!mapped(back) || back.path != file) continue;
      if (server && !selector_matches(arc.path, e)) continue;
      out.push_back({std::move(arc.path), std::move(file)});
    }
  }
}

}  // namespace

std::vector<AddPair> expand_add_paths(const std::vector<MappingRule>& rules, const std::vector<std::string>& path_list) {
  std::vector<AddPair> pairs;
  for (const auto& entry : path_list) {
    const std::string e = normalize_text(entry);
    const bool server = e.starts_with("//");
    if (!e.ends_with('/')) {  // the empty entry counts as a local file
      if (auto pair = file_pair(e, server, rules)) pairs.push_back(std::move(*pair));
      continue;
    }
    folder_pairs(e, server, server ? server_folders(e, rules) : local_folders(e, rules), rules, pairs);
  }
  return pairs;
}

Result<AddInfo> cmd_add(std::string_view address, std::string_view user, std::string_view uid,
                        std::string_view workspace, const std::vector<std::string>& path_list, std::string_view rgx,
                        std::int64_t pending) {
  if (trim_white_space(workspace).empty()) return fail("workspace is empty");
  auto rules = workspace_prelude(address, user, uid, workspace);
  if (!rules) return fail(std::move(rules.error()));

  std::vector<std::string> arc_file_list;
  for (auto& pair : expand_add_paths(*rules, path_list)) {
    if (!is_existing_file(pair.local)) log_warn(kTarget, pair.local + " -- file doesn't exist");
    arc_file_list.push_back(std::move(pair.arc));
  }
  if (arc_file_list.empty()) return fail("no files to be added");

  auto cmd = Command::start(address, kTarget, CommandCode::add, HostName::before_connect, [&](std::string host) {
    return make_request<AddRequest>(std::string(user), std::move(host), std::string(uid), std::string(workspace),
                                    pending, std::move(arc_file_list), std::string(rgx));
  });
  if (!cmd) return fail(std::move(cmd.error()));
  return ok_after_warnings<AddInfo>(*cmd);
}

}  // namespace rir
