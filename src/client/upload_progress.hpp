// Progress of an upload step: the end marker reported however the step ends.
#pragma once

#include "client/command.hpp"

namespace rir {

class ProgressEndGuard {
 public:
  explicit ProgressEndGuard(const ProgressSender* progress) : progress_(progress) {}
  ~ProgressEndGuard() { report_progress(progress_, ProgressEnd{}); }
  ProgressEndGuard(const ProgressEndGuard&) = delete;
  ProgressEndGuard& operator=(const ProgressEndGuard&) = delete;

 private:
  const ProgressSender* progress_;
};

}  // namespace rir
