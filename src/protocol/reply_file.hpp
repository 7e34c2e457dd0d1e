// Reply records of the file commands: add, edit, delete, erase, pending, submit, shelve get.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/request.hpp"

namespace rir {

// A file the server accepts for a submit; `id` goes back in the file's IdHash.
struct IdPath {
  std::int64_t id = 0;
  std::string file;

  static constexpr std::string_view json_name = "IdPath";
  static constexpr auto fields() {
    using S = IdPath;
    return std::tuple{json_field("id", &S::id), json_field("file", &S::file)};
  }
  bool operator==(const IdPath&) const = default;
};

// Reply of edit: the pending change that now holds the files.
struct EditInfo {
  std::int64_t pending = 0;
  std::vector<std::string> arc_file_list;

  static constexpr std::string_view json_name = "EditInfo";
  static constexpr auto fields() {
    using S = EditInfo;
    return std::tuple{json_field("pending", &S::pending), json_field("arc_file_list", &S::arc_file_list)};
  }
  bool operator==(const EditInfo&) const = default;
};

// Reply of add; the fields of EditInfo under another name.
struct AddInfo {
  std::int64_t pending = 0;
  std::vector<std::string> arc_file_list;

  static constexpr std::string_view json_name = "AddInfo";
  static constexpr auto fields() {
    using S = AddInfo;
    return std::tuple{json_field("pending", &S::pending), json_field("arc_file_list", &S::arc_file_list)};
  }
  bool operator==(const AddInfo&) const = default;
};

// Reply of pending: the change the files were moved to.
struct PendingInfo {
  std::int64_t new_pending = 0;
  std::vector<std::string> arc_file_list;

  static constexpr std::string_view json_name = "PendingInfo";
  static constexpr auto fields() {
    using S = PendingInfo;
    return std::tuple{json_field("new_pending", &S::new_pending), json_field("arc_file_list", &S::arc_file_list)};
  }
  bool operator==(const PendingInfo&) const = default;
};

// One file marked for deletion; only inside DeleteInfo. Without client_file
// the local disk is left alone; mod_time is what the server recorded.
struct DeleteItem {
  std::string arc_file;
  std::optional<std::string> client_file;
  std::optional<std::int64_t> mod_time;

  static constexpr std::string_view json_name = "DeleteItem";
  static constexpr auto fields() {
    using S = DeleteItem;
    return std::tuple{json_field("arc_file", &S::arc_file), json_field("client_file", &S::client_file),
                      json_field("mod_time", &S::mod_time)};
  }
  bool operator==(const DeleteItem&) const = default;
};

// Reply of delete.
struct DeleteInfo {
  std::int64_t pending = 0;
  std::vector<DeleteItem> delete_item_list;

  static constexpr std::string_view json_name = "DeleteInfo";
  static constexpr auto fields() {
    using S = DeleteInfo;
    return std::tuple{json_field("pending", &S::pending), json_field("delete_item_list", &S::delete_item_list)};
  }
  bool operator==(const DeleteInfo&) const = default;
};

// Reply of erase. The second key is spelled exactly so: "unable_to_deleted".
struct EraseInfo {
  std::vector<std::string> process_erasing_path_list;
  std::vector<std::string> unable_to_deleted_file_list;

  static constexpr std::string_view json_name = "EraseInfo";
  static constexpr auto fields() {
    using S = EraseInfo;
    return std::tuple{json_field("process_erasing_path_list", &S::process_erasing_path_list),
                      json_field("unable_to_deleted_file_list", &S::unable_to_deleted_file_list)};
  }
  bool operator==(const EraseInfo&) const = default;
};

// The final reply of submit. "op" is required although nothing reads it.
struct InfoHeader {
  std::int64_t change = 0;
  std::string op;
  std::vector<std::string> path_list;

  static constexpr std::string_view json_name = "InfoHeader";
  static constexpr auto fields() {
    using S = InfoHeader;
    return std::tuple{json_field("change", &S::change), json_field("op", &S::op),
                      json_field("path_list", &S::path_list)};
  }
  bool operator==(const InfoHeader&) const = default;
};

// IndexPath is declared with the request records (shelve add writes it); read
// back by shelve get with the same keys.
template <>
struct JsonRecordOf<IndexPath> {
  static constexpr std::string_view name = "IndexPath";
  static constexpr auto fields() { return IndexPath::fields(); }
};

Result<EditInfo> parse_edit_info(std::string_view detail);
Result<AddInfo> parse_add_info(std::string_view detail);
Result<DeleteInfo> parse_delete_info(std::string_view detail);
Result<EraseInfo> parse_erase_info(std::string_view detail);
Result<PendingInfo> parse_pending_info(std::string_view detail);
Result<InfoHeader> parse_info_header(std::string_view detail);
Result<IndexPath> parse_index_path(std::string_view detail);

}  // namespace rir
