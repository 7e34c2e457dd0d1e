// Found paths as dicts.
#include "client/find.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

constexpr auto kFound =
    dict_table(key("file", &FindItem::path), key("latest_is_deleted", &FindItem::latest_is_deleted));

}  // namespace

Outcome find_result_to_py(Client& c, std::string name, std::string path, bool include_deleted, std::string rgx,
                          std::int64_t max_number, bool descending) {
  return from_result(without_lock([&] {
                       return cmd_find(c.port, c.user, c.uid, name, path, include_deleted, rgx, max_number, descending);
                     }),
                     [](const std::vector<FindItem>& found) { return to_list(found, kFound); });
}

}  // namespace rir::py
