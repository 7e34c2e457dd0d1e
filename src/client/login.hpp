// Login, connect and logout.
#pragma once

#include <string>
#include <string_view>

#include "local/login_store.hpp"
#include "protocol/error.hpp"

namespace rir {

// Both take the two open stores and close them before returning, on every path.
// With a non-empty password the server's ticket is saved for (address, user);
// the login is recorded in the history either way.
YxResult<std::string> cmd_login(std::string_view address, std::string_view user, std::string_view workspace,
                                std::string_view uid, std::string_view password, LoginHistoryStore history,
                                LoginTicketStore tickets);
YxResult<std::string> cmd_connect(std::string_view address, std::string_view user, std::string_view workspace,
                                  std::string_view uid, std::string_view password, LoginHistoryStore history,
                                  LoginTicketStore tickets);

// The stored ticket stays.
Result<std::string> cmd_logout(std::string_view address, std::string_view user, std::string_view uid);

}  // namespace rir
