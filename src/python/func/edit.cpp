#include "client/edit.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {
constexpr auto kEdit = dict_table(key("pending", &EditInfo::pending), key("files", &EditInfo::arc_file_list));
}  // namespace

Outcome edit_result_to_py(Client& c, std::vector<std::string> path_list, std::string rgx, std::int64_t pending) {
  return from_result(
      without_lock([&] { return cmd_edit(c.port, c.user, c.uid, c.workspace, std::move(path_list), rgx, pending); }),
      [](const EditInfo& info) { return to_dict(info, kEdit); });
}

}  // namespace rir::py
