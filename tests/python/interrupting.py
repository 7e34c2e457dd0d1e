"""Run inside a fresh interpreter of its own (see test_signals.py): a call is
made while a timer sends this process a signal, and what the call left is
printed as one JSON line for the test to read.

The peer's `Stall` step marks the moment the server stops answering; the
signal follows it.
"""

import json
import os
import signal
import threading
import time
from pathlib import Path

import zstandard

from peer import wire
from peer.script import Step

MARKER = Path(os.environ["HOME"]) / "stalled"


class Stall(Step):
    """Tells the test's process that the server stops here, then reads until the
    client ends the connection, which an interrupted call does at once."""

    label = "stall"

    def __init__(self, answer_after=None):
        self.answer_after = answer_after

    def run(self, conn):
        MARKER.touch()
        conn.sock.settimeout(60)
        if self.answer_after is not None:
            time.sleep(self.answer_after)
            return
        while conn.sock.recv(1 << 16):
            pass


def process_state():
    """This process's threads and open descriptors."""
    return {"threads": len(os.listdir("/proc/self/task")), "fds": sorted(os.listdir("/proc/self/fd"))}


def signal_during(call, when=MARKER.exists, signum=signal.SIGINT, count=1, delay=0.05):
    """Runs `call()`; once `when()` holds, sends this process `signum` `count`
    times, `delay` apart. Returns what came of it: the outcome, the
    milliseconds from the first signal to the call's end, and the process's
    threads and descriptors before and after."""
    sent, done = [], threading.Event()

    def fire():
        while not when():
            if done.wait(0.005):
                return
        for _ in range(count):
            time.sleep(delay)
            sent.append(time.monotonic())
            os.kill(os.getpid(), signum)

    before = process_state()
    timer = threading.Thread(target=fire, daemon=True)
    timer.start()
    try:
        outcome = ["returned", call()]
    except KeyboardInterrupt:
        outcome = ["KeyboardInterrupt"]
    except BaseException as e:  # noqa: BLE001 - reported to the test
        outcome = [type(e).__name__, str(e)]
    ended = time.monotonic()
    done.set()
    timer.join()
    return {"outcome": outcome, "ms": (ended - sent[0]) * 1000 if sent else None, "signals": len(sent),
            "before": before, "after": process_state()}


def report(value):
    print("RESULT " + json.dumps(value), flush=True)


def read_report(stdout):
    """The value a child printed with `report`."""
    for line in stdout.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    raise AssertionError(f"no result in the child's output:\n{stdout}")


class PartOfStream(Step):
    """The first `frames` data frames of `data`'s file-content stream, and no end."""

    label = "part_of_stream"

    def __init__(self, data, frames):
        self.data, self.frames = data, frames

    def run(self, conn):
        compressed = zstandard.ZstdCompressor(level=1).compress(self.data)
        frames = list(wire.iter_frames(compressed, wire.MARK_FILE))[:-1]
        assert len(frames) > self.frames, "the stream must go on past the part sent"
        conn.send_bytes(b"".join(frames[:self.frames]))
