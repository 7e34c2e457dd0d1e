// Shelves: files of the workspace kept on the server under a pending change
// without being submitted. Shelve get, which fetches them back, lives in
// shelve_get; the path resolution here serves it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/command.hpp"
#include "local/db/workspace.hpp"
#include "protocol/error.hpp"

namespace rir {

// One entry of the caller's list with both of its names.
struct ShelvePath {
  std::string arc;
  std::string local;
  bool operator==(const ShelvePath&) const = default;
};

// Each entry normalised; one beginning with "//" converted to its local path,
// any other to its server path. An excluded or unmapped entry is warned about
// and dropped; a pair met before is dropped; the order is of first appearance.
std::vector<ShelvePath> shelve_resolve_paths(const std::vector<std::string>& path_list,
                                             const std::vector<MappingRule>& rules);

// The server paths of the resolved entries, folders not expanded (shelve
// delete and shelve get leave that to the server).
std::vector<std::string> shelve_resolve_arcs(const std::vector<std::string>& path_list,
                                             const std::vector<MappingRule>& rules);

// The server paths shelve add asks for: a pair naming a folder stands for the
// files under its local folder, each converted back; duplicates dropped.
std::vector<std::string> shelve_collect_files(const std::vector<ShelvePath>& pairs,
                                              const std::vector<MappingRule>& rules);

// Uploads the accepted files the server lacks into the shelf of `pending`; the
// result is the server's final list. Local files are left as they are.
Result<std::vector<std::string>> cmd_shelve_add(std::string_view address, std::string_view user, std::string_view uid,
                                                std::string_view workspace, std::int64_t pending,
                                                const std::vector<std::string>& path_list, std::string rgx,
                                                const ProgressSender* progress = nullptr,
                                                const StopFlag* stop = nullptr);

// Each requested pending number with the files of its shelf, as far as both lists go.
Result<std::vector<std::pair<std::int64_t, std::vector<std::string>>>> cmd_shelve_query(
    std::string_view address, std::string_view user, std::string_view uid, std::string_view workspace,
    std::vector<std::int64_t> pending_list, std::string rgx);

// Removes the resolved paths (folders not expanded) from the shelf of `pending`.
Result<std::vector<std::string>> cmd_shelve_delete(std::string_view address, std::string_view user,
                                                   std::string_view uid, std::string_view workspace,
                                                   std::int64_t pending, const std::vector<std::string>& path_list,
                                                   std::string rgx);

}  // namespace rir
