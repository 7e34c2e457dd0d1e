// The result functions: each runs its command with the client's fields and
// the converted arguments and builds the Python value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/args.hpp"
#include "python/guard.hpp"
#include "python/yx.hpp"

namespace rir::py {

// The constructor's body: reads the stored ticket of (port, user).
Outcome construct_yx(std::string port, std::string user, std::string workspace, std::string password);

// login family
Outcome new_with_default_to_py();
Outcome connect_to_py(Client& c);
Outcome login_to_py(Client& c, std::string passwd);
Outcome logout_to_py(Client& c);

// file commands
Outcome add_result_to_py(Client& c, std::vector<std::string> path_list, std::string rgx, std::int64_t pending);
Outcome edit_result_to_py(Client& c, std::vector<std::string> path_list, std::string rgx, std::int64_t pending);
Outcome delete_result_to_py(Client& c, std::vector<std::string> path_list, std::string rgx, std::int64_t pending);
Outcome revert_result_to_py(Client& c, std::vector<std::string> path_list, std::vector<std::int64_t> pending_list,
                            std::string rgx);
Outcome lock_result_to_py(Client& c, std::vector<std::string> path_list, std::vector<std::int64_t> pending_list,
                          std::string rgx);
Outcome unlock_result_to_py(Client& c, std::vector<std::string> path_list, std::vector<std::int64_t> pending_list,
                            bool force, std::string rgx);
Outcome status_result_to_py(Client& c, std::vector<std::string> path_list, std::string rgx);
Outcome ls_result_to_py(Client& c, std::vector<std::string> path_list, bool ls_dir, bool recur, bool include_deleted,
                        std::string rgx);

// erase
Outcome erase_result_to_py(Client& c, std::vector<std::string> path_list, std::string rgx);

// change family
Outcome change_new_result_to_py(Client& c, std::string desc);
Outcome change_edit_result_to_py(Client& c, std::vector<std::int64_t> change_list, std::string desc);
Outcome change_delete_result_to_py(Client& c, std::vector<std::int64_t> change_list);
Outcome change_list_result_to_py(Client& c, std::int64_t status, std::string query_user,
                                 std::string query_workspace, std::string query_host, std::int64_t max_number,
                                 std::int64_t offset, bool descending);
Outcome change_list_status_result_to_py(Client& c, std::vector<std::int64_t> change_list);
Outcome changelist_query_result_to_py(Client& c, std::vector<std::int64_t> change_list);

// find
Outcome find_result_to_py(Client& c, std::string name, std::string path, bool include_deleted, std::string rgx,
                          std::int64_t max_number, bool descending);

// group family
Outcome group_add_result_to_py(Client& c, std::string grp_name, std::optional<std::string> email,
                               std::optional<std::string> desc, std::optional<std::string> groups);
Outcome group_delete_result_to_py(Client& c, std::string grp_name);
Outcome group_edit_result_to_py(Client& c, std::string grp_name, std::optional<std::string> email,
                                std::optional<std::string> desc, std::optional<std::string> groups);
Outcome group_query_result_to_py(Client& c, std::string grp_name);
Outcome group_list_result_to_py(Client& c);

// history
Outcome history_result_to_py(Client& c, std::string file, std::int64_t max_number, std::int64_t offset,
                             bool descending);

// info
Outcome info_result_to_py(Client& c);

// pending family
Outcome pending_result_to_py(Client& c, std::vector<std::string> path_list, std::vector<std::int64_t> pendinglist,
                             std::int64_t new_pending, std::string rgx);
Outcome pendinglist_query_result_to_py(Client& c, std::vector<std::int64_t> pending_list);

// privilege family
Outcome privilege_add_result_to_py(Client& c, std::string group_name, std::string permission, std::string path,
                                   std::string comment);
Outcome privilege_edit_result_to_py(Client& c, std::int64_t id, std::string group_name, std::string permission,
                                    std::string path, std::string comment);
Outcome privilege_delete_by_id_result_to_py(Client& c, std::int64_t id);
Outcome privilege_query_by_id_result_to_py(Client& c, std::int64_t id);
Outcome privilege_list_result_to_py(Client& c);

// user family
Outcome user_add_result_to_py(Client& c, std::string username, std::optional<std::string> fullname,
                              std::optional<std::string> passwd, std::optional<std::string> groups,
                              std::optional<std::string> email, std::optional<std::string> desc);
Outcome user_delete_result_to_py(Client& c, std::string username);
Outcome user_edit_result_to_py(Client& c, std::string username, std::optional<std::string> fullname,
                               std::optional<std::string> passwd, std::optional<std::string> new_passwd,
                               std::optional<std::string> groups, std::optional<std::string> email,
                               std::optional<std::string> desc);
Outcome user_query_result_to_py(Client& c, std::string username);
Outcome user_list_result_to_py(Client& c);

// workspace family
Outcome workspace_add_result_to_py(Client& c, std::string name, std::string root, std::string mapping,
                                   std::string desc, std::int64_t lock);
Outcome workspace_delete_result_to_py(Client& c, std::string name);
Outcome workspace_edit_result_to_py(Client& c, std::string name, std::string new_name, std::string root,
                                    std::string mapping, std::string desc, std::int64_t lock);
Outcome workspace_query_result_to_py(Client& c, std::string name);
Outcome workspace_list_result_to_py(Client& c, std::int64_t max_number, std::int64_t offset, bool descending);

// shelve family (shelve get beside sync)
Outcome shelve_add_result_to_py(Client& c, std::int64_t pending, std::vector<std::string> path_list, std::string rgx);
Outcome shelve_query_result_to_py(Client& c, std::vector<std::int64_t> pending_list, std::string rgx);
Outcome shelve_delete_result_to_py(Client& c, std::int64_t pending, std::vector<std::string> path_list,
                                   std::string rgx);

// submit
Outcome submit_result_to_py(Client& c, std::vector<std::string> path_list, std::string desc, std::string rgx,
                            std::int64_t pending);

// the module function
Outcome hash_to_py(std::string file_path, std::string method);

}  // namespace rir::py
