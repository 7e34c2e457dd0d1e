"""Calls release the interpreter lock while they wait: other threads run, a
server on a thread of this process can answer, and calls from several threads
on one object or on several run at once while the hold rules still refuse a
change to an object in use."""

import hashlib
import os
import socket
import threading
import time
import uuid
from concurrent.futures import ThreadPoolExecutor

import pytest

from peer import CODES, Conn

DemoServer = pytest.importorskip("rir_demo").DemoServer


def slow_change_new(delay):
    """A handler that answers change_new with 42 after `delay` seconds."""

    def handler(conn):
        conn.recv_request(CODES["change_new"])
        time.sleep(delay)
        conn.send_msg("Ok", "42")

    return handler


def test_other_threads_run_while_a_call_waits(rir_module, peer):
    p = peer(slow_change_new(0.5))
    ticks, stop = [0], threading.Event()

    def tick():
        while not stop.wait(0.01):
            ticks[0] += 1

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        assert rir_module.YX(p.address, "bob", "ws", "").change_new() == 42
    finally:
        stop.set()
        ticker.join()
    assert ticks[0] >= 10  # about 50 in the half second; none while a call held the lock


class TwoAtOnce:
    """A server on a thread of this process that reads the requests of two
    connections before it answers either, so that two calls end only if they
    ran at the same time. `both_in` is set while both wait; `go` lets them end."""

    def __init__(self):
        self.lsock = socket.create_server(("127.0.0.1", 0))
        self.lsock.settimeout(10)
        self.address = "127.0.0.1:%d" % self.lsock.getsockname()[1]
        self.both_in, self.go = threading.Event(), threading.Event()
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        conns = []
        for i in range(2):
            sock, _ = self.lsock.accept()
            sock.settimeout(10)
            conns.append(Conn(sock, i))
        for c in conns:
            c.recv_request(CODES["change_new"])
        self.both_in.set()
        self.go.wait(10)
        for c in conns:
            c.send_msg("Ok", "42")
            c.close()
        self.lsock.close()


def test_two_calls_on_one_object_overlap_and_a_change_meanwhile_is_refused(rir_module):
    server = TwoAtOnce()
    yx = rir_module.YX(server.address, "bob", "ws", "")
    with ThreadPoolExecutor(2) as pool:
        calls = [pool.submit(yx.change_new) for _ in range(2)]
        assert server.both_in.wait(10), "the two calls did not run at the same time"
        with pytest.raises(RuntimeError) as e:
            yx.port = "elsewhere:1"
        assert e.value.args == ("Already borrowed",)
        assert yx.port == server.address  # reading shares the hold
        server.go.set()
        assert [c.result(timeout=10) for c in calls] == [42, 42]
    server.thread.join()
    yx.port = "elsewhere:1"  # free again


def test_a_server_on_a_thread_of_this_process_answers_many_threads(rir_module, tmp_path):
    """Each of several threads logs in, adds and submits files of its own, syncs
    them into a second workspace and hashes them, while all of them also query
    one shared object; every result is what the calls give one at a time."""
    n_threads, n_files = 4, 12
    roots = {f"{kind}{t}": tmp_path / f"{kind}{t}" for t in range(n_threads) for kind in ("src", "dst")}
    for t in range(n_threads):
        for k in range(n_files):
            # Each thread's files have server paths of their own (//demo/t<t>/...).
            path = roots[f"src{t}"] / f"t{t}" / f"d{k % 3}" / f"f{k}.bin"
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(os.urandom(1000 + 3000 * k))
    server = DemoServer(roots, mode="thread").start()
    prefix = uuid.uuid4().hex[:8]
    shared = rir_module.YX(server.address, f"{prefix}-shared", "src0", "")
    shared.login("pw")
    barrier = threading.Barrier(n_threads)

    def work(t):
        src, dst = roots[f"src{t}"], roots[f"dst{t}"]
        mine = rir_module.YX(server.address, f"{prefix}-{t}", f"src{t}", "")
        barrier.wait()
        mine.login("pw")
        theirs = rir_module.YX(server.address, f"{prefix}-{t}", f"dst{t}", "")
        added = mine.add([f"{src}/"])
        assert shared.info()["ip_port"]
        submitted = mine.submit(pending=added["pending"])
        synced = theirs.sync([f"//demo/t{t}/d{d}/..." for d in range(3)])
        files = sorted(p.relative_to(src) for p in src.rglob("*.bin"))
        for rel in files:
            data = (src / rel).read_bytes()
            assert (dst / rel).read_bytes() == data
            assert rir_module.hash(str(dst / rel), "sha256") == hashlib.sha256(data).hexdigest()
        shared.status(["//demo/..."])
        return len(added["files"]), len(submitted["file_list"]), len(synced)

    with ThreadPoolExecutor(n_threads) as pool:
        results = list(pool.map(work, range(n_threads)))
    assert results == [(n_files, n_files, n_files)] * n_threads
    server.wait()
