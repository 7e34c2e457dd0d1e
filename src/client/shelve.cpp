#include "client/shelve.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "client/prelude.hpp"
#include "client/upload.hpp"
#include "client/upload_hash_step.hpp"
#include "client/upload_progress.hpp"
#include "local/convertor.hpp"
#include "local/file_util.hpp"
#include "protocol/normalize.hpp"

namespace rir {

namespace {

constexpr std::string_view kTarget = "vurozi::shelve";

// Logs why a path has no conversion; true when it has one.
bool mapped_or_warn(const MapOutcome& outcome, const std::string& path) {
  switch (outcome.kind) {
    case MapOutcome::Mapped: return true;
    case MapOutcome::Disabled: log_warn(kTarget, path + " -- is disabled in workspace"); return false;
    case MapOutcome::NotMapped: log_warn(kTarget, path + " -- is not mapped in workspace"); return false;
  }
  return false;
}

ShelveRequest shelve_request(std::string_view user, std::string host, std::string_view uid, std::string_view workspace,
                             std::vector<std::string> arc_list, std::string rgx, std::int64_t pending,
                             std::vector<std::int64_t> pending_list) {
  return make_request<ShelveRequest>(std::string(user), std::move(host), std::string(uid), std::string(workspace),
                                     std::move(arc_list), std::move(rgx), pending, std::move(pending_list));
}

// Until the server's list: the paths it refuses are warned about.
Result<std::vector<std::string>> accepted_paths(Command& cmd) {
  for (;;) {
    auto msg = cmd.receive();
    if (!msg) return fail(std::move(msg.error()));
    switch (msg->mf) {
      case MsgFlag::Warning: {
        auto refused = Command::parse<std::vector<std::string>>(msg->detail);
        if (!refused) return fail(std::move(refused.error()));
        for (const auto& path : *refused) cmd.log(LogLevel::warn, path + " -- no permission");
        continue;
      }
      case MsgFlag::Recv: return Command::parse<std::vector<std::string>>(msg->detail);
      default: return fail(std::move(msg->detail));
    }
  }
}

Result<std::vector<std::string>> shelve_upload_files(Command& cmd, const std::vector<Accepted>& files,
                                                     const std::vector<std::optional<bool>>& stored,
                                                     const ProgressSender* progress, const StopFlag* stop) {
  const std::uint64_t total = files.size();
  report_progress(progress, ProgressUpdate{0, total});
  ProgressEndGuard end(progress);
  const std::size_t walk = std::min(files.size(), stored.size());
  // Null counts as held: only a plain "false" asks for the content.
  std::vector<bool> lacking(walk);
  for (std::size_t k = 0; k < walk; ++k) lacking[k] = files[k].digests && stored[k] == false;
  Uploader uploader(cmd.stream(), files, lacking, kTarget, "local file is changed during shelving.");
  auto up = with_collected_sends(cmd.stream(), [&]() -> Result<void> {
    for (std::size_t k = 0; k < walk; ++k) {
      const Accepted& f = files[k];
      if (lacking[k]) {
        auto index = to_json(IndexPath{static_cast<std::int64_t>(k), f.arc});
        if (auto sent = cmd.send(index); !sent) return sent;
        cmd.log(LogLevel::info, "sending file: " + *f.local);
        if (auto sent = uploader.upload(k); !sent) return sent;
      }
      report_progress(progress, ProgressUpdate{k + 1, total});
      if (auto s = check_stop(stop); !s) return s;
    }
    return {};
  });
  if (!up) return fail(std::move(up.error()));
  auto final_list = cmd.expect_ok(MsgFlag::Recv);
  if (!final_list) return fail(std::move(final_list.error()));
  return Command::parse<std::vector<std::string>>(*final_list);
}

}  // namespace

std::vector<ShelvePath> shelve_resolve_paths(const std::vector<std::string>& path_list,
                                             const std::vector<MappingRule>& rules) {
  std::vector<ShelvePath> pairs;
  std::unordered_set<std::string> seen;
  for (const auto& entry : path_list) {
    std::string e = normalize_text(entry);
    ShelvePath pair;
    if (selector_matches(e, "//")) {
      auto local = arc_to_local(e, rules);
      if (!mapped_or_warn(local, e)) continue;
      pair = {std::move(e), std::move(local.path)};
    } else {
      auto arc = local_to_arc(e, rules);
      if (!mapped_or_warn(arc, e)) continue;
      pair = {std::move(arc.path), std::move(e)};
    }
    // A NUL byte cannot occur in a text that names a path, so it keeps the two apart.
    if (seen.insert(pair.arc + '\0' + pair.local).second) pairs.push_back(std::move(pair));
  }
  return pairs;
}

std::vector<std::string> shelve_resolve_arcs(const std::vector<std::string>& path_list,
                                             const std::vector<MappingRule>& rules) {
  std::vector<std::string> arcs;
  for (auto& pair : shelve_resolve_paths(path_list, rules)) arcs.push_back(std::move(pair.arc));
  return arcs;
}

std::vector<std::string> shelve_collect_files(const std::vector<ShelvePath>& pairs,
                                              const std::vector<MappingRule>& rules) {
  std::vector<std::string> files;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string arc) {
    if (seen.insert(arc).second) files.push_back(std::move(arc));
  };
  for (const auto& pair : pairs) {
    if (!pair.arc.ends_with('/')) {
      add(pair.arc);
      continue;
    }
    for (const auto& file : list_files_recursive(pair.local)) {
      auto arc = local_to_arc(file, rules);
      if (mapped_or_warn(arc, file)) add(std::move(arc.path));
    }
  }
  return files;
}

