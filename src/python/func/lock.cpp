#include "client/lock.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

Outcome lock_result_to_py(Client& c, std::vector<std::string> path_list, std::vector<std::int64_t> pending_list,
                          std::string rgx) {
  return value_result(without_lock([&] {
    return cmd_lock(c.port, c.user, c.uid, c.workspace, std::move(path_list), std::move(pending_list), rgx);
  }));
}

}  // namespace rir::py
