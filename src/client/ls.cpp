#include "client/ls.hpp"

#include "client/command.hpp"

namespace rir {

Result<std::vector<LsEntry>> cmd_ls(std::string_view address, std::string_view user, std::string_view uid,
                                    std::string_view workspace, std::vector<std::string> path_list, bool ls_dir,
                                    bool recur, bool include_deleted, std::string_view rgx) {
  // An empty list goes to the server too.
  auto cmd = Command::start(address, "vurozi::ls", CommandCode::ls, HostName::after_connect, [&](std::string host) {
    return make_request<LsRequest>(std::string(user), std::move(host), std::string(uid), std::string(workspace),
                                   std::move(path_list), ls_dir, recur, include_deleted, std::string(rgx));
  });
  if (!cmd) return fail(std::move(cmd.error()));
  for (;;) {
    auto msg = cmd->receive();
    if (!msg) return fail(std::move(msg.error()));
    switch (msg->mf) {
      case MsgFlag::Warning: cmd->log(LogLevel::warn, msg->detail); continue;
      case MsgFlag::Recv: return cmd->parse<std::vector<LsEntry>>(msg->detail);
      case MsgFlag::Error: return fail(std::move(msg->detail));
      default: cmd->log(LogLevel::error, msg->detail); continue;  // Ok included
    }
  }
}

}  // namespace rir
