/*
 * Parses the history reply by handing its JSON text to read_record.
 */
#include "protocol/reply_history.hpp"

namespace rir {

Result<HistoryInfo> parse_history_info(std::string_view detail) { return read_record<HistoryInfo>(detail); }

}  // namespace rir
