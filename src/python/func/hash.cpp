#include "local/digest.hpp"
#include "python/func/func.hpp"

namespace rir::py {

Outcome hash_to_py(std::string file_path, std::string method) {
  auto digest = without_lock([&] { return hash_file(file_path, method); });
  if (!digest) return error_text(std::move(digest.error()));
  return to_str(*digest);
}

}  // namespace rir::py
