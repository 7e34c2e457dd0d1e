// The command byte that follows 0x02 at the start of every request.
#pragma once

#include <cstdint>

namespace rir {

// Named after the commands that send them. 0x13 is unused; login and connect
// share `login`.
enum class CommandCode : std::uint8_t {
  add = 0x01,
  change_new = 0x02,
  change_edit = 0x03,
  change_delete = 0x04,
  change_list = 0x05,
  change_list_status = 0x06,
  changelist_query = 0x07,
  delete_ = 0x08,  // `delete` is a keyword
  edit = 0x09,
  erase = 0x0a,
  find = 0x0b,
  group_add = 0x0c,
  group_delete = 0x0d,
  group_edit = 0x0e,
  group_query = 0x0f,
  group_list = 0x10,
  history = 0x11,
  info = 0x12,
  lock = 0x14,
  login = 0x15,
  logout = 0x16,
  ls = 0x17,
  pending = 0x18,
  pendinglist_query = 0x19,
  privilege_add = 0x1a,
  privilege_delete_by_id = 0x1b,
  privilege_edit = 0x1c,
  privilege_query_by_id = 0x1d,
  privilege_list = 0x1e,
  revert = 0x1f,
  shelve_add = 0x20,
  shelve_query = 0x21,
  shelve_delete = 0x22,
  shelve_get = 0x23,
  status = 0x24,
  submit = 0x25,
  sync = 0x26,
  unlock = 0x27,
  user_add = 0x28,
  user_delete = 0x29,
  user_edit = 0x2a,
  user_query = 0x2b,
  user_list = 0x2c,
  workspace_add = 0x2d,
  workspace_delete = 0x2e,
  workspace_edit = 0x2f,
  workspace_query = 0x30,
  workspace_list = 0x31,
};

inline constexpr std::uint8_t kRequestMark = 0x02;

}  // namespace rir
