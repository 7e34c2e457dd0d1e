// Reply records of the administration queries: users, groups, privileges, workspaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/json_reader.hpp"

namespace rir {

// One user as the user query reports it. No member is optional, unlike the fields of ChangeInfo,
// so an empty text or a zero here cannot be told apart from a member that was never set.
struct UserQueryItem {
  std::string name, fullname, email, desc;
  std::string group;  // the user's groups, as one text written by the server
  std::string user, host;
  std::int64_t time = 0;  // milliseconds since the Unix epoch

  static constexpr std::string_view json_name = "UserQueryItem";
  // Pairs each JSON key with the member it belongs to. The table needs no object, as it holds
  // member pointers, and it is a tuple because those pointers differ in type. A new member must be
  // listed here too, or the reader has no key for it.
  static constexpr auto fields() {
    using S = UserQueryItem;
    return std::tuple{json_field("name", &S::name),   json_field("fullname", &S::fullname),
                      json_field("email", &S::email), json_field("desc", &S::desc),
                      json_field("group", &S::group), json_field("user", &S::user),
                      json_field("host", &S::host),   json_field("time", &S::time)};
  }
  // Compares every member, including time, so two records of the same user written at different
  // moments are not equal.
  bool operator==(const UserQueryItem&) const = default;
};

// Like UserQueryItem but without a fullname, so the two records cannot share one field table.
struct GroupQueryItem {
  std::string name, email, desc;
  std::string group;  // the group's groups, as one text written by the server
  std::string user, host;
  std::int64_t time = 0;

  static constexpr std::string_view json_name = "GroupQueryItem";
  static constexpr auto fields() {
    using S = GroupQueryItem;
    return std::tuple{json_field("name", &S::name),   json_field("email", &S::email), json_field("desc", &S::desc),
                      json_field("group", &S::group), json_field("user", &S::user),   json_field("host", &S::host),
                      json_field("time", &S::time)};
  }
  bool operator==(const GroupQueryItem&) const = default;
};

struct PrivilegeQueryItem {
  std::int64_t id = 0;
  // The group's key here is "group_name", whereas the user and group records use "group".
  std::string group_name, permission, path, comment;
  std::string user, host;
  std::int64_t time = 0;

  static constexpr std::string_view json_name = "PrivilegeQueryItem";
  // The strings are the keys of the reply, so renaming a member is harmless while changing a
  // string breaks the match with the server.
  static constexpr auto fields() {
    using S = PrivilegeQueryItem;
    return std::tuple{json_field("id", &S::id),
                      json_field("group_name", &S::group_name),
                      json_field("permission", &S::permission),
                      json_field("path", &S::path),
                      json_field("comment", &S::comment),
                      json_field("user", &S::user),
                      json_field("host", &S::host),
                      json_field("time", &S::time)};
  }
  bool operator==(const PrivilegeQueryItem&) const = default;
};

// The description travels as "description" here; the workspace request sends "desc".
struct WorkspaceItem {
  std::int64_t id = 0;
  std::string name;
  std::string root;     // the local root folder; input of the mapping parser
  std::string mapping;  // the mapping text
  std::string description;
  // Kept as the integer of the reply, not a bool; the default 0 is not locked.
  std::int64_t lock = 0;  // 1 means locked
  std::string user, host;
  std::int64_t time = 0;

  static constexpr std::string_view json_name = "WorkspaceItem";
  static constexpr auto fields() {
    using S = WorkspaceItem;
    // The "description" key must stay as it is, even though the request side uses "desc".
    return std::tuple{json_field("id", &S::id),
                      json_field("name", &S::name),
                      json_field("root", &S::root),
                      json_field("mapping", &S::mapping),
                      json_field("description", &S::description),
                      json_field("lock", &S::lock),
                      json_field("user", &S::user),
                      json_field("host", &S::host),
                      json_field("time", &S::time)};
  }
  bool operator==(const WorkspaceItem&) const = default;
};

}  // namespace rir
