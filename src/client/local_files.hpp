// What the file commands do to workspace files besides the transfers.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "local/file_util.hpp"
#include "protocol/error.hpp"

namespace rir {

// Gives the file's read-only attribute the value `readonly`, writing it only
// when it differs; a failed read or write fails with its text.
Result<void> match_readonly(const std::string& path, bool readonly);

// Removes a local copy, read-only or not. A link is unlinked and what it
// points to is left exactly as it was.
Result<void> remove_local_copy(const std::string& path);

// The last look of a transfer's worker before it replaces or removes a
// target: the user may have saved the file after the command looked at it
// and before the content arrived. What was seen is compared with what is
// there now; a file this transfer placed or removed itself counts as seen.
class UserEditGuard {
 public:
  explicit UserEditGuard(std::string_view log_target) : log_target_(log_target) {}

  // When the target is no longer what was seen, the user's copy is kept
  // under the first free `.local` name (beside the target, for a rename over
  // it, or moved away, for a removal) and a warning is logged.
  Result<void> keep_if_changed(const std::string& target, const FileIdentity& seen, KeepBy how);
  // True when nothing is expected at the target: nothing was seen there and
  // this transfer has placed nothing there since.
  bool expects_nothing(const std::string& target, const FileIdentity& seen) const {
    return !seen.exists && !settled_.contains(target);
  }
  // After the transfer has placed or removed the target itself: what is
  // there now.
  PathLook settled(const std::string& target) {
    PathLook now = look_up(target);
    settled_[target] = now.identity;
    return now;
  }

 private:
  std::string_view log_target_;
  std::unordered_map<std::string, FileIdentity> settled_;
};

}  // namespace rir
