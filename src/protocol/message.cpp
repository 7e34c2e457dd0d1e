/*
 * Carries one message envelope per framed stream; on receipt, transport failures pass through
 * unchanged, while a parse failure is converted to the stream layer's error type.
 */
#include "protocol/message.hpp"

#include "protocol/network.hpp"

namespace rir {

YxResult<void> send_msg(TcpStream& stream, MsgFlag mf, std::string_view detail) {
  return send_framed(stream, encode_yx_msg(mf, detail));
}

YxResult<YxMsg> recv_msg(TcpStream& stream) {
  auto text = recv_text(stream);
  if (!text) return std::unexpected(text.error());
  auto msg = parse_yx_msg(*text);
  if (!msg) return yx_fail(std::move(msg.error()));
  return std::move(*msg);
}

}  // namespace rir
