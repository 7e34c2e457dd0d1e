#include "client/local_files.hpp"

#include "local/file_util.hpp"

namespace rir {

Result<void> match_readonly(const std::string& path, bool readonly) {
  auto now = is_readonly(path);
  if (!now) return fail(std::move(now.error()));
  if (*now == readonly) return {};
  return set_readonly(path, readonly);
}

Result<void> remove_local_copy(const std::string& path) {
  if (auto writable = match_readonly(path, false); !writable) return writable;
  return remove_file(path);
}

}  // namespace rir
