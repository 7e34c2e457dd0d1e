"""Signals during a call: a handler that raises (Ctrl-C's KeyboardInterrupt) ends
the call within a fraction of a second wherever it waits or works, through the
path of an exchange the server broke off; a handler that does not raise lets it
go on; a call on another thread is not interrupted. Each case runs in a process
of its own, so that the signal reaches only it (tests/python/interrupting.py)."""

import pytest

from interrupting import read_report

# Far beyond the fraction of a second a signal takes to end a call (the figures
# are in the report); only a call that keeps waiting gets near it.
LIMIT_MS = 5000

HEADER = """
import os, socket, time
from pathlib import Path
import rir
from interrupting import MARKER, PartOfStream, Stall, process_state, report, signal_during
from peer import (CODES, Peer, RecvMsg, RecvRequest, SendFile, SendMsg, SyncFile, compact_json, content_id,
                  handlers, sync_file_list_b64, workspace_item)

home = Path(os.environ["HOME"])
root = home / "ws"
root.mkdir()
def client(address):
    return rir.YX(address, "bob", "ws", "")
def prelude():
    return [RecvRequest(CODES["workspace_query"]), SendMsg("Ok", workspace_item(str(root), "//proj/... --> /..."))]
def temporaries():
    return sorted(p.name for p in root.rglob("*.yxt*"))
when = MARKER.exists
def facts():
    return {}
"""

# Each case sets `call` (and `when`, `facts` where the default does not fit).
CASES = {
    "waiting for the first reply": """
p = Peer(handlers([[RecvRequest(CODES["info"]), Stall()]]))
call = lambda: client(p.address).info()
""",
    "connecting": """
# A listener whose one-place queue is taken never answers a further connect.
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(0)
filler = socket.create_connection(srv.getsockname())
start = time.monotonic()
when = lambda: time.monotonic() - start > 0.3
call = lambda: client("127.0.0.1:%d" % srv.getsockname()[1]).info()
""",
    "inside a sync file stream": """
old, new, big = b"old a", b"new a" * 1000, os.urandom(1 << 20)
(root / "a.txt").write_bytes(old)
files = [SyncFile(1, "//proj/a.txt", str(root / "a.txt"), 3, None, len(new), "h1"),
         SyncFile(2, "//proj/b.bin", str(root / "b.bin"), 1, None, len(big), "h2")]
p = Peer(handlers([[RecvRequest(CODES["sync"]), SendMsg("Recv", sync_file_list_b64(files)),
                    SendMsg("Recv", "1"), SendFile(new), SendMsg("Recv", "2"), PartOfStream(big, 20), Stall()]]))
call = lambda: client(p.address).sync(["//proj/"], [], True)
def facts():
    a = (root / "a.txt").read_bytes()
    return {"a whole or as it was": a in (old, new), "b.bin": (root / "b.bin").exists(),
            "temporaries": temporaries()}
""",
    "while submit waits for the hash step": """
(root / "a.txt").write_bytes(b"alpha" * 1000)
p = Peer(handlers([prelude(), [
    RecvRequest(CODES["submit"]), SendMsg("Recv", [{"id": 11, "file": "//proj/a.txt"}]),
    RecvMsg(expect=compact_json([content_id(b"alpha" * 1000)])), Stall()]]))
call = lambda: client(p.address).submit(["//proj/"], "change")
""",
    "while a large file is hashed": """
# Sparse: it takes no room, and reading it takes far longer than the test.
with open(home / "large", "wb") as f:
    f.truncate(256 << 30)
start = time.monotonic()
when = lambda: time.monotonic() - start > 0.3
call = lambda: rir.hash(str(home / "large"), "sha1")
""",
}

FOOTER = """
result = signal_during(call, when)
result["facts"] = facts()
report(result)
"""


@pytest.mark.parametrize("case", list(CASES))
def test_ctrl_c_ends_the_call(fresh_python, case):
    run = fresh_python(HEADER + CASES[case] + FOOTER, env={"RIR_LOG_STDOUT": "0"}, timeout=60)
    assert run.rc == 0, run.stderr
    r = read_report(run.stdout)
    assert r["outcome"] == ["KeyboardInterrupt"]
    assert r["ms"] < LIMIT_MS
    # Every thread the call started has ended, every descriptor it opened is closed.
    assert r["after"] == r["before"]
    facts = r["facts"]
    if "temporaries" in facts:
        assert facts == {"a whole or as it was": True, "b.bin": False, "temporaries": []}
    print(f"{case}: {r['ms']:.1f} ms from the signal to the call's end")


