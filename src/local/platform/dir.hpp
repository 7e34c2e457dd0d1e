// The entries of one folder, as the system lists them.
#pragma once

#include <string>
#include <vector>

#include "protocol/file_io.hpp"

namespace rir {

struct DirEntry {
  std::string name;
  FileKind kind;  // of the entry itself: a link is a link
};

// Every entry but "." and "..", in the order the system gives them; none when
// the folder cannot be read. The folder is closed before this returns, so a
// walk down a deep tree holds no more than one open at a time.
std::vector<DirEntry> read_dir_entries(const std::string& dir);

}  // namespace rir
