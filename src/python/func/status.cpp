#include "client/status.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

// Only "arc_file" is always there; a field without a value leaves its key out.
// The holders' host records are not shown.
using I = StatusItem;
constexpr auto kStatus = dict_table(
    key("arc_file", &I::arc_file), key("client_file", &I::client_file).omit_absent(),
    key("self_edit_pending", &I::self_edit_pending).omit_absent(),
    key("self_edit_op", &I::self_edit_op).omit_absent(),
    key("other_edit_pending_list", &I::other_edit_pending_list).omit_absent(),
    key("other_edit_op_list", &I::other_edit_op_list).omit_absent(),
    key("self_lock_pending", &I::self_lock_pending).omit_absent(),
    key("other_lock_pending", &I::other_lock_pending).omit_absent(),
    key("current version", &I::version).omit_absent(), key("version count", &I::version_count).omit_absent(),
    key("sync time", &I::mod_time, time_text).omit_absent(), key("hash", &I::hash).omit_absent(),
    key("size", &I::size).omit_absent(), key("current_change", &I::change).omit_absent(),
    key("submit_time", &I::submit_time, time_text).omit_absent(),
    key("last_is_deleted", &I::last_is_deleted).omit_absent());

}  // namespace

Outcome status_result_to_py(Client& c, std::vector<std::string> path_list, std::string rgx) {
  return from_result(
      without_lock([&] { return cmd_status(c.port, c.user, c.uid, c.workspace, std::move(path_list), rgx); }),
      [](const std::vector<StatusItem>& items) { return to_list(items, kStatus); });
}

}  // namespace rir::py
