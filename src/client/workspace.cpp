#include "client/workspace.hpp"

#include "client/command.hpp"

namespace rir {

namespace {

constexpr std::string_view kTarget = "vurozi::workspace";

}  // namespace

Result<WorkspaceItem> cmd_workspace_query(std::string_view address, std::string_view user, std::string_view uid,
                                          std::string_view name) {
  auto cmd = Command::start(address, kTarget, CommandCode::workspace_query, HostName::after_connect,
                            [&](std::string host) {
                              return make_request<WorkspaceRequest>(std::string(user), std::move(host),
                                                                    std::string(uid), std::string(name), "", "", "",
                                                                    "", 0, 500, 0, false);
                            });
  if (!cmd) return fail(std::move(cmd.error()));
  return cmd->expect_ok_as<WorkspaceItem>();
}

}  // namespace rir
