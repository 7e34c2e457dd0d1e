/*
 * Asks gethostname for the name; the zeroed spare last byte ends even a name that fills the
 * buffer.
 */
#include "local/platform/host.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace rir {

Result<std::string> os_host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return fail(os_error_text(errno));
  return std::string(buf, ::strnlen(buf, sizeof buf));
}

}  // namespace rir
