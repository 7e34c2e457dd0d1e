// Shelve get: shelved files of one pending change come into the workspace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "client/command.hpp"
#include "client/download.hpp"
#include "client/job_queue.hpp"
#include "local/file_util.hpp"

namespace rir {

// From the calling thread to the worker: a complete download and where it
// goes. `seen` is what was at the target when the command found it free (none
// with `shelve_override`), for the worker's last look before it places.
struct ShelveFileJob {
  std::string arc;
  TempDownload temp;
  std::string local;
  std::optional<FileIdentity> seen;
};
struct ShelveEndJob {};
using ShelveGetJob = std::variant<ShelveFileJob, ShelveEndJob>;

// (server path, local path) of each file placed, in the server's order.
using ShelvedFile = std::pair<std::string, std::string>;

// An existing local file is refused unless `shelve_override`, which stays
// local. Placed files stay writable and nothing about them goes back to the
// server. Returns only after the worker has ended.
Result<std::vector<ShelvedFile>> cmd_shelve_get(std::string_view address, std::string_view user,
                                                std::string_view uid, std::string_view workspace,
                                                std::int64_t pending, const std::vector<std::string>& path_list,
                                                std::string rgx, bool shelve_override,
                                                const ProgressSender* progress = nullptr,
                                                const StopFlag* stop = nullptr);

// Places each job's file until the end job, a closed and empty queue, or its first error.
Result<std::vector<ShelvedFile>> shelve_get_worker(JobQueue<ShelveGetJob>& jobs);

}  // namespace rir
