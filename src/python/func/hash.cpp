/*
 * Hashes the file named by the first argument with the method named by the second.
 */
#include "local/digest.hpp"
#include "python/func/func.hpp"

namespace rir::py {

Outcome hash_to_py(Client*, const Args& args) {
  auto digest = hash_file(args.text(0), args.text(1));
  if (!digest) return error_text(std::move(digest.error()));
  return to_str(*digest);
}

}  // namespace rir::py
