/*
 * Lists one folder with readdir, asking for metadata only where the listing itself does not tell
 * an entry's type.
 */
#include <dirent.h>

#include <memory>

#include "local/platform/dir.hpp"

namespace rir {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::vector<DirEntry> read_dir_entries(const std::string& dir) {
  std::vector<DirEntry> entries;
  // c_str() would end at the NUL and a different folder would be opened.
  if (has_nul(dir)) return entries;
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return entries;
  while (const dirent* e = ::readdir(d.get())) {
    // A view into the entry that readdir lends until its next call, hence the copy in push_back.
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    FileKind kind = e->d_type == DT_DIR ? FileKind::folder
                    : e->d_type == DT_LNK ? FileKind::link
                    : e->d_type == DT_REG ? FileKind::file
                                          : FileKind::other;
    if (e->d_type == DT_UNKNOWN) {
      // Some file systems leave the type to a separate look.
      std::string path = dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
      FileMeta meta;
      // An entry that is gone by now, or cannot be looked at, is left out.
      if (meta_path(path, meta, false) != 0) continue;
      kind = meta.kind;
    }
    entries.push_back({std::string(name), kind});
  }
  return entries;
}

}  // namespace rir
