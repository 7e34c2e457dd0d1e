// The group commands: each sends one GroupRequest and reads one reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/reply_admin.hpp"

namespace rir {

// An absent email, desc or groups is sent as null, which differs from an empty text. The result is
// the reply's text.
Result<std::string> cmd_group_add(std::string_view address, std::string_view user, std::string_view uid,
                                  std::string_view grp_name, const std::optional<std::string>& email,
                                  const std::optional<std::string>& desc, const std::optional<std::string>& groups);
// Sends the name alone, with the other fields null. Whether such a group exists is not looked at
// before sending, so the answer rests with the reply.
Result<std::string> cmd_group_delete(std::string_view address, std::string_view user, std::string_view uid,
                                     std::string_view grp_name);
// A Warning reply is logged and gives the empty text.
Result<std::string> cmd_group_edit(std::string_view address, std::string_view user, std::string_view uid,
                                   std::string_view grp_name, const std::optional<std::string>& email,
                                   const std::optional<std::string>& desc, const std::optional<std::string>& groups);
// Gives one item, decoded from the reply; the name is sent as given, even when empty.
Result<GroupQueryItem> cmd_group_query(std::string_view address, std::string_view user, std::string_view uid,
                                       std::string_view grp_name);
// Gives the same kind of item as the query, but as a list, and takes no name.
Result<std::vector<GroupQueryItem>> cmd_group_list(std::string_view address, std::string_view user,
                                                   std::string_view uid);

}  // namespace rir
