"""A scripted server for the module's tests, running in a forked process.

The module holds the interpreter lock for the whole of each call, network waits
included, so the server side cannot be a thread of the test's interpreter: it
is a child process, forked with its listening socket already bound, that
serves the n-th accepted connection with the n-th handler and reports what it
received, and every failure, back through a pipe.
"""

import json
import os
import pickle
import select
import signal
import socket
import struct
import time
import traceback
from dataclasses import dataclass, field
from typing import Any, List, Optional

import zstandard

from . import wire
from .records import CODES, workspace_item

DEFAULT_TIMEOUT = 10.0
# A child that outlives any sensible test ends itself.
_MAX_LIFETIME = 600.0
_LENGTH = struct.Struct(">Q")

# Descriptors of live peers in this process; a newly forked child closes the
# ones that belong to its siblings.
_live_fds = set()


# --- what the peer records ----------------------------------------------------

@dataclass
class Request:
    code: int
    record: dict
    text: str


@dataclass
class Msg:
    flag: str
    detail: str
    text: str


@dataclass
class Raw:
    data: bytes


@dataclass
class File:
    data: bytes
    compressed_size: int
    frames: List[int]


@dataclass
class Exchange:
    """Everything one connection received, in order, and how its handler ended."""

    index: int
    handler: str
    events: list = field(default_factory=list)
    result: Any = None
    trailing: bytes = b""
    failure: Optional[str] = None

    @property
    def request(self):
        return next((e for e in self.events if isinstance(e, Request)), None)

    @property
    def messages(self):
        return [e for e in self.events if isinstance(e, Msg)]

    @property
    def details(self):
        return [e.detail for e in self.events if isinstance(e, Msg)]

    @property
    def raws(self):
        return [e.data for e in self.events if isinstance(e, Raw)]

    @property
    def files(self):
        return [e.data for e in self.events if isinstance(e, File)]


class PeerFailure(AssertionError):
    """A handler raised, or the connections were not the scripted ones."""


def _parse_json_strict(text):
    def pairs(items):
        out = {}
        for k, v in items:
            if k in out:
                raise wire.ProtocolError(f"duplicate key {k!r} in {text!r}")
            out[k] = v
        return out

    return json.loads(text, object_pairs_hook=pairs)


# --- the server side of one connection ----------------------------------------

