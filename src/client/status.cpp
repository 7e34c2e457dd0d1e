/*
 * Gets the state of files from the server in one exchange. The request is built inside
 * Command::start's callback, and the detail text that ok_remembering_errors returns is parsed into
 * the status items.
 */
#include "client/status.hpp"

#include "client/command.hpp"
#include "client/reply_loops.hpp"

namespace rir {

Result<std::vector<StatusItem>> cmd_status(std::string_view address, std::string_view user, std::string_view uid,
                                           std::string_view workspace, std::vector<std::string> path_list,
                                           std::string_view rgx) {
  // Comes before Command::start, so an empty list ends here and no request is built.
  if (path_list.empty()) return fail("no files to check status");
  auto cmd = Command::start(address, "vurozi::status", CommandCode::status, HostName::before_connect,
                            [&](std::string host) {
                              // The views are copied into owned strings, while path_list is moved
                              // out through the reference capture and must not be read after this.
                              return make_request<StatusRequest>(std::string(user), std::move(host), std::string(uid),
                                                                 std::string(workspace), std::move(path_list),
                                                                 std::string(rgx));
                            });
  if (!cmd) return fail(std::move(cmd.error()));
  auto detail = ok_remembering_errors(*cmd);
  if (!detail) return fail(std::move(detail.error()));
  return cmd->parse<std::vector<StatusItem>>(*detail);
}

}  // namespace rir
