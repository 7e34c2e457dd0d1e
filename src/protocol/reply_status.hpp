// The reply records of status: one StatusItem per file, naming other holders by HostItem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json_reader.hpp"

namespace rir {

// Another client that holds a file; only inside StatusItem.
struct HostItem {
  std::int64_t id = 0;
  std::string user, host, workspace;

  static constexpr std::string_view json_name = "HostItem";
  static constexpr auto fields() {
    using S = HostItem;
    return std::tuple{json_field("id", &S::id), json_field("user", &S::user), json_field("host", &S::host),
                      json_field("workspace", &S::workspace)};
  }
  bool operator==(const HostItem&) const = default;
};

// The state of one file; only "arc_file" is required. "self_" fields are the
// requesting client's own holds, "other_" fields those of other clients.
// client_file, hash and size are two-level, the shape of SyncFile's: from JSON
// a missing key and null both leave the outer level absent, and the inner
// level is never absent.
struct StatusItem {
  std::string arc_file;
  std::optional<std::optional<std::string>> client_file;
  std::optional<std::int64_t> self_edit_pending;
  std::optional<std::string> self_edit_op;
  std::optional<std::vector<std::int64_t>> other_edit_pending_list;
  std::optional<std::vector<std::string>> other_edit_op_list;
  std::optional<std::vector<HostItem>> other_edit_host_item_list;
  std::optional<std::int64_t> self_lock_pending;
  std::optional<std::int64_t> other_lock_pending;
  std::optional<HostItem> other_lock_host_item;
  std::optional<std::int64_t> version_count;
  std::optional<std::int64_t> mod_time;  // milliseconds since the Unix epoch
  std::optional<std::int64_t> version;
  std::optional<std::optional<std::string>> hash;
  std::optional<std::optional<std::int64_t>> size;
  std::optional<std::int64_t> change;
  std::optional<std::int64_t> submit_time;
  std::optional<bool> last_is_deleted;  // "last_", where FindItem says "latest_"

  static constexpr std::string_view json_name = "StatusItem";
  static constexpr auto fields() {
    using S = StatusItem;
    return std::tuple{json_field("arc_file", &S::arc_file),
                      json_field("client_file", &S::client_file),
                      json_field("self_edit_pending", &S::self_edit_pending),
                      json_field("self_edit_op", &S::self_edit_op),
                      json_field("other_edit_pending_list", &S::other_edit_pending_list),
                      json_field("other_edit_op_list", &S::other_edit_op_list),
                      json_field("other_edit_host_item_list", &S::other_edit_host_item_list),
                      json_field("self_lock_pending", &S::self_lock_pending),
                      json_field("other_lock_pending", &S::other_lock_pending),
                      json_field("other_lock_host_item", &S::other_lock_host_item),
                      json_field("version_count", &S::version_count),
                      json_field("mod_time", &S::mod_time),
                      json_field("version", &S::version),
                      json_field("hash", &S::hash),
                      json_field("size", &S::size),
                      json_field("change", &S::change),
                      json_field("submit_time", &S::submit_time),
                      json_field("last_is_deleted", &S::last_is_deleted)};
  }
  bool operator==(const StatusItem&) const = default;
};

}  // namespace rir
