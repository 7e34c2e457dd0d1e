// Every reply record and payload the client reads from a detail. Byte 0 picks
// the reader (modulo the table size), the rest is the detail text. A JSON
// failure must say where it stopped, and what the reader accepts or calls a
// syntax error RapidJSON must judge alike on the syntax alone (the reader
// scans skipped values itself); change_new's decimal reader must agree with
// std::from_chars.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/reply_admin.hpp"
#include "protocol/reply_change.hpp"
#include "protocol/reply_file.hpp"
#include "protocol/reply_find.hpp"
#include "protocol/reply_history.hpp"
#include "protocol/reply_info.hpp"
#include "protocol/reply_payload.hpp"
#include "protocol/reply_status.hpp"

namespace rir::fuzz {
namespace {

using Reader = void (*)(std::string_view);

template <class T>
void json(std::string_view text) {
  auto r = read_json<T>(text);
  if (!r) check(has_json_position(r.error()), "failure without its position", r.error());
  check_syntax_verdict(text, r);
}

void decimal(std::string_view text) {
  auto got = parse_decimal_i64(text);
  std::string_view digits = text;
  // from_chars takes a minus sign but no plus sign.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] >= '0' && digits[1] <= '9') digits.remove_prefix(1);
  std::int64_t want = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), want);
  bool whole = ec == std::errc() && end == digits.data() + digits.size();
  check(got.has_value() == whole, "decimal reader disagrees with from_chars on acceptance", text);
  if (whole) check(*got == want, "decimal reader disagrees with from_chars on the value", text);
}

// The order is fixed: the inputs in fuzz/corpus/records/ begin with these indices
// (fuzz/make_corpus.py names them in the same order).
constexpr Reader kReaders[] = {
    json<UserQueryItem>,                                                  // 0
    json<std::vector<UserQueryItem>>,                                     // 1
    json<GroupQueryItem>,                                                 // 2
    json<std::vector<GroupQueryItem>>,                                    // 3
    json<PrivilegeQueryItem>,                                             // 4
    json<std::vector<PrivilegeQueryItem>>,                                // 5
    json<WorkspaceItem>,                                                  // 6
    json<std::vector<WorkspaceItem>>,                                     // 7
    json<SerInfo>,                                                        // 8
    json<std::vector<FindItem>>,                                          // 9
    json<std::vector<ChangeInfo>>,                                        // 10
    json<std::vector<PendingFileInfo>>,                                   // 11
    json<std::vector<ChangeFileInfo>>,                                    // 12
    json<std::vector<StatusItem>>,                                        // 13
    json<EditInfo>,                                                       // 14
    json<AddInfo>,                                                        // 15
    json<DeleteInfo>,                                                     // 16
    json<EraseInfo>,                                                      // 17
    json<PendingInfo>,                                                    // 18
    json<InfoHeader>,                                                     // 19
    json<HistoryInfo>,                                                    // 20
    json<std::vector<IdPath>>,                                            // 21
    json<IndexPath>,                                                      // 22
    json<std::vector<std::string>>,                                       // 23
    json<std::vector<bool>>,                                              // 24
    json<std::vector<std::optional<bool>>>,                               // 25
    json<std::vector<std::optional<std::string>>>,                        // 26
    json<std::vector<std::int64_t>>,                                      // 27
    json<std::pair<std::vector<std::int64_t>, std::string>>,              // 28
    json<std::vector<std::pair<std::string, std::vector<std::string>>>>,  // 29
    json<std::vector<std::pair<std::string, std::optional<std::string>>>>,  // 30
    json<std::vector<std::vector<std::string>>>,                          // 31
    json<std::int64_t>,                                                   // 32
    decimal,                                                              // 33
};

}  // namespace
}  // namespace rir::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rir::fuzz;
  if (size == 0) return 0;
  kReaders[data[0] % std::size(kReaders)](as_text(data + 1, size - 1));
  return 0;
}
