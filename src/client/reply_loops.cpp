#include "client/reply_loops.hpp"

namespace rir {

namespace {
// What a receive gives when the server has closed the connection.
constexpr std::string_view kClosed = "failed to fill whole buffer";
}  // namespace

Result<std::string> ok_remembering_errors(Command& cmd) {
  std::string remembered;
  for (;;) {
    auto msg = cmd.receive();
    if (!msg) {
      if (msg.error() == kClosed) return fail(std::move(remembered));
      return fail(std::move(msg.error()));
    }
    switch (msg->mf) {
      case MsgFlag::Ok: return std::move(msg->detail);
      case MsgFlag::Error:
        cmd.log(LogLevel::error, msg->detail);
        remembered = std::move(msg->detail);
        continue;
      case MsgFlag::Warning: cmd.log(LogLevel::warn, msg->detail); continue;
      default: cmd.log(LogLevel::error, msg->detail); continue;
    }
  }
}

}  // namespace rir
