#include "client/ls.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

// Recursive: the server lists full paths under the first pair. Otherwise each
// name follows its path directly, as a folder with "/" when asked for folders.
PyResult<std::vector<std::string>> listed(std::vector<LsEntry> entries, bool ls_dir, bool recur) {
  if (recur) {
    if (entries.empty()) return error_text("ls got nothing to list");
    return std::move(entries.front().second);
  }
  std::vector<std::string> out;
  for (const auto& [path, names] : entries)
    for (const auto& name : names) out.push_back(path + name + (ls_dir ? "/" : ""));
  return out;
}

}  // namespace

Outcome ls_result_to_py(Client& c, std::vector<std::string> path_list, bool ls_dir, bool recur, bool include_deleted,
                        std::string rgx) {
  return from_result(without_lock([&] {
                       return cmd_ls(c.port, c.user, c.uid, c.workspace, std::move(path_list), ls_dir, recur,
                                     include_deleted, rgx);
                     }),
                     [&](std::vector<LsEntry>& entries) -> Outcome {
                       auto names = listed(std::move(entries), ls_dir, recur);
                       if (!names) return std::unexpected(names.error());
                       return to_py(*names);
                     });
}

}  // namespace rir::py
