// Submit's result: the committed change, or its failure read a second time.
#include "client/log.hpp"
#include "client/submit.hpp"
#include "python/convert.hpp"
#include "python/func/error_list.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

constexpr auto kInfoHeader = dict_table(key("change", &InfoHeader::change), key("file_list", &InfoHeader::path_list));

}  // namespace

Outcome submit_result_to_py(Client& c, std::vector<std::string> path_list, std::string desc, std::string rgx,
                            std::int64_t pending) {
  auto result = without_lock([&] {
    return cmd_submit(c.port, c.user, c.uid, c.workspace, std::move(path_list), std::move(desc), std::move(rgx),
                      pending);
  });
  if (!result) {
    // The server's list of error lines goes to the log; the caller learns only that there were some.
    if (auto lines = read_error_list(result.error())) {
      for (const auto& line : *lines) log_error("rir::func::submit", line);
      return error_text("got errors");
    }
    return error_text(std::move(result.error()));
  }
  return to_dict(*result, kInfoHeader);
}

}  // namespace rir::py
