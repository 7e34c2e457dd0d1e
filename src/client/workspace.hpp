// The workspace administration commands. They connect before asking for the
// host name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/reply_admin.hpp"

namespace rir {

// Declares five calls that each take the server address, the user and the uid first and return a
// Result, which has to be checked before its value is used. Adding, deleting and editing give back
// a text, while querying and listing give WorkspaceItem records. The string_view arguments own
// nothing, so the caller keeps their texts alive during the call.
Result<std::string> cmd_workspace_add(std::string_view address, std::string_view user, std::string_view uid,
                                      std::string_view name, std::string_view root, std::string_view mapping,
                                      std::string_view desc, std::int64_t lock);
Result<std::string> cmd_workspace_delete(std::string_view address, std::string_view user, std::string_view uid,
                                         std::string_view name);
// `name` and `new_name` are neighbours of the same type, so swapping them still compiles.
Result<std::string> cmd_workspace_edit(std::string_view address, std::string_view user, std::string_view uid,
                                       std::string_view name, std::string_view new_name, std::string_view root,
                                       std::string_view mapping, std::string_view desc, std::int64_t lock);
// One workspace record by name; also the first step of the workspace prelude.
Result<WorkspaceItem> cmd_workspace_query(std::string_view address, std::string_view user, std::string_view uid,
                                          std::string_view name);
// `max_number` comes before `offset`; both are 64-bit integers, so a swapped pair goes unnoticed.
Result<std::vector<WorkspaceItem>> cmd_workspace_list(std::string_view address, std::string_view user,
                                                      std::string_view uid, std::int64_t max_number,
                                                      std::int64_t offset, bool descending);

}  // namespace rir
