#include "client/history.hpp"

#include "client/command.hpp"
#include "client/prelude.hpp"
#include "local/convertor.hpp"

namespace rir {

namespace {

// The server path of `file`; only a local path needs the workspace query.
// The test looks at the text as written, so " //a" is a local path.
Result<std::string> history_arc_path(std::string_view address, std::string_view user, std::string_view uid,
                                     std::string_view workspace, std::string_view file) {
  if (file.starts_with("//")) return std::string(file);
  auto rules = workspace_prelude(address, user, uid, workspace);
  if (!rules) return fail(std::move(rules.error()));
  auto arc = local_to_arc(file, *rules);
  if (arc.kind != MapOutcome::Mapped) return fail(std::string(file) + " -- not in workspace");
  return std::move(arc.path);
}

}  // namespace

Result<HistoryInfo> cmd_history(std::string_view address, std::string_view user, std::string_view uid,
                                std::string_view workspace, std::string_view file, std::int64_t max_number,
                                std::int64_t offset, bool descending) {
  auto arc = history_arc_path(address, user, uid, workspace, file);
  if (!arc) return fail(std::move(arc.error()));
  return Command::one_reply_as<HistoryInfo>(
      address, "vurozi::history", CommandCode::history, HostName::before_connect, [&](std::string host) {
        return make_request<HistoryRequest>(std::string(user), std::move(host), std::string(uid),
                                            std::string(workspace), std::move(*arc), max_number, offset,
                                            descending);
      });
}

}  // namespace rir
