"""The server side of the wire protocol, for the module's tests.

Written from the protocol rules alone and never calling the module, so that a
mistake made the same way on both sides cannot hide.

A test scripts one handler per connection the client will open; each handler
gets a `Conn` and runs in the forked peer process:

    def test_info(rir_module, peer):
        def serve(conn):
            code, record, text = conn.recv_request(CODES["info"])
            conn.send_msg("Ok", {...})
        srv = peer(serve)
        client = rir_module.YX(srv.address, ...)
        ... call the client ...
        (ex,) = srv.wait()          # raises PeerFailure if a handler failed
        assert ex.request.record["user"] == "bob"

A command with the workspace prelude opens two connections:
`peer(workspace_reply(root, mapping), serve)`.

An exchange can also be written as a list of steps and run whole or broken off
at any step (`peer.script`): `peer(*handlers(script, cut=3, fault="digest"))`.
"""

from .hashing import Blake3, blake3_hex, content_id
from .records import (
    CODES, INNER_ABSENT, SyncFile, enc_optional, enc_text, enc_twice_optional, le_i64, le_u64,
    sync_file_list, sync_file_list_b64, workspace_item,
)
from .script import (
    FAULTS, RecvFile, RecvMsg, RecvRaw, RecvRequest, SendFile, SendMsg, handlers, noticed, steps_of,
)
from .server import (
    Conn, Exchange, File, Msg, Peer, PeerFailure, Raw, Request, refused_address, reply,
    workspace_reply,
)
from .wire import (
    FLAGS, MARK_FILE, MARK_MESSAGE, MAX_PAYLOAD, PeerEOF, ProtocolError, compact_json, end_frame,
    envelope, frame_header, frame_stream, json_string, request_bytes,
)
