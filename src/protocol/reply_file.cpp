/*
 * Turns the detail text of a file command's reply into a typed record. Each function only chooses
 * the record type; read_record does the parsing, and its result, error included, goes back to the
 * caller unchanged.
 */
#include "protocol/reply_file.hpp"

namespace rir {

Result<EditInfo> parse_edit_info(std::string_view detail) { return read_record<EditInfo>(detail); }
Result<AddInfo> parse_add_info(std::string_view detail) { return read_record<AddInfo>(detail); }
Result<DeleteInfo> parse_delete_info(std::string_view detail) { return read_record<DeleteInfo>(detail); }
Result<EraseInfo> parse_erase_info(std::string_view detail) { return read_record<EraseInfo>(detail); }
Result<PendingInfo> parse_pending_info(std::string_view detail) { return read_record<PendingInfo>(detail); }
Result<InfoHeader> parse_info_header(std::string_view detail) { return read_record<InfoHeader>(detail); }
Result<IndexPath> parse_index_path(std::string_view detail) { return read_record<IndexPath>(detail); }

}  // namespace rir
