"""Server sides written as lists of steps, and the same exchange broken off at
any one of them.

A script is a list of connections, each a list of the steps the server takes
on it, in order:

    script = [
        [RecvRequest(CODES["workspace_query"]), SendMsg("Ok", item)],     # the prelude
        [RecvRequest(CODES["add"]), SendMsg("Warning", "w"), SendMsg("Ok", info)],
    ]
    peer(*handlers(script))                          # the whole exchange
    peer(*handlers(script, cut=3, fault="digest"))   # step 3 replaced by a fault

Steps are counted over all connections. A cut runs the steps before it, does
the fault in place of the step and ends the connection; the connections after
it are not scripted, so a client that carries on regardless shows up as an
unexpected connection.

A fault is aimed at what the client reads next: the cut step itself when it
is one the server sends, otherwise the next such step on that connection. A
cut after the last of them cannot be noticed by the client (it reads nothing
more), which `noticed` tells; only a reset may still reach a client that is
sending then.
"""

from dataclasses import dataclass
from typing import Callable, Optional

import zstandard

from . import wire
from .hashing import blake3_hex

_ANY_ENVELOPE = (wire.MARK_MESSAGE, wire.envelope("Ok", "").encode("utf-8"))


# --- steps --------------------------------------------------------------------

class Step:
    """One thing the server does. `reads` is (mark, payload) for a step whose
    bytes the client reads, None for a step where the server receives."""

    reads = None
    label = "step"

    def run(self, conn):
        raise NotImplementedError


@dataclass
class RecvRequest(Step):
    code: int
    check: Optional[Callable[[dict], None]] = None

    @property
    def label(self):
        return f"request_0x{self.code:02x}"

    def run(self, conn):
        _, record, _ = conn.recv_request(self.code)
        if self.check is not None:
            self.check(record)


@dataclass
class RecvMsg(Step):
    """An envelope from the client with `flag`; its detail must equal `expect`
    (a text) or pass `check` when given."""

    flag: str = "Send"
    expect: Optional[str] = None
    check: Optional[Callable[[str], None]] = None
    label = "recv_msg"

    def run(self, conn):
        flag, detail, text = conn.recv_msg()
        if flag != self.flag:
            raise wire.ProtocolError(f"expected a {self.flag} envelope, got {text!r}")
        if self.expect is not None and detail != self.expect:
            raise wire.ProtocolError(f"envelope detail {detail!r}, expected {self.expect!r}")
        if self.check is not None:
            self.check(detail)


@dataclass
class RecvFile(Step):
    """A file-content stream from the client; its content must equal `expect` when given."""

    expect: Optional[bytes] = None
    label = "recv_file"

    def run(self, conn):
        data = conn.recv_file()
        if self.expect is not None and data != self.expect:
            raise wire.ProtocolError(f"uploaded {len(data)} bytes differ from the {len(self.expect)} expected")


@dataclass
class RecvRaw(Step):
    """One message of plain bytes from the client (an acknowledgement)."""

    expect: bytes
    label = "recv_raw"

    def run(self, conn):
        data = conn.recv_raw()
        if data != self.expect:
            raise wire.ProtocolError(f"client sent {data!r}, expected {self.expect!r}")


class SendMsg(Step):
    """An envelope; a detail that is not a text goes as its compact JSON."""

    label = "send_msg"

    def __init__(self, flag, detail):
        self.flag = flag
        self.detail = detail if isinstance(detail, str) else wire.compact_json(detail)
        self.label = f"send_{flag}"
        self.reads = (wire.MARK_MESSAGE, wire.envelope(flag, self.detail).encode("utf-8"))

    def run(self, conn):
        conn.send_msg(self.flag, self.detail)

    def __repr__(self):
        return f"SendMsg({self.flag!r}, {self.detail[:60]!r})"


