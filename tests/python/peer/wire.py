"""The wire format, written from the protocol rules alone: compact JSON, frames,
file-content streams and envelopes.

Everything here works on plain bytes and sockets; nothing calls the module
under test.
"""

import struct

from .hashing import HEX_DIGITS, Blake3, blake3_hex

HEADER = struct.Struct(">BBQ")
TOTAL = struct.Struct(">Q")
HEADER_SIZE = HEADER.size  # 10
MAX_PAYLOAD = 8192
MARK_MESSAGE = 0
MARK_FILE = 1
REQUEST_MARK = 0x02

FLAGS = (
    "Close", "Debug", "Ok", "Error", "Info", "Warning", "Recv", "Send",
    "DialogOk", "DialogError", "DialogInfo", "DialogWarning",
)


class ProtocolError(AssertionError):
    """What the client sent breaks the wire rules."""


class PeerEOF(ConnectionError):
    """The client closed the connection before a read of the asked length was complete."""

    def __init__(self, wanted, got):
        super().__init__(f"client closed the connection: wanted {wanted} bytes, got {got}")
        self.wanted = wanted
        self.got = got


# --- compact JSON -------------------------------------------------------------

_SHORT_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}


def json_string(text):
    """A JSON string as the client writes it: only '"', '\\' and U+0000..U+001F
    are escaped (control characters without a short form as lowercase \\u00xx);
    '/', U+007F and everything beyond ASCII stay as they are."""
    out = ['"']
    for ch in text:
        esc = _SHORT_ESCAPES.get(ch)
        if esc is not None:
            out.append(esc)
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def compact_json(value):
    """Compact JSON text: no blanks, keys in the dict's order, the client's string rules."""
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(int(value))
    if isinstance(value, str):
        return json_string(value)
    if isinstance(value, dict):
        return "{" + ",".join(json_string(k) + ":" + compact_json(v) for k, v in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ",".join(compact_json(v) for v in value) + "]"
    raise TypeError(f"no compact JSON form for {type(value).__name__}")


def envelope(flag, detail):
    """The envelope text {"mf":flag,"detail":detail}."""
    return '{"mf":' + json_string(flag) + ',"detail":' + json_string(detail) + "}"


def request_bytes(code, record):
    """A request message body: 0x02, the code, then the record's JSON (a dict or ready text)."""
    text = record if isinstance(record, str) else compact_json(record)
    return bytes([REQUEST_MARK, code]) + text.encode("utf-8")


# --- frames -------------------------------------------------------------------

def frame_header(mark, is_end, size):
    return HEADER.pack(mark, is_end, size)


def end_frame(mark, digest, total, size=None):
    """An end frame: header, digest text, total. `size` overrides the header's
    size field (normally the digest's length) for malformed-frame cases."""
    if isinstance(digest, str):
        digest = digest.encode("ascii")
    return frame_header(mark, 1, len(digest) if size is None else size) + digest + TOTAL.pack(total)


def iter_frames(payload, mark=MARK_MESSAGE, chunk=MAX_PAYLOAD):
    """The frames of one stream over `payload`, data frames of `chunk` bytes then the end frame."""
    payload = bytes(payload)
    if not 1 <= chunk <= MAX_PAYLOAD:
        raise ValueError("chunk must be 1..8192")
    for start in range(0, len(payload), chunk):
        piece = payload[start:start + chunk]
        yield frame_header(mark, 0, len(piece)) + piece
    yield end_frame(mark, blake3_hex(payload), len(payload))


def frame_stream(payload, mark=MARK_MESSAGE, chunk=MAX_PAYLOAD):
    """The whole framed stream as one byte string."""
    return b"".join(iter_frames(payload, mark, chunk))


# --- reading from a socket ----------------------------------------------------

def recv_exact(sock, n):
    """Exactly n bytes, or PeerEOF when the client closes first."""
    buf = bytearray()
    while len(buf) < n:
        part = sock.recv(min(n - len(buf), 1 << 16))
        if not part:
            raise PeerEOF(n, len(buf))
        buf += part
    return bytes(buf)


def recv_stream(sock, mark, sink, strict=True):
    """Reads one stream with content mark `mark`, handing each data payload to `sink`.

    Checks what a receiver must check (mark, size, end flag, total, digest); with
    `strict` also what the client promises to send: data frames of 1..8192 bytes,
    for messages every one full but the last, and a 128-character digest.
    Returns the list of data frame sizes.
    """
    hasher = Blake3()
    sizes = []
    total = 0
    try:
        while True:
            got_mark, is_end, size = HEADER.unpack(recv_exact(sock, HEADER_SIZE))
            if got_mark != mark:
                raise ProtocolError(f"content mark error: got {got_mark}, expected {mark}")
            if size > MAX_PAYLOAD:
                raise ProtocolError(f"invalid size: {size}")
            if is_end > 1:
                raise ProtocolError(f"unknown is_end value: {is_end}")
            if is_end == 0:
                payload = recv_exact(sock, size)
                hasher.update(payload)
                sink(payload)
                sizes.append(size)
                total += size
                continue
            digest = recv_exact(sock, size)
            (their_total,) = TOTAL.unpack(recv_exact(sock, TOTAL.size))
            break
    except BaseException:
        hasher.close()
        raise
    if their_total != total:
        raise ProtocolError(f"nonequal size: end frame says {their_total}, data frames carried {total}")
    ours = hasher.hexdigest()
    if digest != ours.encode("ascii"):
        raise ProtocolError(f"nonequal file hash: got {digest!r}, expected {ours}")
    if strict:
        if size != HEX_DIGITS:
            raise ProtocolError(f"end frame size {size}, expected {HEX_DIGITS}")
        if any(s < 1 for s in sizes):
            raise ProtocolError(f"empty data frame from the client: sizes {sizes}")
        if mark == MARK_MESSAGE and any(s != MAX_PAYLOAD for s in sizes[:-1]):
            raise ProtocolError(f"message split into frames that are not full: sizes {sizes}")
    return sizes


def recv_message(sock, strict=True):
    """One message (content mark 0): (its bytes, the data frame sizes)."""
    parts = []
    sizes = recv_stream(sock, MARK_MESSAGE, parts.append, strict)
    return b"".join(parts), sizes
