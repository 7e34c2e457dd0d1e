// The payloads that are not records. Each JSON one is read with read_json<T>
// (json_reader.hpp) under the same rules as the records, for the type:
//   list of text                      std::vector<std::string>
//   list of boolean                   std::vector<bool>
//   list of optional boolean          std::vector<std::optional<bool>>
//   list of optional text             std::vector<std::optional<std::string>>
//   list of signed integer            std::vector<std::int64_t>
//   change_edit's pair                std::pair<std::vector<std::int64_t>, std::string>
//   ls's list of pairs                std::vector<std::pair<std::string, std::vector<std::string>>>
//   revert's list of pairs            std::vector<std::pair<std::string, std::optional<std::string>>>
//   list of list of text              std::vector<std::vector<std::string>>
//   sync's file id                    std::int64_t
// A pair is an array of exactly two elements and has no object form.
// The one payload that is not JSON is change_new's decimal change number.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/error.hpp"

namespace rir {

// The whole text as a signed 64-bit decimal: an optional "+" or "-", then one
// or more digits, nothing else (no white space).
Result<std::int64_t> parse_decimal_i64(std::string_view text);

}  // namespace rir
