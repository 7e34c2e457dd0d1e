/*
 * Sends one find request and returns the items of its single reply.
 */
#include "client/find.hpp"

#include "client/command.hpp"

namespace rir {

Result<std::vector<FindItem>> cmd_find(std::string_view address, std::string_view user, std::string_view uid,
                                       std::string_view name, std::string_view path, bool include_deleted,
                                       std::string_view rgx, std::int64_t max_number, bool descending) {
  return Command::one_reply_as<std::vector<FindItem>>(
      address, "vurozi::find", CommandCode::find, HostName::before_connect, [&](std::string host) {
        // No argument is checked or changed here: an empty name or a negative max_number enters
        // the request as given. The captures are references, so the builder must run before
        // cmd_find returns.
        return make_request<FindRequest>(std::string(user), std::move(host), std::string(uid), std::string(name),
                                         std::string(path), include_deleted, std::string(rgx), max_number,
                                         descending);
      });
}

}  // namespace rir
