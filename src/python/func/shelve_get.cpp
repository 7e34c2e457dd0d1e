#include "client/shelve_get.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

constexpr auto kShelved = dict_table(key("arc", &ShelvedFile::first), key("local", &ShelvedFile::second));

}  // namespace

Outcome shelve_get_result_to_py(Client& c, std::int64_t pending, std::vector<std::string> path_list, std::string rgx,
                                bool shelve_override) {
  return from_result(without_lock([&] {
                       return cmd_shelve_get(c.port, c.user, c.uid, c.workspace, pending, path_list, std::move(rgx),
                                             shelve_override);
                     }),
                     [](const std::vector<ShelvedFile>& files) { return to_list(files, kShelved); });
}

}  // namespace rir::py