class SendFile(Step):
    """`data` zstd-compressed (level 1) as one file-content stream."""

    label = "send_file"

    def __init__(self, data):
        self.data = bytes(data)
        comp = zstandard.ZstdCompressor(level=1).compressobj()
        self.reads = (wire.MARK_FILE, comp.compress(self.data) + comp.flush())

    def run(self, conn):
        conn.send_stream(self.reads[1], wire.MARK_FILE)

    def __repr__(self):
        return f"SendFile({len(self.data)} bytes)"


# --- faults -------------------------------------------------------------------

def _data_frames(mark, payload):
    return list(wire.iter_frames(payload, mark))[:-1]


def _wrong(digest):
    return ("1" if digest[0] == "0" else "0") + digest[1:]


def _fault_close(conn, mark, payload):
    pass


def _fault_reset(conn, mark, payload):
    conn.abort()


def _fault_partial(conn, mark, payload):
    # The first data frame of the stream, then nothing: the stream never ends.
    conn.send_bytes(_data_frames(mark, payload)[0])


def _fault_mark(conn, mark, payload):
    # The first data frame under the other content mark.
    first = _data_frames(mark, payload)[0]
    conn.send_bytes(bytes([1 - mark]) + first[1:])


def _fault_size(conn, mark, payload):
    # A header announcing one byte more than a frame may hold; a reader stops there.
    conn.send_bytes(wire.frame_header(mark, 0, wire.MAX_PAYLOAD + 1))


def _fault_digest(conn, mark, payload):
    # Every data frame as it should be; only the end frame's digest is off by one digit.
    conn.send_bytes(b"".join(_data_frames(mark, payload))
                    + wire.end_frame(mark, _wrong(blake3_hex(payload)), len(payload)))


def _fault_junk(conn, mark, payload):
    # A well-framed message that reads as JSON but is no envelope (the detail is a number).
    conn.send_raw(b'{"mf":"Ok","detail":7}')


FAULTS = {
    "close": _fault_close,
    "reset": _fault_reset,
    "partial": _fault_partial,
    "mark": _fault_mark,
    "size": _fault_size,
    "digest": _fault_digest,
    "junk": _fault_junk,
}


# --- running a script ---------------------------------------------------------

def _locate(script, cut):
    """(connection index, step index within it) of the cut-th step."""
    k = cut
    for c, steps in enumerate(script):
        if k < len(steps):
            return c, k
        k -= len(steps)
    raise IndexError(f"step {cut} beyond the script's {sum(map(len, script))} steps")


def _upcoming(steps, i):
    return next((s.reads for s in steps[i:] if s.reads is not None), None)


def _handler(steps, name, cut=None, fault=None):
    def handler(conn):
        for i, step in enumerate(steps):
            if i == cut:
                mark, payload = _upcoming(steps, i) or _ANY_ENVELOPE
                FAULTS[fault](conn, mark, payload)
                return f"{fault} at {step.label}"
            step.run(conn)
        return "done"

    handler.__name__ = name if cut is None else f"{name}_{fault}_at_{cut}"
    return handler


def handlers(script, cut=None, fault="close"):
    """The peer's handlers: every connection of `script`, or those up to the one
    holding step `cut`, whose step `cut` is replaced by `fault`."""
    if cut is None:
        return [_handler(steps, f"connection_{c + 1}") for c, steps in enumerate(script)]
    if fault not in FAULTS:
        raise KeyError(f"unknown fault {fault!r}; known: {', '.join(FAULTS)}")
    c, i = _locate(script, cut)
    return [_handler(steps, f"connection_{n + 1}") for n, steps in enumerate(script[:c])] + [
        _handler(script[c], f"connection_{c + 1}", i, fault)]


def steps_of(script):
    """The labels of all steps, in order."""
    return [s.label for steps in script for s in steps]


def noticed(script, cut):
    """Whether the client reads anything at or after step `cut` (so a fault there reaches it)."""
    c, i = _locate(script, cut)
    return _upcoming(script[c], i) is not None
