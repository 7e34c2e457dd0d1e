// The changelist commands: create, edit, delete and list changes, and show
// their state and their files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/reply_change.hpp"

namespace rir {

// The new change's number.
Result<std::int64_t> cmd_change_new(std::string_view address, std::string_view user, std::string_view uid,
                                    std::string_view workspace, std::string_view desc);
// The changes updated and the description.
Result<std::pair<std::vector<std::int64_t>, std::string>> cmd_change_edit(
    std::string_view address, std::string_view user, std::string_view uid, std::string_view workspace,
    const std::vector<std::int64_t>& change_list, std::string_view desc);
// The pending changes deleted.
Result<std::vector<std::int64_t>> cmd_change_delete(std::string_view address, std::string_view user,
                                                    std::string_view uid, std::string_view workspace,
                                                    const std::vector<std::int64_t>& change_list);
// The change numbers found.
Result<std::vector<std::int64_t>> cmd_change_list(std::string_view address, std::string_view user,
                                                  std::string_view uid, std::string_view workspace,
                                                  std::int64_t status, std::string_view query_user,
                                                  std::string_view query_workspace, std::string_view query_host,
                                                  std::int64_t max_number, std::int64_t offset, bool descending);
// The state of the given changes, as the server's reply lists them. The records are not matched
// against change_list, so a caller must not pair them with its numbers by position without
// checking. An empty list is not caught on the client: the request is still sent and the server
// decides the answer.
Result<std::vector<ChangeInfo>> cmd_change_list_status(std::string_view address, std::string_view user,
                                                       std::string_view uid,
                                                       const std::vector<std::int64_t>& change_list);
// The files of the given changes, in one flat list for all the numbers asked. It takes no
// workspace because its request record has no such field. A missing host name, a failed connect, a
// reply with a flag other than Ok and unreadable JSON all arrive as the same kind of error, told
// apart only by the text.
Result<std::vector<ChangeFileInfo>> cmd_changelist_query(std::string_view address, std::string_view user,
                                                         std::string_view uid,
                                                         const std::vector<std::int64_t>& change_list);

}  // namespace rir
