#!/usr/bin/env python3
"""Submits a copy of a folder tree to the demo server and syncs it into a second
workspace, checking every byte; prints the wall times and the CPU time the demo
server spent per file (its process's own, read once it has ended).

    RIR_BUILD_DIR=build /usr/bin/python3 bench/demo_tree.py [TREE]   # TREE: /usr/share/doc
"""

import os
import resource
import shutil
import sys
import tempfile
import time
from pathlib import Path

root = Path(__file__).resolve().parent.parent
sys.path.insert(0, os.environ.get("RIR_BUILD_DIR", str(root / "build")))
home = Path(tempfile.mkdtemp(prefix="rir-demo-tree-"))
os.environ["XDG_CONFIG_HOME"] = str(home / "config")
os.environ["RIR_LOG_STDOUT"] = "0"

import rir  # noqa: E402
from rir_demo import DemoServer  # noqa: E402


def main():
    tree = Path(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/doc")
    first, second = home / "first", home / "second"
    shutil.copytree(tree, first, symlinks=False, ignore_dangling_symlinks=True)
    count = sum(1 for p in first.rglob("*") if p.is_file())
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    server = DemoServer({"first": first, "second": second}).start()
    rir.YX(server.address, "bench", "first", "").login("pw")
    mine, theirs = (rir.YX(server.address, "bench", ws, "") for ws in ("first", "second"))
    t0 = time.perf_counter()
    pending = mine.add([f"{first}/"])["pending"]
    t1 = time.perf_counter()
    submitted = mine.submit(pending=pending)["file_list"]
    t2 = time.perf_counter()
    synced = theirs.sync(["//demo/..."])
    t3 = time.perf_counter()
    server.wait()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    assert len(submitted) == len(synced) == count, (len(submitted), len(synced), count)
    for path in first.rglob("*"):
        if path.is_file():
            assert (second / path.relative_to(first)).read_bytes() == path.read_bytes(), path
    print(f"{count} files of {tree}: add {t1 - t0:.2f} s, submit {t2 - t1:.2f} s, sync {t3 - t2:.2f} s; "
          f"the demo server's CPU {cpu:.2f} s, {1000 * cpu / count:.3f} ms per file (submit and sync)")
    print("load:", os.getloadavg())
    shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
