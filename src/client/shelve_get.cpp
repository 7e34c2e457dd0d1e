#include "client/shelve_get.hpp"

#include <optional>

#include "client/local_files.hpp"
#include "client/prelude.hpp"
#include "client/shelve.hpp"
#include "client/worker.hpp"
#include "local/convertor.hpp"
#include "local/file_util.hpp"
#include "protocol/reply_file.hpp"

namespace rir {

namespace {

constexpr std::string_view kTarget = "vurozi::shelve";

// The file at position k of the server's list is announced by its position.
Result<void> receive_index(Command& cmd, std::size_t k) {
  auto msg = cmd.receive();
  if (!msg) return fail(std::move(msg.error()));
  if (msg->mf != MsgFlag::Recv) return fail("recv index path failed.");
  auto announced = parse_index_path(msg->detail);
  if (!announced) return fail(std::move(announced.error()));
  if (announced->index < 0 || static_cast<std::size_t>(announced->index) != k)
    return fail("recv file index does not match.");
  return {};
}

}  // namespace

Result<std::vector<ShelvedFile>> shelve_get_worker(JobQueue<ShelveGetJob>& jobs) {
  std::vector<ShelvedFile> placed;
  UserEditGuard guard(kTarget);
  for (;;) {
    auto job = jobs.pop();
    if (!job || std::holds_alternative<ShelveEndJob>(*job)) return placed;
    auto& file = std::get<ShelveFileJob>(*job);
    // A download that failed ends the queue there: the calling thread
    // reports it, and no job after it would have been made.
    if (!file.temp.whole()) return placed;
    log_info(kTarget, "getting " + file.arc + " -- " + file.local);
    if (file.seen) {
      if (auto kept = guard.keep_if_changed(file.local, *file.seen, KeepBy::beside); !kept)
        return fail(std::move(kept.error()));
    }
    if (auto done = file.temp.place(file.local); !done) return fail(std::move(done.error()));
    guard.settled(file.local);
    placed.emplace_back(std::move(file.arc), std::move(file.local));
  }
}

Result<std::vector<ShelvedFile>> cmd_shelve_get(std::string_view address, std::string_view user,
                                                std::string_view uid, std::string_view workspace,
                                                std::int64_t pending, const std::vector<std::string>& path_list,
                                                std::string rgx, bool shelve_override,
                                                const ProgressSender* progress, const StopFlag* stop) {
  if (pending == -1) return fail("please offer valid pending to query");
  auto rules = workspace_prelude(address, user, uid, workspace);
  if (!rules) return fail(std::move(rules.error()));
  auto arc_list = shelve_resolve_arcs(path_list, *rules);

  auto cmd = Command::start(address, kTarget, CommandCode::shelve_get, HostName::before_connect, [&](std::string host) {
    return make_request<ShelveRequest>(std::string(user), std::move(host), std::string(uid), std::string(workspace),
                                       std::move(arc_list), std::move(rgx), pending, std::vector<std::int64_t>{});
  });
  if (!cmd) return fail(std::move(cmd.error()));
  auto reply = cmd->receive();
  if (!reply) return fail(std::move(reply.error()));
  if (reply->mf != MsgFlag::Recv) return fail(std::move(reply->detail));
  auto listed = Command::parse<std::vector<std::optional<std::string>>>(reply->detail);
  if (!listed) return fail(std::move(listed.error()));

  // Declared before the worker, so that the helpers outlive its waits, and
  // the queue outlives the thread.
  DownloadChain downloads;
  JobQueue<ShelveGetJob> jobs;
  Worker<ShelveGetJob, std::vector<ShelvedFile>> worker(jobs, [&jobs] { return shelve_get_worker(jobs); });
  const std::uint64_t total = listed->size();
  report_progress(progress, ProgressUpdate{0, total});

  for (std::size_t k = 0; k < listed->size(); ++k) {
    // A download still on its way may fail: the first failure in the
    // stream's order is the command's.
    if (downloads.failed()) return fail(downloads.earliest({}));
    if (const auto& arc = (*listed)[k]) {
      if (auto announced = receive_index(*cmd, k); !announced)
        return fail(downloads.earliest(std::move(announced.error())));
      auto local = arc_to_local(*arc, *rules);
      if (local.kind != MapOutcome::Mapped) {
        auto text = downloads.earliest(*arc + " -- failed to convert to local path");
        (void)jobs.push(ShelveGetJob{ShelveEndJob{}});
        return fail(std::move(text));
      }
      std::optional<FileIdentity> seen;
      if (!shelve_override) {
        const PathLook there = look_up(local.path);
        seen = there.identity;
        if (there.modified_ms)
          return fail(downloads.earliest(local.path + " -- local file exists, use 'override' to override local files."));
      }
      auto temp = downloads.download(cmd->stream(), local.path);
      if (!temp) return fail(std::move(temp.error()));
      // A report counts the file as fetched: with someone listening, it
      // waits until the file is.
      if (progress != nullptr && *progress && !temp->whole()) return fail(downloads.earliest({}));
      // A job the worker can no longer take is dropped, its file with it.
      (void)jobs.push(ShelveGetJob{ShelveFileJob{*arc, std::move(*temp), std::move(local.path), seen}});
    }
    report_progress(progress, ProgressUpdate{k + 1, total});
    if (auto stopped = check_stop(stop); !stopped) return fail(downloads.earliest(std::move(stopped.error())));
  }

  if (auto settled = downloads.settle(); !settled) return fail(std::move(settled.error()));
  (void)jobs.push(ShelveGetJob{ShelveEndJob{}});
  auto placed = worker.finish();
  report_progress(progress, ProgressEnd{});
  return placed;
}

}  // namespace rir
