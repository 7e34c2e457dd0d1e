// Reply records of the change queries: change_list_status, pendinglist_query, changelist_query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json_reader.hpp"

namespace rir {

// One change as change_list_status reports it; only the number is required.
struct ChangeInfo {
  std::int64_t change = 0;
  std::optional<std::int64_t> status;
  std::optional<std::string> user, host, workspace, desc;
  std::optional<std::int64_t> time;  // milliseconds since the Unix epoch

  static constexpr std::string_view json_name = "ChangeInfo";
  static constexpr auto fields() {
    using S = ChangeInfo;
    return std::tuple{
        json_field("change", &S::change), json_field("status", &S::status),       json_field("user", &S::user),
        json_field("host", &S::host),     json_field("workspace", &S::workspace), json_field("desc", &S::desc),
        json_field("time", &S::time)};
  }
  bool operator==(const ChangeInfo&) const = default;
};

// One pending change with its files.
struct PendingFileInfo {
  std::int64_t change = 0;
  std::string user, host, workspace;
  std::optional<std::string> desc;
  std::optional<std::int64_t> time;
  std::vector<std::string> file_list;

  static constexpr std::string_view json_name = "PendingFileInfo";
  static constexpr auto fields() {
    using S = PendingFileInfo;
    return std::tuple{json_field("change", &S::change),      json_field("user", &S::user),
                      json_field("host", &S::host),          json_field("workspace", &S::workspace),
                      json_field("desc", &S::desc),          json_field("time", &S::time),
                      json_field("file_list", &S::file_list)};
  }
  bool operator==(const PendingFileInfo&) const = default;
};

// One file of a change, only inside ChangeFileInfo; every field may be absent.
struct ChangeFileItem {
  std::optional<std::string> arc_file;
  std::optional<std::int64_t> version;
  std::optional<std::string> op;

  static constexpr std::string_view json_name = "ChangeFileItem";
  static constexpr auto fields() {
    using S = ChangeFileItem;
    return std::tuple{json_field("arc_file", &S::arc_file), json_field("version", &S::version),
                      json_field("op", &S::op)};
  }
  bool operator==(const ChangeFileItem&) const = default;
};

// One change with its files, as changelist_query reports it.
struct ChangeFileInfo {
  std::int64_t change = 0;
  std::string user, host, workspace;
  std::optional<std::string> desc;
  std::optional<std::int64_t> time;  // handed to the caller as the integer
  std::vector<ChangeFileItem> change_file_list;

  static constexpr std::string_view json_name = "ChangeFileInfo";
  static constexpr auto fields() {
    using S = ChangeFileInfo;
    return std::tuple{json_field("change", &S::change),
                      json_field("user", &S::user),
                      json_field("host", &S::host),
                      json_field("workspace", &S::workspace),
                      json_field("desc", &S::desc),
                      json_field("time", &S::time),
                      json_field("change_file_list", &S::change_file_list)};
  }
  bool operator==(const ChangeFileInfo&) const = default;
};

}  // namespace rir
