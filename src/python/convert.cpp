#include "python/convert.hpp"

#include "local/platform/local_time.hpp"

namespace rir::py {

Outcome time_text(std::int64_t ms) {
  return from_result(local_time_text(ms), [](const std::string& text) { return to_py(text); });
}

}  // namespace rir::py
