/*
 * Sends one lock request for paths, pending numbers or both, then reads replies through
 * ok_after_warnings until it has the list of texts to return.
 */
#include "client/lock.hpp"

#include "client/command.hpp"
#include "client/reply_loops.hpp"

namespace rir {

Result<std::vector<std::string>> cmd_lock(std::string_view address, std::string_view user, std::string_view uid,
                                          std::string_view workspace, std::vector<std::string> path_list,
                                          std::vector<std::int64_t> pending_list, std::string_view rgx) {
  // One list is enough: no paths with a pending_list of {12} goes on, and only two empty lists
  // fail.
  if (path_list.empty() && pending_list.empty()) return fail("no files to lock");
  auto cmd = Command::start(address, "vurozi::lock", CommandCode::lock, HostName::before_connect,
                            [&](std::string host) {
                              // Both lists are moved out, so the request can be built once.
                              return make_request<LockRequest>(std::string(user), std::move(host), std::string(uid),
                                                               std::string(workspace), std::move(path_list),
                                                               std::move(pending_list), std::string(rgx));
                            });
  if (!cmd) return fail(std::move(cmd.error()));
  return ok_after_warnings<std::vector<std::string>>(*cmd);
}

}  // namespace rir
