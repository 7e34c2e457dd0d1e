"""The server side of the wire: frames, envelopes, requests, file-content
streams and the binary sync file list. Digests and compression come from the
package's own helper extension."""

import base64
import json
import struct

from . import _codec

HEADER = struct.Struct(">BBQ")
TOTAL = struct.Struct(">Q")
MAX_PAYLOAD = 8192
DIGEST_DIGITS = 128
MARK_MESSAGE, MARK_FILE = 0, 1
REQUEST_MARK = 0x02

CODES = {
    "add": 0x01, "change_new": 0x02, "change_edit": 0x03, "change_delete": 0x04,
    "change_list": 0x05, "change_list_status": 0x06, "changelist_query": 0x07,
    "delete": 0x08, "edit": 0x09, "erase": 0x0A, "find": 0x0B,
    "group_add": 0x0C, "group_delete": 0x0D, "group_edit": 0x0E, "group_query": 0x0F,
    "group_list": 0x10, "history": 0x11, "info": 0x12, "lock": 0x14,
    "login": 0x15, "logout": 0x16, "ls": 0x17, "pending": 0x18,
    "pendinglist_query": 0x19, "privilege_add": 0x1A, "privilege_delete_by_id": 0x1B,
    "privilege_edit": 0x1C, "privilege_query_by_id": 0x1D, "privilege_list": 0x1E,
    "revert": 0x1F, "shelve_add": 0x20, "shelve_query": 0x21, "shelve_delete": 0x22,
    "shelve_get": 0x23, "status": 0x24, "submit": 0x25, "sync": 0x26, "unlock": 0x27,
    "user_add": 0x28, "user_delete": 0x29, "user_edit": 0x2A, "user_query": 0x2B,
    "user_list": 0x2C, "workspace_add": 0x2D, "workspace_delete": 0x2E,
    "workspace_edit": 0x2F, "workspace_query": 0x30, "workspace_list": 0x31,
}
COMMANDS = {code: name for name, code in CODES.items()}


class ProtocolError(Exception):
    """What the client sent breaks the wire rules."""


class ClientGone(ConnectionError):
    """The client closed the connection in the middle of a read."""


def to_json(value):
    """Compact JSON text, keys in the dict's order, non-ASCII as it stands."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def frames(payload, mark):
    """The data frames of one stream over `payload`, then its end frame, as one byte string."""
    view = memoryview(payload)
    parts = []
    for at in range(0, len(view), MAX_PAYLOAD):
        piece = view[at:at + MAX_PAYLOAD]
        parts.append(HEADER.pack(mark, 0, len(piece)))
        parts.append(piece)
    parts.append(HEADER.pack(mark, 1, DIGEST_DIGITS))
    parts.append(_codec.blake3_hex(payload).encode("ascii"))
    parts.append(TOTAL.pack(len(view)))
    return b"".join(parts)


def sync_file_list(entries):
    """The sync file list as Base64 text. Each entry: (id, arc_file, client_file,
    version, mod_time, size, hash); None for an absent optional value; a removal
    has hash None."""
    out = [struct.pack("<Q", len(entries))]

    def text(t):
        raw = t.encode("utf-8")
        out.append(struct.pack("<Q", len(raw)))
        out.append(raw)

    def optional(value, twice=False):
        if value is None:
            out.append(b"\0")
            return
        out.append(b"\1\1" if twice else b"\1")
        if isinstance(value, str):
            text(value)
        else:
            out.append(struct.pack("<q", value))

    for ident, arc, local, version, mod_time, size, digest in entries:
        out.append(struct.pack("<q", ident))
        text(arc)
        text(local)
        optional(version)
        optional(mod_time)
        optional(size, twice=True)
        optional(digest, twice=True)
    return base64.b64encode(b"".join(out)).decode("ascii")


class Connection:
    """One accepted connection, read and written by the rules of the wire."""

    def __init__(self, sock):
        self.sock = sock

    # --- receiving ------------------------------------------------------------

    def _exact(self, n):
        buf = bytearray(n)
        view, got = memoryview(buf), 0
        while got < n:
            k = self.sock.recv_into(view[got:])
            if k == 0:
                raise ClientGone(f"the client closed the connection ({got} of {n} bytes read)")
            got += k
        return buf

    def _stream(self, mark):
        parts, total = [], 0
        while True:
            got_mark, is_end, size = HEADER.unpack(self._exact(HEADER.size))
            if got_mark != mark:
                raise ProtocolError(f"content mark {got_mark}, expected {mark}")
            if size > MAX_PAYLOAD or is_end > 1:
                raise ProtocolError(f"bad frame header: end {is_end}, size {size}")
            if not is_end:
                parts.append(self._exact(size))
                total += size
                continue
            digest = bytes(self._exact(size))
            (their_total,) = TOTAL.unpack(self._exact(TOTAL.size))
            break
        data = b"".join(parts)
        if their_total != total:
            raise ProtocolError(f"end frame total {their_total}, data frames carried {total}")
        if digest != _codec.blake3_hex(data).encode("ascii"):
            raise ProtocolError("the end frame's digest does not match the stream")
        return data

    def recv_raw(self):
        """One message's bytes."""
        return self._stream(MARK_MESSAGE)

    def recv_request(self):
        """(command code, request record) of the connection's first message."""
        data = self.recv_raw()
        if len(data) < 2 or data[0] != REQUEST_MARK:
            raise ProtocolError(f"not a request: {data[:64]!r}")
        record = json.loads(data[2:].decode("utf-8"))
        if not isinstance(record, dict):
            raise ProtocolError("the request record is not an object")
        return data[1], record

    def recv_msg(self):
        """(flag, detail) of one envelope."""
        value = json.loads(self.recv_raw().decode("utf-8"))
        if not (isinstance(value, dict) and isinstance(value.get("mf"), str) and isinstance(value.get("detail"), str)):
            raise ProtocolError(f"not an envelope: {value!r}")
        return value["mf"], value["detail"]

    def recv_send(self):
        """The detail of the next envelope, which must carry the flag Send."""
        flag, detail = self.recv_msg()
        if flag != "Send":
            raise ProtocolError(f"expected a Send envelope, got {flag}")
        return detail

    def recv_json(self, kind, length=None):
        """The next Send detail read as JSON of `kind` (and `length` entries, if given)."""
        value = json.loads(self.recv_send())
        if not isinstance(value, kind) or (length is not None and len(value) != length):
            raise ProtocolError(f"expected a {kind.__name__} of {length} entries, got {value!r}")
        return value

    def recv_file(self):
        """A file-content stream's content, decompressed."""
        try:
            return _codec.decompress(self._stream(MARK_FILE))
        except ValueError as e:
            raise ProtocolError(f"file content: {e}") from None

    # --- sending --------------------------------------------------------------

    def send_msg(self, flag, detail):
        """An envelope; a detail that is not a text goes as its compact JSON."""
        if not isinstance(detail, str):
            detail = to_json(detail)
        text = '{"mf":' + to_json(flag) + ',"detail":' + to_json(detail) + "}"
        self.sock.sendall(frames(text.encode("utf-8"), MARK_MESSAGE))

    def send_file(self, data):
        """`data` zstd-compressed (level 1) as one file-content stream."""
        self.sock.sendall(frames(_codec.compress(data, 1), MARK_FILE))
