// The reply record of info: what the server tells about itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/error.hpp"
#include "protocol/json_reader.hpp"

namespace rir {

// Its four numbers are the only unsigned integers of any reply.
struct SerInfo {
  // These texts are held as plain strings; nothing here splits ip_port or checks the two root
  // paths.
  std::string ser_version, ip_port, arc_root, hash_data_root;
  std::uint64_t login_expired_time = 0;  // minutes
  std::uint64_t login_failed_tolerance = 0;
  std::uint64_t login_failed_sleep = 0;
  std::uint64_t password_min_length = 0;
  // Kept as text, unlike the int64 times in the other reply records, so it cannot be compared or
  // subtracted as a number.
  std::string server_online_time;

  static constexpr std::string_view json_name = "SerInfo";
  // Every member has an entry here under its own name as key. A new member must be added both
  // above and here.
  static constexpr auto fields() {
    using S = SerInfo;
    return std::tuple{json_field("ser_version", &S::ser_version),
                      json_field("ip_port", &S::ip_port),
                      json_field("arc_root", &S::arc_root),
                      json_field("hash_data_root", &S::hash_data_root),
                      json_field("login_expired_time", &S::login_expired_time),
                      json_field("login_failed_tolerance", &S::login_failed_tolerance),
                      json_field("login_failed_sleep", &S::login_failed_sleep),
                      json_field("password_min_length", &S::password_min_length),
                      json_field("server_online_time", &S::server_online_time)};
  }
  bool operator==(const SerInfo&) const = default;
};

// The returned record holds its own copies of the texts and does not refer to detail.
Result<SerInfo> parse_ser_info(std::string_view detail);

}  // namespace rir
