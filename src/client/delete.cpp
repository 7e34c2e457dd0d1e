#include "client/delete.hpp"

#include <optional>

#include "client/command.hpp"
#include "client/local_files.hpp"
#include "client/reply_loops.hpp"

namespace rir {

namespace {

constexpr std::string_view kTarget = "vurozi::delete";

// Whether the local copy is still the one the server recorded: its time (absent
// when unreadable) equals the recorded one, absent included.
bool unchanged(const std::string& path, const std::optional<std::int64_t>& recorded) {
  auto local = modified_ms(path);
  return (local ? std::optional<std::int64_t>(*local) : std::nullopt) == recorded;
}

}  // namespace

Result<DeleteInfo> cmd_delete(std::string_view address, std::string_view user, std::string_view uid,
                              std::string_view workspace, std::vector<std::string> path_list, std::string_view rgx,
                              std::int64_t pending) {
  if (trim_white_space(workspace).empty()) return fail("workspace is empty");
  if (path_list.empty()) return fail("no files to be delete");

  auto cmd = Command::start(address, kTarget, CommandCode::delete_, HostName::before_connect, [&](std::string host) {
    return make_request<DeleteRequest>(std::string(user), std::move(host), std::string(uid), std::string(workspace),
                                       pending, std::move(path_list), std::string(rgx));
  });
  if (!cmd) return fail(std::move(cmd.error()));
  auto info = recv_after_notes<DeleteInfo>(*cmd);
  if (!info) return info;

  // The server names the local files; a copy changed since it was recorded stays.
  std::int64_t removed = 0;
  for (const auto& item : info->delete_item_list) {
    if (!item.client_file || !path_exists(*item.client_file)) continue;
    const std::string& path = *item.client_file;
    if (!unchanged(path, item.mod_time)) continue;
    if (auto gone = remove_local_copy(path); !gone) return fail(std::move(gone.error()));
    cmd->log(LogLevel::info, "delete file -- " + path);
    ++removed;
  }
  cmd->log(LogLevel::info, "delete " + std::to_string(removed) + " local files");
  return info;
}

}  // namespace rir
