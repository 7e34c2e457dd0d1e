#include "client/local_files.hpp"

#include "client/log.hpp"

namespace rir {

Result<void> match_readonly(const std::string& path, bool readonly) {
  auto now = is_readonly(path);
  if (!now) return fail(std::move(now.error()));
  if (*now == readonly) return {};
  return set_readonly(path, readonly);
}

Result<void> remove_local_copy(const std::string& path) {
  // The attribute calls follow links; a link needs none of them to go.
  if (is_link(path)) return remove_file(path);
  if (auto writable = match_readonly(path, false); !writable) return writable;
  return remove_file(path);
}

Result<void> UserEditGuard::keep_if_changed(const std::string& target, const FileIdentity& seen, KeepBy how) {
  const auto placed = settled_.find(target);
  const FileIdentity& expected = placed == settled_.end() ? seen : placed->second;
  const FileIdentity now = file_identity(target);
  if (now == expected || !now.exists) return {};  // unchanged, or nothing left to keep
  auto kept = keep_as_local(target, how);
  if (!kept) return fail(std::move(kept.error()));
  log_warn(log_target_, target + " -- changed during sync, kept as " + *kept);
  return {};
}

}  // namespace rir