def test_a_handler_that_does_not_raise_lets_the_call_go_on(fresh_python):
    run = fresh_python(HEADER + """
import signal
seen = []
signal.signal(signal.SIGUSR1, lambda *_: seen.append(1))
p = Peer(handlers([[RecvRequest(CODES["change_new"]), Stall(answer_after=0.6), SendMsg("Ok", "42")]]))
result = signal_during(lambda: client(p.address).change_new(), when, signal.SIGUSR1, count=4, delay=0.1)
result["handled"] = len(seen)
report(result)
""", env={"RIR_LOG_STDOUT": "0"}, timeout=60)
    assert run.rc == 0, run.stderr
    r = read_report(run.stdout)
    assert r["outcome"] == ["returned", 42]
    assert r["handled"] == r["signals"] == 4


def test_a_call_on_another_thread_is_not_interrupted(fresh_python):
    run = fresh_python(HEADER + """
import os, signal, threading
p = Peer(handlers([[RecvRequest(CODES["change_new"]), Stall(answer_after=0.6), SendMsg("Ok", "42")]]))
got = []
t = threading.Thread(target=lambda: got.append(client(p.address).change_new()))
t.start()
while not MARKER.exists():
    time.sleep(0.005)
try:
    os.kill(os.getpid(), signal.SIGINT)
    t.join()
    main = "joined"
except KeyboardInterrupt:
    main = "KeyboardInterrupt"
    t.join()
report({"main": main, "thread": got})
""", env={"RIR_LOG_STDOUT": "0"}, timeout=60)
    assert run.rc == 0, run.stderr
    assert read_report(run.stdout) == {"main": "KeyboardInterrupt", "thread": [42]}


@pytest.mark.parametrize("value, outcome", [
    ("0.3", ["Exception", "timed out waiting for data from the server: nothing arrived for 0.3 s"]),
    ("", ["returned", 42]),
    ("0", ["returned", 42]),
])
def test_the_receive_idle_time_out_is_read_at_import(fresh_python, value, outcome):
    run = fresh_python(HEADER + """
p = Peer(handlers([[RecvRequest(CODES["change_new"]), Stall(answer_after=1.0), SendMsg("Ok", "42")]]), strict=False)
try:
    outcome = ["returned", client(p.address).change_new()]
except Exception as e:
    outcome = [type(e).__name__, str(e)]
report(outcome)
""", env={"RIR_LOG_STDOUT": "0", "RIR_RECV_IDLE_TIMEOUT": value}, timeout=60)
    assert run.rc == 0, run.stderr
    assert read_report(run.stdout) == outcome


def test_an_idle_time_out_that_is_no_number_fails_the_import(fresh_python):
    run = fresh_python("""
try:
    import rir
except ImportError as e:
    print("RESULT " + __import__("json").dumps(str(e)))
""", env={"RIR_RECV_IDLE_TIMEOUT": "soon"})
    assert read_report(run.stdout) == "RIR_RECV_IDLE_TIMEOUT must be a number of seconds, not 'soon'"


def test_an_interrupted_call_gives_its_hold_back(fresh_python):
    """login holds its object exclusively; once interrupted, the object takes a
    change and serves the next call."""
    run = fresh_python(HEADER + """
p = Peer(handlers([[RecvRequest(CODES["login"]), Stall()],
                   [RecvRequest(CODES["change_new"]), SendMsg("Ok", "42")]]))
yx = client(p.address)
result = signal_during(lambda: yx.login("pw"))
yx.workspace = "other"
report({"outcome": result["outcome"], "then": yx.change_new(), "workspace": yx.workspace})
""", env={"RIR_LOG_STDOUT": "0"}, timeout=60)
    assert run.rc == 0, run.stderr
    assert read_report(run.stdout) == {"outcome": ["KeyboardInterrupt"], "then": 42, "workspace": "other"}
