/*
 * Sends the paths and rgx in one erase request and returns its single reply as an EraseInfo.
 */
#include "client/erase.hpp"

#include "client/command.hpp"

namespace rir {

Result<EraseInfo> cmd_erase(std::string_view address, std::string_view user, std::string_view uid,
                            const std::vector<std::string>& path_list, std::string_view rgx) {
  return Command::one_reply_as<EraseInfo>(
      address, "vurozi::erase", CommandCode::erase, HostName::before_connect,
      [&](std::string host) {
        // The list is const here, so the request gets a copy of it.
        return make_request<EraseRequest>(std::string(user), std::move(host), std::string(uid), path_list,
                                          std::string(rgx));
      },
      MsgFlag::Recv);
}

}  // namespace rir
