"""The listening side: a free loopback port, one connection served after the
other, in a thread of the caller's process or in a forked child."""

import os
import pickle
import select
import signal
import socket
import struct
import threading
import time
import traceback
from dataclasses import dataclass
from typing import Optional

from .service import Service
from .wire import ClientGone, Connection

_LENGTH = struct.Struct(">Q")
# A child whose parent has gone, or that outlives any sensible use, ends itself.
_MAX_LIFETIME = 24 * 3600.0


@dataclass
class Exchange:
    """One served connection: its command's name (`result`), and the traceback of a
    fault (the client broke the wire rules, or the server failed) if there was one."""

    index: int
    result: str
    failure: Optional[str] = None


class DemoFailure(AssertionError):
    """A connection ended in a fault."""


def _close(sock, timeout):
    """Our side first, then waiting for the client to close, so that what it has
    not read yet is not thrown away by a reset."""
    try:
        sock.shutdown(socket.SHUT_WR)
        sock.settimeout(timeout)
        while sock.recv(1 << 16):
            pass
    except OSError:
        pass
    finally:
        sock.close()


class DemoServer:
    """The demo service on a free loopback port.

    `workspaces` maps each workspace name to its local root; each gets the mapping
    "//demo/... --> /...". `users` maps user names to passwords (only they may log
    in), or is None (anyone may, with any non-empty password). `clock` gives the
    milliseconds the server records (time stamps of changes, accounts and so on).
    `mode` is "process" (a forked child holds the state) or "thread" (a thread of
    this process serves; the state stays readable as `.service`).

        with DemoServer({"ws": root}) as server:
            client = rir.YX(server.address, "alice", "ws", "")

    `start()` returns the server once it listens; `wait()` ends it and returns one
    `Exchange` per served connection (raising `DemoFailure` for a fault unless
    `check` is false).
    """

    def __init__(self, workspaces, users=None, *, clock=None, mode="process", timeout=30.0):
        if mode not in ("process", "thread"):
            raise ValueError(f"mode must be 'process' or 'thread', not {mode!r}")
        self.mode = mode
        self.timeout = timeout
        self.service = Service(workspaces, users, clock)
        self.address = None
        self.exchanges = None
        self._running = False

    def __repr__(self):
        return f"DemoServer({self.address or 'not started'}, {self.mode})"

    # --- life ---------------------------------------------------------------------

    def start(self):
        if self._running or self.exchanges is not None:
            raise RuntimeError("the demo server runs once")
        lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(64)
        self.address = f"127.0.0.1:{lsock.getsockname()[1]}"
        self.service.address = self.address
        self._ctrl_r, self._ctrl_w = os.pipe()
        self._running = True
        if self.mode == "thread":
            self._found = []
            self._thread = threading.Thread(target=self._loop, args=(lsock, self._found), daemon=True,
                                            name=f"rir-demo {self.address}")
            self._thread.start()
            return self
        self._res_r, res_w = os.pipe()
        self._pid = os.fork()
        if self._pid == 0:  # the child never returns into the caller's code
            try:
                # Ctrl-C is the caller's to handle; the child ends when told to, or with its parent.
                signal.signal(signal.SIGINT, signal.SIG_IGN)
                os.close(self._res_r)
                os.close(self._ctrl_w)
                found = []
                try:
                    self._loop(lsock, found)
                except BaseException:
                    found.append(Exchange(len(found), "server", traceback.format_exc()))
                report = pickle.dumps(found)
                view = memoryview(_LENGTH.pack(len(report)) + report)
                while view:
                    view = view[os.write(res_w, view):]
            finally:
                os._exit(0)
        # Only the child holds the listening socket: once it ends, connecting is refused.
        lsock.close()
        os.close(res_w)
        os.close(self._ctrl_r)
        return self

    def wait(self, check=True):
        """Ends the server (serving the connections that already wait) and returns its exchanges."""
        __tracebackhide__ = True
        if self._running:
            self._running = False
            os.write(self._ctrl_w, b"s")
            if self.mode == "thread":
                self._thread.join()
                self.exchanges = self._found
            else:
                self.exchanges = self._collect()
            os.close(self._ctrl_w)
        if self.exchanges is None:
            raise RuntimeError("the demo server was not started")
        faults = [e for e in self.exchanges if e.failure]
        if check and faults:
            raise DemoFailure("\n\n".join(f"connection {e.index + 1} ({e.result}):\n{e.failure}" for e in faults))
        return self.exchanges

    def _collect(self):
        data = bytearray()
        while True:
            part = os.read(self._res_r, 1 << 16)
            if not part:
                break
            data += part
        os.close(self._res_r)
        os.waitpid(self._pid, 0)
        if len(data) < _LENGTH.size:
            return [Exchange(0, "server", "the server process ended without a report")]
        return pickle.loads(bytes(data[_LENGTH.size:]))

    def __enter__(self):
        return self.start()

    def __exit__(self, kind, value, tb):
        self.wait(check=kind is None)

    # --- serving ------------------------------------------------------------------

    def _loop(self, lsock, found):
        parent, started, stopping = os.getppid(), time.monotonic(), False
        try:
            while True:
                # Once stopping, only connections already waiting are still taken.
                ready, _, _ = select.select([lsock, self._ctrl_r], [], [], 0 if stopping else 1.0)
                if self._ctrl_r in ready:
                    stopping = True
                    os.read(self._ctrl_r, 16)
                if lsock in ready:
                    sock, _ = lsock.accept()
                    found.append(self._serve_one(sock, len(found)))
                    continue
                if stopping:
                    return
                if self.mode == "process" and (os.getppid() != parent or time.monotonic() - started > _MAX_LIFETIME):
                    return
        finally:
            lsock.close()
            os.close(self._ctrl_r)

    def _serve_one(self, sock, index):
        sock.settimeout(self.timeout)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        exchange = Exchange(index, "?")
        conn = Connection(sock)
        try:
            self.service.serve(conn, exchange)
        except (ClientGone, ConnectionResetError, BrokenPipeError):
            pass  # the client gave up the exchange; what it did before stays
        except BaseException:
            exchange.failure = traceback.format_exc()
        _close(sock, self.timeout)
        return exchange