class Conn:
    """Server side of one accepted connection, handed to a handler.

    With `strict` (the default) received requests and envelopes must be
    byte-for-byte the compact JSON the client is bound to write, and message
    frames must be split as the client splits them.
    """

    def __init__(self, sock, index, strict=True, timeout=DEFAULT_TIMEOUT):
        self.sock = sock
        self.index = index
        self.strict = strict
        self.timeout = timeout
        self.events = []
        self.trailing = b""
        self.closed = False

    # receiving

    def _strict(self, strict):
        return self.strict if strict is None else strict

    def recv_raw(self, strict=None):
        """One message's bytes (for example a one-byte acknowledgement)."""
        data, _ = wire.recv_message(self.sock, self._strict(strict))
        self.events.append(Raw(data))
        return data

    def recv_request(self, code=None, strict=None):
        """The request: (code, parsed record, exact JSON text); `code` if given must match."""
        data, _ = wire.recv_message(self.sock, self._strict(strict))
        if len(data) < 2 or data[0] != wire.REQUEST_MARK:
            raise wire.ProtocolError(f"not a request: {data[:64]!r}")
        text = data[2:].decode("utf-8")
        record = _parse_json_strict(text)
        if not isinstance(record, dict):
            raise wire.ProtocolError(f"request record is not an object: {text!r}")
        if self._strict(strict) and wire.compact_json(record) != text:
            raise wire.ProtocolError(
                f"request JSON is not compact:\n got  {text}\n want {wire.compact_json(record)}")
        self.events.append(Request(data[1], record, text))
        if code is not None and data[1] != code:
            raise wire.ProtocolError(f"request code 0x{data[1]:02x}, expected 0x{code:02x}: {text}")
        return data[1], record, text

    def recv_msg(self, strict=None):
        """One envelope: (flag, detail, exact text)."""
        data, _ = wire.recv_message(self.sock, self._strict(strict))
        text = data.decode("utf-8")
        value = _parse_json_strict(text)
        if not (isinstance(value, dict) and isinstance(value.get("mf"), str)
                and isinstance(value.get("detail"), str)):
            raise wire.ProtocolError(f"not an envelope: {text!r}")
        flag, detail = value["mf"], value["detail"]
        if self._strict(strict) and wire.envelope(flag, detail) != text:
            raise wire.ProtocolError(
                f"envelope is not compact:\n got  {text}\n want {wire.envelope(flag, detail)}")
        self.events.append(Msg(flag, detail, text))
        return flag, detail, text

    def recv_send(self):
        """The detail of the next envelope, which must carry the flag Send."""
        flag, detail, text = self.recv_msg()
        if flag != "Send":
            raise wire.ProtocolError(f"expected a Send envelope, got {text!r}")
        return detail

    def recv_file(self, strict=None, on_frame=None):
        """A file-content stream, checked (digest, total, one complete zstd stream); the content.
        `on_frame(n, payload)`, if given, runs after the n-th data frame (from 0) has
        arrived and before the next is read: the place to act while the stream is under way."""
        dec = zstandard.ZstdDecompressor().decompressobj()
        out = []
        counted = [0]
        sizes_seen = []
        # A content fault is reported after the frame checks, which say more.
        fault = []

        def sink(payload):
            if on_frame is not None:
                on_frame(len(sizes_seen), payload)
            sizes_seen.append(len(payload))
            counted[0] += len(payload)
            if fault or not payload:
                return
            if dec.eof:
                fault.append(wire.ProtocolError("bytes after the end of the zstd stream"))
                return
            try:
                out.append(dec.decompress(payload))
            except zstandard.ZstdError as e:
                fault.append(e)

        sizes = wire.recv_stream(self.sock, wire.MARK_FILE, sink, self._strict(strict))
        if fault:
            raise fault[0]
        if not dec.eof:
            raise wire.ProtocolError("file stream ended inside the zstd stream")
        if dec.unused_data:
            raise wire.ProtocolError("bytes after the end of the zstd stream")
        data = b"".join(out)
        self.events.append(File(data, counted[0], sizes))
        return data

    def set_recv_buffer(self, nbytes):
        """Caps this connection's receive buffer, so that a client streaming more
        than the socket buffers hold must wait for the handler's reads."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, nbytes)

    def recv_exact(self, n):
        """Exactly n unframed bytes."""
        return wire.recv_exact(self.sock, n)

    def expect_eof(self):
        """Waits for the client to close its side, with nothing more sent."""
        rest = self._read_to_eof()
        if rest:
            raise wire.ProtocolError(f"client sent {len(rest)} more bytes before closing: {rest[:64]!r}")

    # sending

    def send_raw(self, data):
        """`data` as one message (content mark 0)."""
        self.sock.sendall(wire.frame_stream(data, wire.MARK_MESSAGE))

    def send_msg(self, flag, detail):
        """An envelope; a detail that is not a text is sent as its compact JSON."""
        if not isinstance(detail, str):
            detail = wire.compact_json(detail)
        self.send_raw(wire.envelope(flag, detail).encode("utf-8"))

    def send_file(self, data, level=1, chunk=wire.MAX_PAYLOAD):
        """`data` zstd-compressed as one file-content stream."""
        comp = zstandard.ZstdCompressor(level=level).compressobj()
        self.send_stream(comp.compress(bytes(data)) + comp.flush(), wire.MARK_FILE, chunk)

    def send_stream(self, payload, mark=wire.MARK_FILE, chunk=wire.MAX_PAYLOAD):
        """`payload` as it stands (for example corrupt compressed bytes) as one framed stream."""
        for frame in wire.iter_frames(payload, mark, chunk):
            self.sock.sendall(frame)

    def send_bytes(self, raw):
        """Unframed bytes, for malformed frames."""
        self.sock.sendall(bytes(raw))

    # ending

    def _read_to_eof(self):
        rest = bytearray()
        while True:
            part = self.sock.recv(1 << 16)
            if not part:
                return bytes(rest)
            rest += part

    def close(self, drain=True):
        """Ends the connection: our side first, then (with `drain`) waiting for the
        client to close, so that nothing unread turns the close into a reset."""
        if self.closed:
            return
        self.closed = True
        try:
            if drain:
                try:
                    self.sock.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                try:
                    self.trailing = self._read_to_eof()
                except socket.timeout:
                    raise wire.ProtocolError(
                        f"client kept the connection open {self.timeout} s after the server closed it")
                except ConnectionResetError:
                    pass
        finally:
            self.sock.close()

    def abort(self):
        """Ends the connection with a reset."""
        if not self.closed:
            self.closed = True
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.sock.close()


# --- handler factories --------------------------------------------------------

def reply(code, *envelopes, check=None):
    """A handler that takes a request with `code` (None: any), calls `check(record)`
    if given, and sends the envelopes, each a (flag, detail) pair, in order.
    It returns the request record."""

    def handler(conn):
        _, record, _ = conn.recv_request(code)
        if check is not None:
            check(record)
        for flag, detail in envelopes:
            conn.send_msg(flag, detail)
        return record

    handler.__name__ = f"reply_0x{code:02x}" if code is not None else "reply"
    return handler


def workspace_reply(root, mapping, name=None, **fields):
    """The handler of a workspace query (the prelude): checks the code and, if
    given, the queried name, and answers Ok with the workspace record."""
    item = workspace_item(root, mapping, name=name if name is not None else "ws", **fields)

    def check(record):
        if name is not None:
            assert record["name"] == name, f"workspace queried {record['name']!r}, expected {name!r}"

    handler = reply(CODES["workspace_query"], ("Ok", item), check=check)
    handler.__name__ = "workspace_reply"
    return handler


# --- the forked peer ----------------------------------------------------------

def _picklable(value):
    try:
        pickle.dumps(value)
        return value
    except Exception:
        return repr(value)


def _describe_extra(sock):
    """What an unscripted connection sent first, for the failure text."""
    try:
        data, _ = wire.recv_message(sock, strict=False)
    except Exception as e:  # the description is best effort
        return f"(nothing readable: {e})"
    if len(data) >= 2 and data[0] == wire.REQUEST_MARK:
        return f"request 0x{data[1]:02x} {data[2:].decode('utf-8', 'replace')}"
    return repr(data[:200])


class Peer:
    """A scripted server: `handlers[n]` serves the n-th connection.

    Use `address` ("127.0.0.1:PORT") as the server address, run the client, then
    `wait()` for the list of `Exchange` records; `wait` raises `PeerFailure` when a
    handler raised or the connections differ from the script.

    With `every`, that one handler serves every connection, however many arrive
    (a server that keeps state of its own in the child between connections).
    """

    def __init__(self, handlers=(), timeout=DEFAULT_TIMEOUT, strict=True, every=None):
        self.handlers = list(handlers)
        self.every = every
        self.timeout = timeout
        self.strict = strict
        self.exchanges = None
        self.failures = None
        self.waited = False
        lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(16)
        self.port = lsock.getsockname()[1]
        self.address = f"127.0.0.1:{self.port}"
        ctrl_r, self._ctrl_w = os.pipe()
        self._res_r, res_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            # The child never returns into the test's code.
            try:
                os.close(self._ctrl_w)
                os.close(self._res_r)
                for fd in _live_fds:
                    try:
                        os.close(fd)
                    except OSError:
                        pass
                _child_main(lsock, ctrl_r, res_w, self.handlers, timeout, strict, every)
            finally:
                os._exit(70)
        # Only the child may hold the listening socket: once it ends, connecting
        # is refused instead of queueing forever on a socket nobody accepts from.
        lsock.close()
        os.close(ctrl_r)
        os.close(res_w)
        _live_fds.update((self._ctrl_w, self._res_r))

    def __str__(self):
        return self.address

    def wait(self, check=True, timeout=None):
        """Ends the peer and returns its exchanges (one per served connection)."""
        __tracebackhide__ = True
        self.waited = True
        if self.exchanges is None:
            self._collect(timeout)
        if check and self.failures:
            raise PeerFailure("peer at %s:\n%s" % (self.address, "\n\n".join(self.failures)))
        return self.exchanges

    def _collect(self, timeout):
        if timeout is None:
            timeout = 2 * self.timeout * (len(self.handlers) + 1) + 5
        failures = []
        try:
            os.write(self._ctrl_w, b"s")
        except OSError:
            pass
        data = bytearray()
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                failures.append(f"peer did not finish within {timeout:.0f} s; killed")
                os.kill(self.pid, signal.SIGKILL)
                break
            ready, _, _ = select.select([self._res_r], [], [], left)
            if ready:
                part = os.read(self._res_r, 1 << 16)
                if not part:
                    break
                data += part
        os.waitpid(self.pid, 0)
        for fd in (self._ctrl_w, self._res_r):
            _live_fds.discard(fd)
            os.close(fd)
        exchanges = []
        if len(data) >= _LENGTH.size:
            (n,) = _LENGTH.unpack_from(data)
            try:
                exchanges, child_failures = pickle.loads(bytes(data[_LENGTH.size:_LENGTH.size + n]))
                failures = child_failures + failures
            except Exception as e:
                failures.append(f"peer report unreadable: {e!r}")
        elif not failures:
            failures.append("peer ended without a report")
        self.exchanges = exchanges
        self.failures = failures


def _child_main(lsock, ctrl_r, res_w, handlers, timeout, strict, every):
    exchanges, failures = [], []
    try:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        _serve(lsock, ctrl_r, handlers, timeout, strict, every, exchanges, failures)
    except BaseException:
        failures.append("peer fault:\n" + traceback.format_exc())
    try:
        try:
            report = pickle.dumps((exchanges, failures))
        except Exception:
            report = pickle.dumps(([], failures + ["peer records not picklable:\n" + traceback.format_exc()]))
        report = _LENGTH.pack(len(report)) + report
        view = memoryview(report)
        while view:
            view = view[os.write(res_w, view):]
    finally:
        os._exit(0)


def _serve(lsock, ctrl_r, handlers, timeout, strict, every, exchanges, failures):
    parent = os.getppid()
    started = time.monotonic()
    served = 0
    extra = 0
    stopping = False
    while True:
        # Once stopping, only connections already waiting are still taken.
        ready, _, _ = select.select([lsock, ctrl_r], [], [], 0 if stopping else 1.0)
        if ctrl_r in ready:
            stopping = True
            os.read(ctrl_r, 16)
        if lsock in ready:
            sock, _ = lsock.accept()
            sock.settimeout(timeout)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if every is not None or served < len(handlers):
                handler = every if every is not None else handlers[served]
                exchanges.append(_serve_one(sock, served, handler, timeout, strict, failures))
                served += 1
            else:
                extra += 1
                sock.settimeout(min(timeout, 2.0))
                what = _describe_extra(sock)
                sock.close()
                failures.append(f"unexpected connection {served + extra} (only {len(handlers)} scripted): {what}")
            continue
        if stopping:
            break
        if os.getppid() != parent or time.monotonic() - started > _MAX_LIFETIME:
            failures.append("peer gave up waiting")
            break
    if every is None and served < len(handlers):
        failures.append(f"only {served} of {len(handlers)} scripted connections arrived")


def _serve_one(sock, index, handler, timeout, strict, failures):
    name = getattr(handler, "__name__", repr(handler))
    conn = Conn(sock, index, strict, timeout)
    exch = Exchange(index, name)
    try:
        exch.result = _picklable(handler(conn))
    except BaseException:
        exch.failure = traceback.format_exc()
    try:
        conn.close()
    except BaseException:
        if exch.failure is None:
            exch.failure = traceback.format_exc()
    exch.events = conn.events
    exch.trailing = conn.trailing
    if exch.failure is not None:
        failures.append(f"connection {index + 1} (handler {name}) failed:\n{exch.failure}")
    return exch


def refused_address():
    """An address on this host where nothing listens (the port was just freed)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return f"127.0.0.1:{s.getsockname()[1]}"
