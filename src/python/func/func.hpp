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

// transfer commands
Outcome sync_result_to_py(Client& c, std::vector<std::string> path_list, std::vector<std::int64_t> change_list,
                          bool force, std::string rgx);

// the module function
Outcome hash_to_py(std::string file_path, std::string method);

}  // namespace rir::py
