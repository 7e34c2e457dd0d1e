// The hash step of an upload: the content ids out, the server's flags of
// which contents it already stores back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/command.hpp"
#include "client/upload.hpp"
#include "protocol/error.hpp"

namespace rir {

// The files' content ids (a JSON array, null for a file without digests) out
// in a `Send` envelope, then `Ok` followed by `Recv` with the server's flags,
// read as Flags. `Error` carries the files others lock: each text is logged at
// error and the step fails with `lock_text`.
template <class Flags>
Result<Flags> exchange_content_ids(Command& cmd, const std::vector<Accepted>& files, std::string_view lock_text) {
  if (auto sent = cmd.send(content_ids_json(files)); !sent) return fail(std::move(sent.error()));
  auto msg = cmd.receive();
  if (!msg) return fail(std::move(msg.error()));
  switch (msg->mf) {
    case MsgFlag::Ok: {
      auto stored = cmd.receive();
      if (!stored) return fail(std::move(stored.error()));
      if (stored->mf != MsgFlag::Recv) return fail("failed to receive if hash exists from server.");
      return Command::parse<Flags>(stored->detail);
    }
    case MsgFlag::Error: {
      auto locked = Command::parse<std::vector<std::optional<std::string>>>(msg->detail);
      if (!locked) return fail(std::move(locked.error()));
      for (const auto& text : *locked)
        if (text) cmd.log(LogLevel::error, *text);
      return fail(std::string(lock_text));
    }
    default: return fail("unknown hash lock recv flag.");
  }
}

}  // namespace rir
