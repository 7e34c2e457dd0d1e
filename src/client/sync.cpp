#include "client/sync.hpp"

#include <optional>

#include "client/local_files.hpp"
#include "client/worker.hpp"
#include "local/file_util.hpp"
#include "protocol/base64.hpp"
#include "protocol/message.hpp"

namespace rir {

namespace {

constexpr std::string_view kTarget = "vurozi::sync";

std::string version_text(const SyncFile& f) { return f.version ? std::to_string(*f.version) : std::string(); }

std::string unmatch_text(std::int64_t listed, std::string_view received) {
  return "unmatch file id, current id:" + std::to_string(listed) + ", recv id:" + std::string(received);
}

// The first reply loop: the Base64 text of the file list, or none when the
// server has nothing to sync.
Result<std::optional<std::string>> receive_file_list(Command& cmd) {
  for (;;) {
    auto msg = cmd.receive();
    if (!msg) return fail(std::move(msg.error()));
    switch (msg->mf) {
      case MsgFlag::Ok: cmd.log(LogLevel::info, msg->detail); return std::nullopt;
      case MsgFlag::Warning: cmd.log(LogLevel::warn, msg->detail); continue;
      case MsgFlag::Recv: return std::move(msg->detail);
      default: cmd.log(LogLevel::error, msg->detail); continue;  // Error and every other flag
    }
  }
}

Result<std::vector<SyncFile>> decode_file_list(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return fail("failed to decode syn file list bytes, err: " + bytes.error());
  return decode_sync_file_list(*bytes);
}

// The server names the file whose turn it is; the normal form reads the
// number as JSON, the forced form compares the decimal text.
Result<void> receive_file_id(Command& cmd, const SyncFile& file, bool force) {
  auto msg = cmd.receive();
  if (!msg) return fail(std::move(msg.error()));
  if (force) {
    if (msg->mf != MsgFlag::Recv || msg->detail != std::to_string(file.id)) return fail(unmatch_text(file.id, msg->detail));
    return {};
  }
  if (msg->mf != MsgFlag::Recv) return fail("failed to get file's changed status from client.");
  auto id = Command::parse<std::int64_t>(msg->detail);
  if (!id) return fail(std::move(id.error()));
  if (*id != file.id) return fail(unmatch_text(file.id, std::to_string(*id)));
  return {};
}

std::string marks_debug_text(const std::vector<bool>& marks) {
  std::string out = "[";
  for (std::size_t i = 0; i < marks.size(); ++i) out += (i ? ", " : "") + std::string(marks[i] ? "true" : "false");
  return out + "]";
}

std::string marks_json(const std::vector<bool>& marks) {
  std::string out = "[";
  for (std::size_t i = 0; i < marks.size(); ++i) out += (i ? "," : "") + std::string(marks[i] ? "true" : "false");
  return out + "]";
}

// A file with content: in place, read-only, its new time reported.
Result<SyncedFile> place_synced_file(SyncFileJob& job, TcpStream& connection, UserEditGuard& guard) {
  const SyncFile& f = job.file;
  log_info(kTarget, "sync " + f.arc_file + "#" + version_text(f) + " -- " + f.client_file);
  // Where nothing was, a rename that never replaces anything is the last
  // look and the placing in one; a name taken meanwhile gets the full look.
  const bool placed_new = job.seen && guard.expects_nothing(f.client_file, *job.seen) &&
                          job.temp.place_if_free(f.client_file);
  if (!placed_new) {
    if (job.seen) {
      if (auto kept = guard.keep_if_changed(f.client_file, *job.seen, KeepBy::beside); !kept)
        return fail(std::move(kept.error()));
    }
    if (auto placed = job.temp.place(f.client_file); !placed) return fail(std::move(placed.error()));
  }
  if (auto ro = set_readonly(f.client_file, true); !ro) return fail(std::move(ro.error()));
  // The identity it is kept by and the time it is reported with, read at once.
  const PathLook placed = guard.settled(f.client_file);
  if (!placed.modified_ms) return fail(os_error_text(placed.error));
  if (auto sent = send_msg(connection, MsgFlag::Send, std::to_string(*placed.modified_ms)); !sent)
    return fail(std::move(sent.error().detail));
  return SyncedFile{f.arc_file, f.client_file, version_text(f)};
}

}  // namespace

bool sync_ignore_flag(const SyncFile& file, const PathLook& local) {
  // Nothing there once links are followed.
  if (!local.modified_ms) return false;
  const std::string& path = file.client_file;
  if (!file.mod_time) {
    log_warn(kTarget, path + " -- different local file exists, ignore");
    return true;
  }
  if (*file.mod_time == *local.modified_ms) return false;
  log_warn(kTarget, path + " -- local file has been modified, ignore");
  return true;
}

// The worker goes on at once: the next job is there and its content whole.
bool next_is_ready(JobQueue<SyncJob>& jobs) {
  return jobs.front_is([](const SyncJob& job) {
    const auto* file = std::get_if<SyncFileJob>(&job);
    return file == nullptr || file->temp.whole_now();
  });
}

Result<std::vector<SyncedFile>> sync_worker(JobQueue<SyncJob>& jobs, TcpStream& connection,
                                            const ProgressSender* progress, std::uint64_t total) {
  std::vector<SyncedFile> placed;
  std::uint64_t handled = 0;
  UserEditGuard guard(kTarget);
  // A run of time reports leaves in few packets: each is marked as having
  // more behind it while the next job can be placed at once, and nothing
  // stays held back while the worker waits or once it ends.
  struct SendAtEnd {
    TcpStream& connection;
    ~SendAtEnd() { connection.set_more_follows(false); }
  } send_at_end{connection};
  for (;;) {
    if (!next_is_ready(jobs)) connection.set_more_follows(false);
    auto job = jobs.pop();
    if (!job) return placed;  // the calling thread has gone
    if (std::holds_alternative<SyncEndJob>(*job)) {
      report_progress(progress, ProgressEnd{});
      return placed;
    }
    auto& file_job = std::get<SyncFileJob>(*job);
    // A download that failed ends the queue there: the calling thread
    // reports it, and no job after it would have been made.
    if (!file_job.temp.whole()) return placed;
    const std::string& local = file_job.file.client_file;
    if (file_job.file.has_content()) {
      connection.set_more_follows(next_is_ready(jobs));
      auto done = place_synced_file(file_job, connection, guard);
      if (!done) return fail(std::move(done.error()));
      placed.push_back(std::move(*done));
    } else {
      // A removal: the local copy goes, read-only or not, unless the user
      // changed it meanwhile, in which case it is moved aside instead.
      if (file_job.seen) {
        if (auto kept = guard.keep_if_changed(local, *file_job.seen, KeepBy::move); !kept)
          return fail(std::move(kept.error()));
      }
      if (path_exists(local)) {
        if (auto removed = remove_local_copy(local); !removed) return fail(std::move(removed.error()));
      }
      guard.settled(local);
    }
    report_progress(progress, ProgressUpdate{++handled, total});
  }
}

Result<std::vector<SyncedFile>> cmd_sync(std::string_view address, std::string_view user, std::string_view uid,
                                         std::string_view workspace, std::vector<std::string> path_list,
                                         std::vector<std::int64_t> change_list, bool force, std::string rgx,
                                         const ProgressSender* progress, const StopFlag* stop) {
  if (path_list.empty() && change_list.empty()) return fail("no files to sync");
  auto cmd = Command::start(address, kTarget, CommandCode::sync, HostName::before_connect, [&](std::string host) {
    return make_request<SyncRequest>(std::string(user), std::move(host), std::string(uid), std::move(change_list),
                                     force, std::string(workspace), std::move(path_list), std::move(rgx));
  });
  if (!cmd) return fail(std::move(cmd.error()));

  auto list_text = receive_file_list(*cmd);
  if (!list_text) return fail(std::move(list_text.error()));
  if (!*list_text) return std::vector<SyncedFile>{};
  auto files = decode_file_list(**list_text);
  list_text->reset();  // the text of a long list is not kept through the transfer
  if (!files) return fail(std::move(files.error()));
  const std::uint64_t total = files->size();

  std::optional<ProgressSender> worker_progress;
  if (progress != nullptr && *progress) worker_progress = *progress;
  const ProgressSender* wp = worker_progress ? &*worker_progress : nullptr;
  report_progress(wp, ProgressUpdate{0, total});

  auto duplicate = as_result(cmd->stream().duplicate());
  if (!duplicate) return fail(std::move(duplicate.error()));

  // Declared before the worker, so that the helpers outlive its waits, and
  // the queue outlives the thread.
  DownloadChain downloads;
  JobQueue<SyncJob> jobs;
  Worker<SyncJob, std::vector<SyncedFile>> worker(
      jobs, [&jobs, connection = std::move(*duplicate), wp, total]() mutable {
        return sync_worker(jobs, connection, wp, total);
      });

  std::vector<bool> marks;
  std::vector<FileIdentity> seen;
  if (!force) {
    marks.reserve(files->size());
    seen.reserve(files->size());
    // The identity and the time of one lookup: an edit made after it is
    // noticed by the worker's last look.
    for (const SyncFile& f : *files) {
      PathLook local = look_up(f.client_file);
      marks.push_back(sync_ignore_flag(f, local));
      seen.push_back(local.identity);
    }
    cmd->log(LogLevel::trace, [&] { return "--> " + marks_debug_text(marks); });
    if (auto sent = cmd->send(marks_json(marks)); !sent) return fail(std::move(sent.error()));
  }

  for (std::size_t i = 0; i < files->size(); ++i) {
    SyncFile& f = (*files)[i];
    // A download still on its way may fail: the first failure in the
    // stream's order is the command's.
    if (downloads.failed()) return fail(downloads.earliest({}));
    if (auto stopped = check_stop(stop); !stopped) return fail(downloads.earliest(std::move(stopped.error())));
    if (auto id = receive_file_id(*cmd, f, force); !id) return fail(downloads.earliest(std::move(id.error())));
    if (!force && marks[i]) continue;
    TempDownload temp;
    if (f.has_content()) {
      auto got = downloads.download(cmd->stream(), f.client_file);
      if (!got) return fail(std::move(got.error()));
      temp = std::move(*got);
    }
    // A job the worker can no longer take is dropped, its file with it.
    std::optional<FileIdentity> last_seen;
    if (!force) last_seen = seen[i];
    (void)jobs.push(SyncJob{SyncFileJob{std::move(f), std::move(temp), last_seen}});
  }

  if (auto settled = downloads.settle(); !settled) return fail(std::move(settled.error()));
  (void)jobs.push(SyncJob{SyncEndJob{}});
  return worker.finish();
}

}  // namespace rir
