"""The server side of the wire protocol, for the module's tests.

Written from the protocol rules alone and never calling the module, so that a
mistake made the same way on both sides cannot hide.
"""

from .hashing import Blake3, blake3_hex, content_id
from .records import (
    CODES, INNER_ABSENT, SyncFile, enc_optional, enc_text, enc_twice_optional, le_i64, le_u64,
    sync_file_list, sync_file_list_b64, workspace_item,
)
from .server import (
    Conn, Exchange, File, Msg, Peer, PeerFailure, Raw, Request, refused_address, reply,
    workspace_reply,
)
from .wire import (
    FLAGS, MARK_FILE, MARK_MESSAGE, MAX_PAYLOAD, PeerEOF, ProtocolError, compact_json, end_frame,
    envelope, frame_header, frame_stream, json_string, request_bytes,
)