Result<std::vector<std::string>> cmd_shelve_add(std::string_view address, std::string_view user, std::string_view uid,
                                                std::string_view workspace, std::int64_t pending,
                                                const std::vector<std::string>& path_list, std::string rgx,
                                                const ProgressSender* progress, const StopFlag* stop) {
  auto rules = workspace_prelude(address, user, uid, workspace);
  if (!rules) return fail(std::move(rules.error()));
  auto arc_list = shelve_collect_files(shelve_resolve_paths(path_list, *rules), *rules);
  if (arc_list.empty()) return fail("no files to be shelved");
  auto cmd = Command::start(address, kTarget, CommandCode::shelve_add, HostName::before_connect, [&](std::string host) {
    return shelve_request(user, std::move(host), uid, workspace, std::move(arc_list), std::move(rgx), pending, {});
  });
  if (!cmd) return fail(std::move(cmd.error()));

  auto accepted = accepted_paths(*cmd);
  if (!accepted) return fail(std::move(accepted.error()));
  std::vector<Accepted> files;
  files.reserve(accepted->size());
  for (auto& arc : *accepted) {
    auto local = arc_to_local(arc, *rules);
    files.push_back({std::move(arc), local.kind == MapOutcome::Mapped ? std::optional(std::move(local.path)) : std::nullopt,
                     std::nullopt});
  }
  DigestQueue digests(local_paths(files));
  if (auto hashed = hash_files(files, digests, kTarget, MissingFile::is_passed_over, stop); !hashed)
    return fail(std::move(hashed.error()));
  auto stored = exchange_content_ids<std::vector<std::optional<bool>>>(
      *cmd, files, "hash lock issue, you can try later or contact the user locking files.");
  if (!stored) return fail(std::move(stored.error()));
  return shelve_upload_files(*cmd, files, *stored, progress, stop);
}

Result<std::vector<std::pair<std::int64_t, std::vector<std::string>>>> cmd_shelve_query(
    std::string_view address, std::string_view user, std::string_view uid, std::string_view workspace,
    std::vector<std::int64_t> pending_list, std::string rgx) {
  std::vector<std::int64_t> asked = pending_list;
  auto shelves = Command::one_reply_as<std::vector<std::vector<std::string>>>(
      address, kTarget, CommandCode::shelve_query, HostName::before_connect,
      [&](std::string host) {
        return shelve_request(user, std::move(host), uid, workspace, {}, std::move(rgx), -1, std::move(pending_list));
      },
      MsgFlag::Recv);
  if (!shelves) return fail(std::move(shelves.error()));
  std::vector<std::pair<std::int64_t, std::vector<std::string>>> out;
  const std::size_t n = std::min(asked.size(), shelves->size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(asked[i], std::move((*shelves)[i]));
  return out;
}

Result<std::vector<std::string>> cmd_shelve_delete(std::string_view address, std::string_view user,
                                                   std::string_view uid, std::string_view workspace,
                                                   std::int64_t pending, const std::vector<std::string>& path_list,
                                                   std::string rgx) {
  if (pending == -1) return fail("please offer valid pending to query");
  auto rules = workspace_prelude(address, user, uid, workspace);
  if (!rules) return fail(std::move(rules.error()));
  auto arc_list = shelve_resolve_arcs(path_list, *rules);
  return Command::one_reply_as<std::vector<std::string>>(
      address, kTarget, CommandCode::shelve_delete, HostName::before_connect,
      [&](std::string host) {
        return shelve_request(user, std::move(host), uid, workspace, std::move(arc_list), std::move(rgx), pending, {});
      },
      MsgFlag::Recv);
}

}  // namespace rir
