#include "client/sync.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

constexpr auto kSynced =
    dict_table(key("arc", &SyncedFile::arc), key("local", &SyncedFile::local), key("version", &SyncedFile::version));

}  // namespace

Outcome sync_result_to_py(Client& c, std::vector<std::string> path_list, std::vector<std::int64_t> change_list,
                          bool force, std::string rgx) {
  return from_result(without_lock([&] {
                       return cmd_sync(c.port, c.user, c.uid, c.workspace, std::move(path_list), std::move(change_list),
                                       force, std::move(rgx));
                     }),
                     [](const std::vector<SyncedFile>& files) { return to_list(files, kSynced); });
}

}  // namespace rir::py
