/*
 * Runs a submit as a fixed series of steps: fetch the mapping rules, send the request, take the
 * list of accepted files, map, check and hash them, exchange content ids, upload, and read the
 * final reply. One vector of Accepted carries the state: map_files sets path and id, check_files
 * the time, hash_files the digests, and upload_files reads them all. The position in that vector
 * identifies a file in the digest queue, the stored flags and the uploader, so it must not be
 * reordered or resized once hashing has begun.
 */
#include "client/submit.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "client/prelude.hpp"
#include "client/upload.hpp"
#include "client/upload_hash_step.hpp"
#include "client/upload_progress.hpp"
#include "local/convertor.hpp"
#include "local/file_util.hpp"
#include "protocol/file_io.hpp"

namespace rir {

namespace {

constexpr std::string_view kTarget = "vurozi::submit";

// Until the server's list arrives: lock lines, warnings, and every other flag passed over.
Result<std::vector<IdPath>> accepted_files(Command& cmd) {
  for (;;) {
    auto msg = cmd.receive();
    if (!msg) return fail(std::move(msg.error()));
    switch (msg->mf) {
      case MsgFlag::Error: return fail(std::move(msg->detail));
      case MsgFlag::Info: {
        // The detail of an Info message is a list of paths; one that doesn't parse ends the submit
        // rather than being skipped.
        auto locked = Command::parse<std::vector<std::string>>(msg->detail);
        if (!locked) return fail(std::move(locked.error()));
        for (const auto& path : *locked) cmd.log(LogLevel::info, path + " -- lock file.");
        continue;
      }
      case MsgFlag::Warning: cmd.log(LogLevel::warn, msg->detail); continue;
      case MsgFlag::Recv: {
        auto files = Command::parse<std::vector<IdPath>>(msg->detail);
        if (files) cmd.log(LogLevel::trace, "--");
        // A list that failed to parse leaves by this return too, as the error.
        return files;
      }
      default: continue;
    }
  }
}

// Each accepted file's local path, in order, up to the first that has none.
struct Mapped {
  std::vector<Accepted> files;
  std::optional<std::string> failure;  // of the file after them
};

// A failure is kept beside the files instead of being returned, so that check_files can first
// report a problem with an earlier file. If the second of three files is unmapped, `files` holds
// only the first and `failure` names the second; the third is never looked at.
Mapped map_files(std::vector<IdPath> files, const std::vector<MappingRule>& rules, std::string_view workspace) {
  Mapped out;
  out.files.reserve(files.size());
  for (auto& f : files) {
    auto local = arc_to_local(f.file, rules);
    if (local.kind == MapOutcome::NotMapped) {
      out.failure = f.file + " -- not mapping in workspace " + std::string(workspace);
      break;
    }
    if (local.kind == MapOutcome::Disabled) {
      out.failure = f.file + " -- disable path in workspace " + std::string(workspace);
      break;
    }
    // Moves f.file, so it has to follow the failure texts that read it. The digests and the time
    // start empty and are filled in by later steps.
    out.files.push_back({std::move(f.file), std::move(local.path), std::nullopt, f.id, 0});
  }
  return out;
}

// Then each mapped file in order: it exists, and its modification time; the
// failure to map comes after them, as it would one file at a time.
Result<void> check_files(Mapped& mapped) {
  for (auto& f : mapped.files) {
    // Dereferenced without a test because map_files adds only entries that have a path.
    const std::string& local = *f.local;
    // Whether it exists and its time, from one lookup (links followed).
    FileMeta meta;
    if (meta_path(local, meta) != 0) return fail(local + " -- file doesn't exist");
    f.modified = meta.modified_ms;
  }
  if (mapped.failure) return fail(std::move(*mapped.failure));
  return {};
}

Result<void> upload_files(Command& cmd, const std::vector<Accepted>& files, const std::vector<bool>& stored,
                          const ProgressSender* progress, const StopFlag* stop) {
  // Bounds the indexing of both vectors: with 3 files and 2 flags, k takes 0 and 1.
  const std::size_t walk = std::min(files.size(), stored.size());
  std::vector<bool> lacking(walk);
  // Turns the server's answer round: stored {true, false} becomes lacking {false, true}.
  for (std::size_t k = 0; k < walk; ++k) lacking[k] = !stored[k];
  Uploader uploader(cmd.stream(), files, lacking, kTarget, "local file is changed during submit.");
  std::uint64_t done = 0;
  for (std::size_t k = 0; k < walk; ++k) {
    const Accepted& f = files[k];
    const std::string& local = *f.local;
    // Sent for stored files as well, and ahead of any content. The digests are present because
    // hash_files ran with MissingFile::fails.
    if (auto sent = cmd.send(to_json(IdHash{f.id, f.digests->content_id, f.modified})); !sent) return sent;
    if (lacking[k]) {
      cmd.log(LogLevel::trace, [&] { return "send_file --> " + debug_quote(local); });
      cmd.log(LogLevel::info, "sending file: " + local);
      if (auto up = uploader.upload(k); !up) return up;
    }
    // Follows the upload, whose last act is to hash the file again, so a file found changed fails
    // before its read-only state is touched.
    auto readonly = is_readonly(local);
    if (!readonly) return fail(std::move(readonly.error()));
    if (!*readonly) {
      cmd.log(LogLevel::trace, [&] { return "set file readonly --> " + local; });
      if (auto set = set_readonly(local, true); !set) return set;
    }
    // Counts files, not bytes, and includes those already stored.
    report_progress(progress, ProgressUpdate{++done, files.size()});
    // A stop takes effect here only after a file's exchange is complete. One raised during the
    // last file still fails the submit, before the final reply is read.
    if (auto s = check_stop(stop); !s) return s;
  }
  return {};
}

}  // namespace

Result<InfoHeader> cmd_submit(std::string_view address, std::string_view user, std::string_view uid,
                              std::string_view workspace, std::vector<std::string> path_list, std::string desc,
                              std::string rgx, std::int64_t pending, const ProgressSender* progress,
                              const StopFlag* stop) {
  auto rules = workspace_prelude(address, user, uid, workspace);
  if (!rules) return fail(std::move(rules.error()));
  auto cmd = Command::start(address, kTarget, CommandCode::submit, HostName::before_connect, [&](std::string host) {
    return make_request<SubmitRequest>(std::string(user), std::move(host), std::string(uid), std::string(workspace),
                                       std::move(path_list), std::move(desc), std::move(rgx), pending);
  });
  if (!cmd) return fail(std::move(cmd.error()));

  auto accepted = accepted_files(*cmd);
  if (!accepted) return fail(std::move(accepted.error()));
  auto mapped = map_files(std::move(*accepted), *rules, workspace);
  // An alias, not a copy: the times check_files writes through `mapped` are the ones upload_files
  // sends.
  std::vector<Accepted>& files = mapped.files;
  {
    // Hashing starts here, beside the checks.
    DigestQueue digests(local_paths(files));
    // Runs before any digest is taken, so a missing or unmapped file is reported ahead of a
    // hashing error.
    if (auto checked = check_files(mapped); !checked) return fail(std::move(checked.error()));
    // With MissingFile::fails, success means every entry has digests, which upload_files
    // dereferences untested.
    if (auto hashed = hash_files(files, digests, kTarget, MissingFile::fails, stop); !hashed)
      return fail(std::move(hashed.error()));
  }
  auto stored = exchange_content_ids<std::vector<bool>>(
      *cmd, files, "hash lock issue, you can try later or contact user locking files.");
  if (!stored) return fail(std::move(stored.error()));

  report_progress(progress, ProgressUpdate{0, files.size()});
  ProgressEndGuard end(progress);
  auto up = with_collected_sends(cmd->stream(), [&] { return upload_files(*cmd, files, *stored, progress, stop); });
  if (!up) return fail(std::move(up.error()));
  // Read only after the last upload; its detail holds the header that is returned.
  auto header = cmd->expect_ok(MsgFlag::Recv);
  if (!header) return fail(std::move(header.error()));
  return Command::parse<InfoHeader>(*header);
}

}  // namespace rir
