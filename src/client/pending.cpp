#include "client/pending.hpp"

#include "client/command.hpp"

namespace rir {

namespace {
constexpr std::string_view kTarget = "vurozi::pending";
}  // namespace

Result<PendingInfo> cmd_pending(std::string_view address, std::string_view user, std::string_view uid,
                                std::string_view workspace, const std::vector<std::string>& path_list,
                                const std::vector<std::int64_t>& pendinglist, std::int64_t new_pending,
                                std::string_view rgx) {
  return Command::one_reply_as<PendingInfo>(
      address, kTarget, CommandCode::pending, HostName::before_connect, [&](std::string host) {
        return make_request<PendingRequest>(std::string(user), std::move(host), std::string(uid),
                                            std::string(workspace), pendinglist, path_list, new_pending,
                                            std::string(rgx));
      });
}

Result<std::vector<PendingFileInfo>> cmd_pendinglist_query(std::string_view address, std::string_view user,
                                                           std::string_view uid,
                                                           const std::vector<std::int64_t>& pending_list) {
  return Command::one_reply_as<std::vector<PendingFileInfo>>(
      address, kTarget, CommandCode::pendinglist_query, HostName::before_connect, [&](std::string host) {
        return make_request<PendinglistQueryRequest>(std::string(user), std::move(host), std::string(uid),
                                                     pending_list);
      });
}

}  // namespace rir
