// The skeleton every command follows: host name, request record, connect, send
// the request, work through the reply envelopes, close. A command reads
// straight down on top of it; one that reads a single reply is one call:
//
//   return Command::one_reply_as<UserQueryItem>(address, "vurozi::user", CommandCode::user_query,
//       HostName::before_connect, [&](std::string host) { return make_request<UserRequest>(user, host, uid, ...); });
//
// and a longer reply loop is written in the words the exchanges are written in:
//
//   auto cmd = Command::start(address, target, code, HostName::before_connect, make_record);
//   if (!cmd) return fail(std::move(cmd.error()));
//   for (;;) {
//     auto msg = cmd->receive();                    if (!msg) return fail(std::move(msg.error()));
//     switch (msg->mf) {
//       case MsgFlag::Ok: return cmd->parse<std::vector<StatusItem>>(msg->detail);
//       case MsgFlag::Warning: cmd->log(LogLevel::warn, msg->detail); continue;   // again
//       case MsgFlag::Recv: if (auto s = cmd->send(value); !s) return fail(...); continue;
//       default: return fail(std::move(msg->detail));                           // fail with the detail
//     }
//   }
//
// The connection closes when the Command goes out of scope, on every path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "client/log.hpp"
#include "local/file_util.hpp"
#include "protocol/command.hpp"
#include "protocol/error.hpp"
#include "protocol/interrupt.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/message.hpp"
#include "protocol/network.hpp"
#include "protocol/request.hpp"

namespace rir {

// How an address text is taken apart before connecting.
struct SocketTarget {
  std::string host;    // a literal address, or a name for the resolver
  std::uint16_t port = 0;
  bool literal = false;  // a literal IPv4 or bracketed IPv6 address: no resolver
};

// "1.2.3.4:80" and "[::1]:80" are literal; anything else splits at its last
// colon and needs a decimal port of 0..65535.
Result<SocketTarget> parse_socket_address(std::string_view address);

// How long a connect may take, over all the addresses it tries.
inline constexpr std::chrono::seconds kConnectTimeout{30};

// Connects to each resolved address in turn, all within kConnectTimeout. The
// error is the last attempt's text, or the resolver's when the address cannot
// be split or resolved.
Result<TcpStream> connect_tcp(std::string_view address);

// Whether a command asks for the host name before it connects (most do) or
// after (login, connect, logout, ls, the workspace commands), in which case a
// failed host name closes the fresh connection.
enum class HostName : std::uint8_t { before_connect, after_connect };

// One command's connection and log target.
class Command {
 public:
  static Result<Command> connect(std::string_view address, std::string_view target);

  // Host name and connect in the given order, then the request that
  // make_record(host) builds, sent under code.
  template <class MakeRecord>
  static Result<Command> start(std::string_view address, std::string_view target, CommandCode code, HostName order,
                               MakeRecord&& make_record);

  // The request: 0x02, the command code and the record's JSON, as one message.
  Result<void> send_request(std::string_view message);
  // The next envelope.
  Result<YxMsg> receive();
  // A value (JSON text or a decimal number) in a `Send` envelope.
  Result<void> send(std::string_view value);
  void log(LogLevel level, std::string_view detail) const { log_at(level, target_, detail); }
  // The detail built by `make()` only when the record would be written.
  template <class MakeDetail>
    requires std::invocable<MakeDetail&>
  void log(LogLevel level, MakeDetail&& make) const {
    log_at(level, target_, std::forward<MakeDetail>(make));
  }

  // The exchange of the commands that read exactly one reply: start, then one
  // envelope, whose detail is the result when it carries `accepted`; any other
  // flag fails with the detail.
  template <class MakeRecord>
  static Result<std::string> one_reply_text(std::string_view address, std::string_view target, CommandCode code,
                                            HostName order, MakeRecord&& make_record,
                                            MsgFlag accepted = MsgFlag::Ok);
  // The same, with the detail read as a record or value.
  template <class T, class MakeRecord>
  static Result<T> one_reply_as(std::string_view address, std::string_view target, CommandCode code,
                                HostName order, MakeRecord&& make_record, MsgFlag accepted = MsgFlag::Ok) {
    auto detail = one_reply_text(address, target, code, order, std::forward<MakeRecord>(make_record), accepted);
    if (!detail) return fail(std::move(detail.error()));
    return parse<T>(*detail);
  }

  // The next envelope must carry `accepted` (`Ok` unless given): its detail;
  // any other flag fails with its detail.
  Result<std::string> expect_ok(MsgFlag accepted = MsgFlag::Ok);
  template <class T>
  Result<T> expect_ok_as() {
    auto detail = expect_ok();
    if (!detail) return fail(std::move(detail.error()));
    return parse<T>(*detail);
  }
  // A detail read as a record or value; the failure is the JSON reader's description.
  template <class T>
  static Result<T> parse(std::string_view detail) {
    return read_json<T>(detail);
  }

  TcpStream& stream() { return stream_; }
  std::string_view target() const { return target_; }

 private:
  Command(TcpStream stream, std::string_view target)
      : stream_(std::move(stream)), target_(target), shutdown_(stream_.fd()) {}

  TcpStream stream_;
  std::string target_;
  ShutdownOnInterrupt shutdown_;  // released before the stream closes
};

template <class MakeRecord>
Result<Command> Command::start(std::string_view address, std::string_view target, CommandCode code, HostName order,
                               MakeRecord&& make_record) {
  Result<std::string> host;
  if (order == HostName::before_connect) {
    host = local_host_name();
    if (!host) return fail(std::move(host.error()));
  }
  auto cmd = connect(address, target);
  if (!cmd) return fail(std::move(cmd.error()));
  if (order == HostName::after_connect) {
    host = local_host_name();
    if (!host) return fail(std::move(host.error()));
  }
  if (auto sent = cmd->send_request(request_message(code, make_record(std::move(*host)))); !sent)
    return fail(std::move(sent.error()));
  return cmd;
}

template <class MakeRecord>
Result<std::string> Command::one_reply_text(std::string_view address, std::string_view target, CommandCode code,
                                            HostName order, MakeRecord&& make_record, MsgFlag accepted) {
  auto cmd = start(address, target, code, order, std::forward<MakeRecord>(make_record));
  if (!cmd) return fail(std::move(cmd.error()));
  return cmd->expect_ok(accepted);
}

// Network and store operations fail with a YxError; commands carry its text.
template <class T>
Result<T> as_result(YxResult<T> r) {
  if (r) {
    if constexpr (std::is_void_v<T>)
      return {};
    else
      return std::move(*r);
  }
  return fail(std::move(r.error().detail));
}

// Progress of a file-transfer command: an update, or the end marker.
struct ProgressUpdate {
  std::uint64_t done = 0;   // files handled so far
  std::uint64_t total = 0;  // files in the transfer
};
struct ProgressEnd {};
using TransferProgress = std::variant<ProgressUpdate, ProgressEnd>;

// The sending end the caller may supply; a receiver that went away is its
// business, so the command never looks at what a send gave.
using ProgressSender = std::function<void(TransferProgress)>;

inline void report_progress(const ProgressSender* sender, TransferProgress progress) {
  if (sender != nullptr && *sender) (*sender)(progress);
}

// Set by the caller from any thread; the command only reads it.
using StopFlag = std::atomic<bool>;

inline Result<void> check_stop(const StopFlag* stop) {
  if (stop != nullptr && stop->load(std::memory_order_relaxed)) return fail("get stop signal");
  return {};
}

}  // namespace rir
