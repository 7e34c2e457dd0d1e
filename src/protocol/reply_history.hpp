// The reply records of history: one file and its versions in the server's order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/json_reader.hpp"

namespace rir {

// One version; only inside HistoryInfo, and only the number is required.
struct FileHistoryVersion {
  // Starts at 0, so a default-constructed version compares equal to another one before any field
  // is filled.
  std::int64_t version = 0;
  std::optional<std::string> op;
  std::optional<std::int64_t> time;  // milliseconds since the Unix epoch
  std::optional<std::string> submitted_user, submitted_host, submitted_workspace;
  // An absent size stays distinct from a size of 0, and the defaulted comparison below treats the
  // two as unequal.
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> change;
  std::optional<std::string> desc;

  static constexpr std::string_view json_name = "FileHistoryVersion";
  // Each key is a hand-written string paired with a member pointer, so renaming a member leaves
  // the JSON key as it is; a new member needs its own entry.
  static constexpr auto fields() {
    using S = FileHistoryVersion;
    return std::tuple{json_field("version", &S::version),
                      json_field("op", &S::op),
                      json_field("time", &S::time),
                      json_field("submitted_user", &S::submitted_user),
                      json_field("submitted_host", &S::submitted_host),
                      json_field("submitted_workspace", &S::submitted_workspace),
                      json_field("size", &S::size),
                      json_field("change", &S::change),
                      json_field("desc", &S::desc)};
  }
  bool operator==(const FileHistoryVersion&) const = default;
};

// Neither member is optional, so an empty history_version cannot tell by itself why there are no
// versions.
struct HistoryInfo {
  std::string file;
  std::vector<FileHistoryVersion> history_version;

  static constexpr std::string_view json_name = "HistoryInfo";
  static constexpr auto fields() {
    using S = HistoryInfo;
    return std::tuple{json_field("file", &S::file), json_field("history_version", &S::history_version)};
  }
  bool operator==(const HistoryInfo&) const = default;
};

// A successful result owns its strings, so it stays usable after the text behind detail is gone.
Result<HistoryInfo> parse_history_info(std::string_view detail);

}  // namespace rir
