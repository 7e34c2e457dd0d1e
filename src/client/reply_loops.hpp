// Reply loops that several commands share, in the words of their exchanges.
#pragma once

#include <string>

#include "client/command.hpp"

namespace rir {

// `Warning`: log at warn, again. `Ok`: the detail read as T. Any other flag:
// fail with the detail (add, lock, unlock).
template <class T>
Result<T> ok_after_warnings(Command& cmd) {
  for (;;) {
    auto msg = cmd.receive();
    if (!msg) return fail(std::move(msg.error()));
    switch (msg->mf) {
      case MsgFlag::Warning: cmd.log(LogLevel::warn, msg->detail); continue;
      case MsgFlag::Ok: return cmd.parse<T>(msg->detail);
      default: return fail(std::move(msg->detail));
    }
  }
}

// `Ok`: log at info, again. `Warning`: log at warn, again. `Recv`: the detail
// read as T. Any other flag: fail with the detail (edit, delete).
template <class T>
Result<T> recv_after_notes(Command& cmd) {
  for (;;) {
    auto msg = cmd.receive();
    if (!msg) return fail(std::move(msg.error()));
    switch (msg->mf) {
      case MsgFlag::Ok: cmd.log(LogLevel::info, msg->detail); continue;
      case MsgFlag::Warning: cmd.log(LogLevel::warn, msg->detail); continue;
      case MsgFlag::Recv: return cmd.parse<T>(msg->detail);
      default: return fail(std::move(msg->detail));
    }
  }
}

// The detail of `Ok`. `Error` is logged and remembered, `Warning` logged at
// warn, any other flag logged at error. When the server closes the connection
// first, the last `Error` detail (or "") is the failure (status, revert).
Result<std::string> ok_remembering_errors(Command& cmd);

}  // namespace rir
