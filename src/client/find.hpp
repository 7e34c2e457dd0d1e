// Searching the server's file tree.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/reply_find.hpp"

namespace rir {

// Each call sends one request and decodes one reply into the list. The search arguments are passed
// on as given, without a check here.
Result<std::vector<FindItem>> cmd_find(std::string_view address, std::string_view user, std::string_view uid,
                                       std::string_view name, std::string_view path, bool include_deleted,
                                       std::string_view rgx, std::int64_t max_number, bool descending);

}  // namespace rir
