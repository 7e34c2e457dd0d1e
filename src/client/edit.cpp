/*
 * Opens files for edit on the server, then makes the local copies writable. The workspace's
 * mapping comes first, because the reply names server paths and only the mapping turns them into
 * local ones. The read-only attributes change last, after a good reply, so a failed request leaves
 * the local files as they were.
 */
#include "client/edit.hpp"

#include "client/command.hpp"
#include "client/local_files.hpp"
#include "client/prelude.hpp"
#include "client/reply_loops.hpp"
#include "local/convertor.hpp"

namespace rir {

namespace {
constexpr std::string_view kTarget = "vurozi::edit";
}  // namespace

Result<EditInfo> cmd_edit(std::string_view address, std::string_view user, std::string_view uid,
                          std::string_view workspace, std::vector<std::string> path_list, std::string_view rgx,
                          std::int64_t pending) {
  // Both checks come before the workspace query, so a call without a workspace or paths ends
  // early.
  if (trim_white_space(workspace).empty()) return fail("workspace is empty");
  if (path_list.empty()) return fail("no files to be edit");
  auto rules = workspace_prelude(address, user, uid, workspace);
  if (!rules) return fail(std::move(rules.error()));

  auto cmd = Command::start(address, kTarget, CommandCode::edit, HostName::before_connect, [&](std::string host) {
    // The list is moved into the request, so this builder serves one call only.
    return make_request<EditRequest>(std::string(user), std::move(host), std::string(uid), std::string(workspace),
                                     pending, std::move(path_list), std::string(rgx));
  });
  if (!cmd) return fail(std::move(cmd.error()));
  auto info = recv_after_notes<EditInfo>(*cmd);
  if (!info) return info;

  // The files the server opened become writable; paths the workspace does not map are left alone.
  for (const auto& arc : info->arc_file_list) {
    auto local = arc_to_local(arc, *rules);
    if (local.kind != MapOutcome::Mapped) continue;
    if (!path_exists(local.path)) {
      cmd->log(LogLevel::warn, local.path + " -- local file doesn't exist");
      continue;
    }
    if (auto writable = match_readonly(local.path, false); !writable) return fail(std::move(writable.error()));
  }
  return info;
}

}  // namespace rir
