// The message envelope of every exchange after the request, and its flags.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/error.hpp"

namespace rir {

class TcpStream;

// Declared values are 0xE0 + position; only the names travel.
enum class MsgFlag : std::uint8_t {
  Close = 0xE0,
  Debug,
  Ok,
  Error,
  Info,
  Warning,
  Recv,
  Send,
  DialogOk,
  DialogError,
  DialogInfo,
  DialogWarning,
};

inline constexpr std::array<std::string_view, 12> kMsgFlagNames = {
    "Close", "Debug", "Ok", "Error", "Info", "Warning",
    "Recv", "Send", "DialogOk", "DialogError", "DialogInfo", "DialogWarning"};

inline std::string_view msg_flag_name(MsgFlag f) { return kMsgFlagNames[static_cast<std::uint8_t>(f) - 0xE0]; }

inline std::optional<MsgFlag> msg_flag_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kMsgFlagNames.size(); ++i)
    if (kMsgFlagNames[i] == name) return static_cast<MsgFlag>(0xE0 + i);
  return std::nullopt;
}

struct YxMsg {
  MsgFlag mf;
  std::string detail;
  bool operator==(const YxMsg&) const = default;
};

// {"mf":"<name>","detail":"<text>"} in compact JSON.
std::string encode_yx_msg(MsgFlag mf, std::string_view detail);

// Reads one envelope from its JSON text (object or array form) by the record
// reading rules; the failure is the JSON reader's description.
Result<YxMsg> parse_yx_msg(std::string_view text);

YxResult<void> send_msg(TcpStream& stream, MsgFlag mf, std::string_view detail);
YxResult<YxMsg> recv_msg(TcpStream& stream);

}  // namespace rir
