// The user commands: each sends one UserRequest and reads one reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/reply_admin.hpp"

namespace rir {

// An absent optional and an empty string are different requests: the first goes as null, the
// second as the empty text. The result is the text of the server's reply.
Result<std::string> cmd_user_add(std::string_view address, std::string_view user, std::string_view uid,
                                 std::string_view username, const std::optional<std::string>& fullname,
                                 const std::optional<std::string>& passwd, const std::optional<std::string>& groups,
                                 const std::optional<std::string>& email, const std::optional<std::string>& desc);
Result<std::string> cmd_user_delete(std::string_view address, std::string_view user, std::string_view uid,
                                    std::string_view username);
// Takes the same optional fields as add, plus new_passwd, which goes in a field of its own beside
// passwd. The username is the only name in the request, so it says which user is meant.
Result<std::string> cmd_user_edit(std::string_view address, std::string_view user, std::string_view uid,
                                  std::string_view username, const std::optional<std::string>& fullname,
                                  const std::optional<std::string>& passwd,
                                  const std::optional<std::string>& new_passwd,
                                  const std::optional<std::string>& groups, const std::optional<std::string>& email,
                                  const std::optional<std::string>& desc);
// The reply is parsed into one item, unlike the commands above, which give its text.
Result<UserQueryItem> cmd_user_query(std::string_view address, std::string_view user, std::string_view uid,
                                     std::string_view username);
// Takes no username and no paging values; the whole list comes from one reply.
Result<std::vector<UserQueryItem>> cmd_user_list(std::string_view address, std::string_view user,
                                                 std::string_view uid);

}  // namespace rir
