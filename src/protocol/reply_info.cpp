/*
 * Parses the info reply by handing its JSON text to read_record.
 */
#include "protocol/reply_info.hpp"

namespace rir {

Result<SerInfo> parse_ser_info(std::string_view detail) { return read_record<SerInfo>(detail); }

}  // namespace rir
