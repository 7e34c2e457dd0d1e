// The server's information as one dict.
#include "client/info.hpp"

#include "python/convert.hpp"
#include "python/func/func.hpp"

namespace rir::py {

namespace {

// The blank in "login_expired_time minutes" is part of the key.
constexpr auto kInfo = dict_table(
    key("ser_version", &SerInfo::ser_version), key("ip_port", &SerInfo::ip_port),
    key("arc_root", &SerInfo::arc_root), key("hash_data_root", &SerInfo::hash_data_root),
    key("login_expired_time minutes", &SerInfo::login_expired_time),
    key("login_failed_tolerance", &SerInfo::login_failed_tolerance),
    key("login_failed_sleep", &SerInfo::login_failed_sleep),
    key("password_min_length", &SerInfo::password_min_length),
    key("server_online_time", &SerInfo::server_online_time));

}  // namespace

Outcome info_result_to_py(Client& c) {
  return from_result(without_lock([&] { return cmd_info(c.port, c.user, c.uid); }),
                     [](const SerInfo& info) { return to_dict(info, kInfo); });
}

}  // namespace rir::py
