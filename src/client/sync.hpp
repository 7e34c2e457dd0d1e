// Sync: files come from the server into the workspace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/command.hpp"
#include "client/download.hpp"
#include "client/job_queue.hpp"
#include "local/file_util.hpp"
#include "protocol/sync_file.hpp"

namespace rir {

// One file the worker placed.
struct SyncedFile {
  std::string arc;      // the server path
  std::string local;    // the local path
  std::string version;  // decimal, or "" when the list gave none
  bool operator==(const SyncedFile&) const = default;
};

// From the calling thread to the worker, in list order. A removal carries no
// temporary file. `seen` is what the marks step found at the local path (none
// when forced), for the worker's last look before it replaces or removes it.
struct SyncFileJob {
  SyncFile file;
  TempDownload temp;
  std::optional<FileIdentity> seen;
};
struct SyncEndJob {};
using SyncJob = std::variant<SyncFileJob, SyncEndJob>;

// The files placed, in list order. The calling thread receives on the
// connection; the worker places files, sets them read-only and reports their
// times on a duplicate of it. Returns only after the worker has ended.
Result<std::vector<SyncedFile>> cmd_sync(std::string_view address, std::string_view user, std::string_view uid,
                                         std::string_view workspace, std::vector<std::string> path_list,
                                         std::vector<std::int64_t> change_list, bool force, std::string rgx,
                                         const ProgressSender* progress = nullptr, const StopFlag* stop = nullptr);

// True when the client will not overwrite the listed file: something is at
// its local path (`local`, what look_up read there) whose time is not the
// one the server recorded.
bool sync_ignore_flag(const SyncFile& file, const PathLook& local);

// Takes jobs until the end job, a closed and empty queue, or its first error.
Result<std::vector<SyncedFile>> sync_worker(JobQueue<SyncJob>& jobs, TcpStream& connection,
                                            const ProgressSender* progress, std::uint64_t total);

}  // namespace rir
