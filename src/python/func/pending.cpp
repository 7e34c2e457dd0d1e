// Pending changes: the result of moving files, and the pending-list dicts.
#include "client/pending.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

constexpr auto kMoved =
    dict_table(key("pending", &PendingInfo::new_pending), key("file_list", &PendingInfo::arc_file_list));

using L = PendingFileInfo;
constexpr auto kPending =
    dict_table(key("change", &L::change), key("user", &L::user), key("host", &L::host),
               key("workspace", &L::workspace), key("description", &L::desc).omit_absent(),
               key("time", &L::time, time_text).omit_absent(), key("file_list", &L::file_list));

}  // namespace

Outcome pending_result_to_py(Client& c, std::vector<std::string> path_list, std::vector<std::int64_t> pendinglist,
                             std::int64_t new_pending, std::string rgx) {
  return from_result(without_lock([&] {
                       return cmd_pending(c.port, c.user, c.uid, c.workspace, path_list, pendinglist, new_pending, rgx);
                     }),
                     [](const PendingInfo& moved) { return to_dict(moved, kMoved); });
}

Outcome pendinglist_query_result_to_py(Client& c, std::vector<std::int64_t> pending_list) {
  return from_result(without_lock([&] { return cmd_pendinglist_query(c.port, c.user, c.uid, pending_list); }),
                     [](const std::vector<L>& pending) { return to_list(pending, kPending); });
}

}  // namespace rir::py
