// Erased paths and the files that could not be deleted.
#include "client/erase.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

constexpr auto kErased = dict_table(key("erase_paths", &EraseInfo::process_erasing_path_list),
                                    key("unable_to_delete_files", &EraseInfo::unable_to_deleted_file_list));

}  // namespace

Outcome erase_result_to_py(Client& c, std::vector<std::string> path_list, std::string rgx) {
  return from_result(without_lock([&] { return cmd_erase(c.port, c.user, c.uid, path_list, rgx); }),
                     [](const EraseInfo& erased) { return to_dict(erased, kErased); });
}

}  // namespace rir::py
