// The machine's host name as the operating system reports it.
#pragma once

#include <string>

#include "protocol/error.hpp"

namespace rir {

// The raw bytes of the name, asked anew on every call.
Result<std::string> os_host_name();

}  // namespace rir
