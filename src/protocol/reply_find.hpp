// The reply record of find: one entry per path found.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "protocol/json_reader.hpp"

namespace rir {

struct FindItem {
  std::string path;
  bool latest_is_deleted = false;  // the newest version of the path is a deletion

  static constexpr std::string_view json_name = "FindItem";
  static constexpr auto fields() {
    using S = FindItem;
    return std::tuple{json_field("path", &S::path), json_field("latest_is_deleted", &S::latest_is_deleted)};
  }
  bool operator==(const FindItem&) const = default;
};

}  // namespace rir
