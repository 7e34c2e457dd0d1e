#include "client/add.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {
constexpr auto kAdd = dict_table(key("pending", &AddInfo::pending), key("files", &AddInfo::arc_file_list));
}  // namespace

Outcome add_result_to_py(Client& c, std::vector<std::string> path_list, std::string rgx, std::int64_t pending) {
  return from_result(without_lock([&] { return cmd_add(c.port, c.user, c.uid, c.workspace, path_list, rgx, pending); }),
                     [](const AddInfo& info) { return to_dict(info, kAdd); });
}

}  // namespace rir::py
