// Reading and writing the message envelope; sending and receiving it is in message.cpp.
#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/message.hpp"

namespace rir {

template <>
struct JsonEnumOf<MsgFlag> {
  static constexpr std::string_view name = "MsgFlag";
  static constexpr const auto& names = kMsgFlagNames;
  static MsgFlag from_index(std::size_t i) { return static_cast<MsgFlag>(0xE0 + i); }
};

// YxMsg is declared without a field table; this is its one reader.
template <>
struct JsonRecordOf<YxMsg> {
  static constexpr std::string_view name = "YxMsg";
  static constexpr auto fields() {
    return std::tuple{json_field("mf", &YxMsg::mf), json_field("detail", &YxMsg::detail)};
  }
};

std::string encode_yx_msg(MsgFlag mf, std::string_view detail) {
  std::string out;
  out.reserve(detail.size() + 32);
  out += "{\"mf\":";
  append_json_string(out, msg_flag_name(mf));
  out += ",\"detail\":";
  append_json_string(out, detail);
  out += '}';
  return out;
}

Result<YxMsg> parse_yx_msg(std::string_view text) { return read_json<YxMsg>(text); }

}  // namespace rir
