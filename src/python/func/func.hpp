// The result functions: each runs its command with the client's fields and
// the converted arguments and builds the Python value.
#pragma once

#include "python/args.hpp"
#include "python/guard.hpp"
#include "python/yx.hpp"

namespace rir::py {

// The constructor's body: reads the stored ticket of (port, user).
Outcome construct_yx(const Args& args);

// login family
Outcome new_with_default_to_py(Client* client, const Args& args);
Outcome connect_to_py(Client* client, const Args& args);
Outcome login_to_py(Client* client, const Args& args);
Outcome logout_to_py(Client* client, const Args& args);

// the module function
Outcome hash_to_py(Client* client, const Args& args);

}  // namespace rir::py
