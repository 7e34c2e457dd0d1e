// The privilege commands: each sends one PrivilegeRequest and reads one reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/reply_admin.hpp"

namespace rir {

Result<std::string> cmd_privilege_add(std::string_view address, std::string_view user, std::string_view uid,
                                      std::string_view group_name, std::string_view permission,
                                      std::string_view path, std::string_view comment);
Result<std::string> cmd_privilege_delete_by_id(std::string_view address, std::string_view user,
                                               std::string_view uid, std::int64_t id);
Result<std::string> cmd_privilege_edit(std::string_view address, std::string_view user, std::string_view uid,
                                       std::int64_t id, std::string_view group_name, std::string_view permission,
                                       std::string_view path, std::string_view comment);
Result<PrivilegeQueryItem> cmd_privilege_query_by_id(std::string_view address, std::string_view user,
                                                     std::string_view uid, std::int64_t id);
Result<std::vector<PrivilegeQueryItem>> cmd_privilege_list(std::string_view address, std::string_view user,
                                                           std::string_view uid);

}  // namespace rir
