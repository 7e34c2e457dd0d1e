"""Every command family against a server that breaks the exchange off.

Each family's whole server side is a list of steps (peer.script). The same
exchange is then cut at every step: in place of that step the server closes,
resets it, sends part of a stream, a wrong content mark, a frame above 8192 bytes, a wrong
end-frame digest, or a framed message that is no envelope, and ends the
connection. Each broken run must raise a plain Exception, give back every
descriptor and thread it took, leave every workspace file either as it was or
as the whole exchange leaves it (never half-written, never removed by
mistake, no temporary left), and the same client object must then get
through the whole exchange again.
"""

import base64
import ctypes
import faulthandler
import gc
import os
import shutil
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable

import pytest

from peer import (
    CODES, FAULTS, Peer, RecvFile, RecvMsg, RecvRaw, RecvRequest, SendFile, SendMsg, SyncFile, compact_json,
    content_id, handlers, noticed, steps_of, sync_file_list, workspace_item,
)

MAPPING = "//proj/... --> /..."
# The peer gives up (and closes) after this long without progress; a call that
# still has not returned well after that is a hang, and the run is ended.
PEER_TIMEOUT = 5.0
# The login family stores a ticket for (address, user); a user of this module's
# own keeps it from reaching another module's client on a reused port.
USER = "broken-off"
CALL_LIMIT = 60.0

NEW_A = b"new content of a\n" * 300
NEW_BIN = os.urandom(20000)  # several frames, compressed or not
UPLOAD = os.urandom(256 << 10)  # an upload of many frames, prepared ahead of the send


# --- workspaces and scenarios -------------------------------------------------

@dataclass
class WsFile:
    content: bytes
    mode: int = 0o644
    mtime_ms: int = None


@dataclass
class Scenario:
    """One family's whole exchange: the server's script, the call, its Python
    result, and the workspace files before and after (relative path: content;
    a path missing from `after` is removed by the exchange)."""

    method: str
    root: Path
    script: list
    call: Callable
    result: Any
    before: dict = field(default_factory=dict)
    after: dict = field(default_factory=dict)

    def setup(self):
        if self.root.exists():
            for path in self.root.rglob("*"):
                path.chmod(0o755 if path.is_dir() else 0o644)
            shutil.rmtree(self.root)
        if not self.before and not self.after:
            return
        self.root.mkdir(parents=True)
        for rel, f in self.before.items():
            path = self.root / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(f.content)
            if f.mtime_ms is not None:
                os.utime(path, ns=(f.mtime_ms * 1_000_000,) * 2)
            path.chmod(f.mode)

    def disk(self):
        if not self.root.exists():
            return {}
        return {str(p.relative_to(self.root)): p.read_bytes() for p in self.root.rglob("*") if not p.is_dir()}

    def check_disk(self, whole):
        got = self.disk()
        if whole:
            assert got == self.after
            return
        for rel in sorted(set(got) | set(self.before) | set(self.after)):
            allowed = {self.before[rel].content if rel in self.before else None, self.after.get(rel)}
            assert got.get(rel) in allowed, (
                f"{rel}: {describe(got.get(rel))}, neither as before ({describe(self.before.get(rel))}) "
                f"nor as after the whole exchange ({describe(self.after.get(rel))})")


def describe(content):
    if isinstance(content, WsFile):
        content = content.content
    return "absent" if content is None else f"{len(content)} bytes {content[:24]!r}"


def expect(**fields):
    """A request check: the named fields have the given values."""

    def check(record):
        for key, value in fields.items():
            assert record.get(key) == value, f"request {key} = {record.get(key)!r}, expected {value!r}"

    return check


def decimal(detail):
    assert detail.lstrip("-").isdigit(), f"not a decimal number: {detail!r}"


def prelude(root):
    return [RecvRequest(CODES["workspace_query"], check=expect(name="ws")),
            SendMsg("Ok", workspace_item(str(root), MAPPING))]


