/*
 * Asks the server for its information with a request that carries only the user, host and uid, and
 * returns the single reply as a SerInfo.
 */
#include "client/info.hpp"

#include "client/command.hpp"

namespace rir {

Result<SerInfo> cmd_info(std::string_view address, std::string_view user, std::string_view uid) {
  return Command::one_reply_as<SerInfo>(address, "vurozi::info", CommandCode::info, HostName::before_connect,
                                        [&](std::string host) {
                                          return make_request<InfoRequest>(std::string(user), std::move(host),
                                                                           std::string(uid));
                                        });
}

}  // namespace rir
