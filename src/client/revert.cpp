#include "client/revert.hpp"

#include "client/command.hpp"
#include "client/local_files.hpp"
#include "client/prelude.hpp"
#include "client/reply_loops.hpp"
#include "local/convertor.hpp"

namespace rir {

namespace {
constexpr std::string_view kTarget = "vurozi::revert";
}  // namespace

Result<std::vector<RevertedItem>> cmd_revert(std::string_view address, std::string_view user, std::string_view uid,
                                             std::string_view workspace, std::vector<std::string> path_list,
                                             std::vector<std::int64_t> pending_list, std::string_view rgx) {
  auto rules = workspace_prelude(address, user, uid, workspace);
  if (!rules) return fail(std::move(rules.error()));
  if (path_list.empty() && pending_list.empty()) return fail("no files to revert");

  auto cmd = Command::start(address, kTarget, CommandCode::revert, HostName::before_connect, [&](std::string host) {
    return make_request<RevertRequest>(std::string(user), std::move(host), std::string(uid), std::string(workspace),
                                       std::move(path_list), std::move(pending_list), std::string(rgx));
  });
  if (!cmd) return fail(std::move(cmd.error()));
  auto detail = ok_remembering_errors(*cmd);
  if (!detail) return fail(std::move(detail.error()));
  auto items = cmd->parse<std::vector<RevertedItem>>(*detail);
  if (!items) return items;

  // Only an undone edit had made its file writable.
  for (const auto& [arc, action] : *items) {
    if (action != "edit") continue;
    auto local = arc_to_local(arc, *rules);
    if (local.kind != MapOutcome::Mapped || !is_existing_file(local.path)) continue;
    if (auto set = match_readonly(local.path, true); !set) return fail(std::move(set.error()));
  }
  return items;
}

}  // namespace rir