def local_text(ms):
    text = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(ms // 1000))
    return text + (f".{ms % 1000:03d}" if ms % 1000 else "")


def login(root):
    return Scenario("login", root, [[
        RecvRequest(CODES["login"], check=expect(user=USER, passwd="pw")), SendMsg("Ok", "TICKET")]],
        lambda yx: yx.login("pw"), f"ok: user {USER} login.")


def user_query(root):
    user = {"name": "alice", "fullname": "A", "email": "a@x", "desc": "d", "group": "g", "user": "admin",
            "host": "h", "time": 1500}
    return Scenario("user_query", root, [[
        RecvRequest(CODES["user_query"], check=expect(username="alice")), SendMsg("Ok", user)]],
        lambda yx: yx.user_query("alice"),
        {"name": "alice", "fullname": "A", "email": "a@x", "description": "d", "group": "g", "user": "admin",
         "host": "h", "time": local_text(1500)})


def status(root):
    return Scenario("status", root, [[
        RecvRequest(CODES["status"], check=expect(path_list=["//proj/a.txt"])),
        SendMsg("Warning", "slow"), SendMsg("Error", "first"),
        SendMsg("Ok", [{"arc_file": "//proj/a.txt", "version": 3}])]],
        lambda yx: yx.status(["//proj/a.txt"]), [{"arc_file": "//proj/a.txt", "current version": 3}])


def add(root):
    before = {"a.txt": WsFile(b"alpha")}
    return Scenario("add", root, [prelude(root), [
        RecvRequest(CODES["add"], check=expect(arc_file_list=["//proj/a.txt"], pending=3)),
        SendMsg("Warning", "w"), SendMsg("Ok", {"pending": 3, "arc_file_list": ["//proj/a.txt"]})]],
        lambda yx: yx.add([str(root / "a.txt")], "", 3), {"pending": 3, "files": ["//proj/a.txt"]},
        before, {k: f.content for k, f in before.items()})


def sync(root):
    t_a, t_gone, t_kept = 1_600_000_000_123, 1_600_000_100_000, 1_600_000_200_000
    before = {
        "a.txt": WsFile(b"old a", 0o444, t_a),          # replaced: its time is the recorded one
        "gone.txt": WsFile(b"gone", 0o444, t_gone),     # removed by the list
        "kept.txt": WsFile(b"mine", 0o644, t_kept),     # changed locally: marked, left alone
    }
    files = [
        SyncFile(1, "//proj/a.txt", str(root / "a.txt"), 3, t_a, len(NEW_A), "h1"),
        SyncFile(2, "//proj/sub/new.bin", str(root / "sub/new.bin"), None, None, len(NEW_BIN), "h2"),
        SyncFile(3, "//proj/gone.txt", str(root / "gone.txt"), 2, t_gone, None, None),
        SyncFile(4, "//proj/kept.txt", str(root / "kept.txt"), 5, t_kept + 1, 4, "h4"),
    ]
    script = [[
        RecvRequest(CODES["sync"], check=expect(path_list=["//proj/"], change_list=[], force=False)),
        SendMsg("Warning", "w"),
        SendMsg("Recv", base64.b64encode(sync_file_list(files)).decode("ascii")),
        RecvMsg(expect="[false,false,false,true]"),
        SendMsg("Recv", "1"), SendFile(NEW_A), RecvMsg(check=decimal),
        SendMsg("Recv", "2"), SendFile(NEW_BIN),
        SendMsg("Recv", "3"), SendMsg("Recv", "4"),
        # The worker's report of the last placed file may come after everything
        # else: a cut here is one the client cannot notice.
        RecvMsg(check=decimal),
    ]]
    return Scenario("sync", root, script, lambda yx: yx.sync(["//proj/"]), [
        {"arc": "//proj/a.txt", "local": str(root / "a.txt"), "version": "3"},
        {"arc": "//proj/sub/new.bin", "local": str(root / "sub/new.bin"), "version": ""}],
        before, {"a.txt": NEW_A, "sub/new.bin": NEW_BIN, "kept.txt": b"mine"})


def submit(root):
    a, b = UPLOAD, b"beta"
    t_a, t_b = 1_600_000_000_001, 1_600_000_000_002
    before = {"a.txt": WsFile(a, 0o644, t_a), "b.txt": WsFile(b, 0o644, t_b)}
    accepted = ["//proj/a.txt", "//proj/b.txt"]
    script = [prelude(root), [
        RecvRequest(CODES["submit"], check=expect(path_list=["//proj/"], desc="change", pending=-1)),
        SendMsg("Info", ["//proj/locked.txt"]),
        SendMsg("Recv", [{"id": 11, "file": accepted[0]}, {"id": 12, "file": accepted[1]}]),
        RecvMsg(expect=compact_json([content_id(a), content_id(b)])),
        SendMsg("Ok", ""), SendMsg("Recv", "[false,true]"),   # only a is uploaded
        RecvMsg(expect=compact_json({"id": 11, "hash": content_id(a), "modified": t_a})),
        RecvFile(a), RecvRaw(b"\x00"),
        RecvMsg(expect=compact_json({"id": 12, "hash": content_id(b), "modified": t_b})),
        SendMsg("Recv", {"change": 42, "op": "submit", "path_list": accepted}),
    ]]
    return Scenario("submit", root, script, lambda yx: yx.submit(["//proj/"], "change"),
                    {"change": 42, "file_list": accepted}, before, {"a.txt": a, "b.txt": b})


def shelve_add(root):
    a, b = b"alpha", UPLOAD
    before = {"a.txt": WsFile(a), "d/b.txt": WsFile(b)}
    accepted = ["//proj/a.txt", "//proj/d/b.txt", "//proj/gone.txt"]
    script = [prelude(root), [
        RecvRequest(CODES["shelve_add"], check=expect(arc_list=accepted[:2], pending=7)),
        SendMsg("Warning", ["//proj/x.txt"]),
        SendMsg("Recv", accepted),
        RecvMsg(expect=compact_json([content_id(a), content_id(b), None])),
        SendMsg("Ok", ""), SendMsg("Recv", "[true,false,null]"),   # only d/b.txt is uploaded
        RecvMsg(expect=compact_json({"index": 1, "path": accepted[1]})),
        RecvFile(b), RecvRaw(b"\x00"),
        SendMsg("Recv", [accepted[1]]),
    ]]
    return Scenario("shelve_add", root, script, lambda yx: yx.shelve_add(7, ["//proj/a.txt", "//proj/d/"]),
                    [accepted[1]], before, {"a.txt": a, "d/b.txt": b})


def shelve_get(root):
    before = {"a.txt": WsFile(b"old a", 0o444)}
    script = [prelude(root), [
        RecvRequest(CODES["shelve_get"], check=expect(arc_list=["//proj/"], pending=5)),
        SendMsg("Recv", ["//proj/a.txt", None, "//proj/d/b.txt"]),
        SendMsg("Recv", {"index": 0, "path": "//proj/a.txt"}), SendFile(NEW_A),
        SendMsg("Recv", {"index": 2, "path": "//proj/d/b.txt"}), SendFile(NEW_BIN),
    ]]
    return Scenario("shelve_get", root, script, lambda yx: yx.shelve_get(5, ["//proj/"], "", True), [
        {"arc": "//proj/a.txt", "local": str(root / "a.txt")},
        {"arc": "//proj/d/b.txt", "local": str(root / "d/b.txt")}],
        before, {"a.txt": NEW_A, "d/b.txt": NEW_BIN})


FAMILIES = {f.__name__: f for f in (login, user_query, status, add, sync, submit, shelve_add, shelve_get)}
CUTS = [(name, k, label) for name, make in FAMILIES.items()
        for k, label in enumerate(steps_of(make(Path("/ws")).script))]


# --- the process around a call --------------------------------------------------

def process_state():
    """The open descriptors (number: target) and the threads of this process."""
    fds = {}
    for name in os.listdir("/proc/self/fd"):
        try:
            fds[int(name)] = os.readlink(f"/proc/self/fd/{name}")
        except FileNotFoundError:
            pass  # the listing's own descriptor, closed by now
    return fds, sorted(os.listdir("/proc/self/task"))


def settled_state(before, limit=0.5):
    """The process state once it is back to `before`, or as it stands after `limit`
    seconds: an ended thread leaves the task list a moment after it is joined,
    while a worker that outlives its call stays there longer."""
    deadline = time.monotonic() + limit
    while True:
        now = process_state()
        if now == before or time.monotonic() > deadline:
            return now
        time.sleep(0.01)


def rss_kib():
    """Resident memory once the allocator has given its free pages back, so that
    what it keeps cached between calls that come and go with large buffers and
    threads does not count."""
    gc.collect()
    ctypes.CDLL(None).malloc_trim(0)
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def run_call(call, yx):
    """(value, None) or (None, the exception); a call still running after
    CALL_LIMIT seconds ends the whole run with every thread's traceback."""
    faulthandler.dump_traceback_later(CALL_LIMIT, exit=True, file=sys.__stderr__)
    try:
        return call(yx), None
    except BaseException as e:  # InternalFault is no Exception; it must be seen here
        return None, e
    finally:
        faulthandler.cancel_dump_traceback_later()


def scenario(rir, family, root):
    sc = FAMILIES[family](root)
    if not hasattr(rir.YX, sc.method):
        pytest.skip(f"YX.{sc.method} is not built yet")
    sc.setup()
    return sc


def whole_exchange(rir, peer, yx, sc):
    srv = peer(handlers(sc.script), timeout=PEER_TIMEOUT)
    yx.port = srv.address
    value, error = run_call(sc.call, yx)
    assert error is None, f"the whole exchange failed: {type(error).__name__}: {error}"
    srv.wait()
    assert value == sc.result
    sc.check_disk(whole=True)


# --- tests ----------------------------------------------------------------------

@pytest.mark.parametrize("family", FAMILIES)
def test_whole_exchange(rir_module, peer, tmp_path, family):
    sc = scenario(rir_module, family, tmp_path / "ws")
    whole_exchange(rir_module, peer, rir_module.YX("", USER, "ws", ""), sc)


@pytest.mark.parametrize("fault", FAULTS)
@pytest.mark.parametrize("family, cut, label", CUTS, ids=[f"{n}-{k:02d}-{label}" for n, k, label in CUTS])
def test_broken_off_exchange(rir_module, peer, tmp_path, family, cut, label, fault):
    sc = scenario(rir_module, family, tmp_path / "ws")
    yx = rir_module.YX("", USER, "ws", "")
    srv = peer(handlers(sc.script, cut, fault), timeout=PEER_TIMEOUT)
    yx.port = srv.address
    before = process_state()
    value, error = run_call(sc.call, yx)
    assert settled_state(before) == before, "descriptors or threads differ from before the call"
    srv.wait()
    # After the client's last read the exchange is complete for it, unless a
    # reset meets it while it is still sending.
    broken = noticed(sc.script, cut) or (fault == "reset" and error is not None)
    if broken:
        assert error is not None, f"the call returned {value!r}"
        assert type(error) is Exception, f"{type(error).__name__}: {error}"
    else:
        assert error is None, f"{type(error).__name__}: {error}"
        assert value == sc.result
    sc.check_disk(whole=not broken)
    whole_exchange(rir_module, peer, yx, scenario(rir_module, family, tmp_path / "again"))


LONG_RUN = 1000
WARM_UP = 200
BLOCK = 100  # calls served by one peer
# What the process still grows by after the warm-up stays at a few hundred
# KiB; a leak of two kilobytes per call shows above this.
RSS_SLACK_KIB = 2048


def long_run_plan(families, count):
    """(family, cut, fault) per call: the families in turn, every other round
    broken off at a step and with a fault that both move on each time."""
    faults = list(FAULTS)
    for i in range(count):
        family = families[i % len(families)]
        turn = i // len(families)
        if turn % 2 == 0:
            yield family, None, None
        else:
            steps = len(steps_of(FAMILIES[family](Path("/ws")).script))
            yield family, (turn // 2) % steps, faults[(turn // 2) % len(faults)]


def run_block(yx, tmp_path, calls):
    runs = [(FAMILIES[family](tmp_path / family), cut, fault) for family, cut, fault in calls]
    # A peer of its own rather than the fixture's, which would keep every
    # block's records until the test ends and so grow the memory measured.
    srv = Peer([h for sc, cut, fault in runs for h in handlers(sc.script, cut, fault)], timeout=PEER_TIMEOUT)
    yx.port = srv.address
    try:
        for sc, cut, fault in runs:
            sc.setup()
            value, error = run_call(sc.call, yx)
            if cut is not None and (noticed(sc.script, cut) or (fault == "reset" and error is not None)):
                assert type(error) is Exception, (sc.method, cut, fault, error)
            else:
                assert error is None and value == sc.result, (sc.method, cut, fault, error)
    except BaseException:
        srv.wait(check=False)
        raise
    srv.wait()


def test_a_thousand_calls_leave_no_trace(rir_module, tmp_path):
    families = [name for name, make in FAMILIES.items() if hasattr(rir_module.YX, make(Path("/ws")).method)]
    calls = list(long_run_plan(families, WARM_UP + LONG_RUN))
    yx = rir_module.YX("", USER, "ws", "")
    run_block(yx, tmp_path, calls[:WARM_UP])
    before, rss = process_state(), rss_kib()
    for start in range(WARM_UP, len(calls), BLOCK):
        run_block(yx, tmp_path, calls[start:start + BLOCK])
    assert settled_state(before) == before
    grown = rss_kib() - rss
    assert grown < RSS_SLACK_KIB, f"resident memory grew by {grown} KiB over {LONG_RUN} calls"
