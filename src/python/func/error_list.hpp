// The second reading of a failed submit's text: the server may answer with a
// list of error lines, which the module logs one by one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rir::py {

// The strings of `text` when the whole of it is one JSON array of strings,
// with only blanks, tabs and line ends around and between the elements, and
// no string holding an escape; nothing otherwise.
std::optional<std::vector<std::string>> read_error_list(std::string_view text);

}  // namespace rir::py
