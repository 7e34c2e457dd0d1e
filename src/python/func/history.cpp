// A file's history: one dict per version, each led by the file's path.
#include "client/history.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

// A version without a time shows "", not None.
Outcome time_or_empty(const std::optional<std::int64_t>& ms) { return ms ? time_text(*ms) : to_str(""); }

using H = FileHistoryVersion;
constexpr auto kVersion =
    dict_table(key("version", &H::version), key("action", &H::op), key("change", &H::change),
               key("time", &H::time, time_or_empty), key("submitted_user", &H::submitted_user),
               key("size", &H::size), key("description", &H::desc));

}  // namespace

Outcome history_result_to_py(Client& c, std::string file, std::int64_t max_number, std::int64_t offset,
                             bool descending) {
  return from_result(
      without_lock(
          [&] { return cmd_history(c.port, c.user, c.uid, c.workspace, file, max_number, offset, descending); }),
      [](const HistoryInfo& history) {
        return to_list(history.history_version, [&](const H& version) -> Outcome {
          Ref dict = Ref::steal(PyDict_New());
          if (!dict) return python_error();
          Outcome path = to_py(history.file);
          if (!path) return path;
          if (PyDict_SetItemString(dict.get(), "file", path->get()) != 0) return python_error();
          if (auto filled = fill_dict(dict.get(), version, kVersion); !filled) return std::unexpected(filled.error());
          return dict;
        });
      });
}

}  // namespace rir::py
