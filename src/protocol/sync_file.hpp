// The binary-encoded list of files a sync writes or removes, and the Base64
// text it travels in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/base64.hpp"
#include "protocol/error.hpp"

namespace rir {

struct SyncFile {
  std::int64_t id = 0;
  std::string arc_file;
  std::string client_file;
  std::optional<std::int64_t> version;
  std::optional<std::int64_t> mod_time;
  std::optional<std::optional<std::uint64_t>> size;
  // Present with an inner value: content follows; otherwise the local copy goes.
  std::optional<std::optional<std::string>> hash;

  bool has_content() const { return hash.has_value() && hash->has_value(); }
  bool operator==(const SyncFile&) const = default;
};

// Little-endian count, then the records; bytes after the last record are ignored.
Result<std::vector<SyncFile>> decode_sync_file_list(std::string_view bytes);


}  // namespace rir
