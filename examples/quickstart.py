#!/usr/bin/env python3
"""A first look at rir: the whole file cycle on this machine.

One user logs in, adds and submits the files of a workspace, syncs them into a
second workspace, reads their status, opens a file for edit, shelves the
change and gets it back in the second workspace. Every result is printed as
the module returns it; the module's own log lines show on standard output too.

The server is the in-memory demo server `rir_demo`, built beside the module and
forked on a loopback port; the workspaces and the module's data folder ("yx"
under $XDG_CONFIG_HOME) live in a temporary folder.
"""

import os
import shutil
import sys
import tempfile
from pathlib import Path
from pprint import PrettyPrinter

root = Path(__file__).resolve().parent.parent
sys.path.insert(0, os.environ.get("RIR_BUILD_DIR", str(root / "build")))  # rir and rir_demo
home = Path(tempfile.mkdtemp(prefix="rir-quickstart-"))
os.environ["XDG_CONFIG_HOME"] = str(home / "config")
sys.stdout.reconfigure(line_buffering=True)  # keep our lines in order with the module's log lines

import rir  # noqa: E402
from rir_demo import DemoServer  # noqa: E402

pprint = PrettyPrinter(sort_dicts=False).pprint  # dicts in the module's key order


def step(title):
    print(f"\n== {title}")


first, second = home / "first", home / "second"
(first / "docs").mkdir(parents=True)
(first / "readme.txt").write_text("hello, rir\n")
(first / "docs" / "notes.txt").write_text("file content travels zstd-compressed, in BLAKE3-checked frames\n")

server = DemoServer({"first": first, "second": second}).start()
mine = rir.YX(server.address, "alice", "first", "")
step(f"log in to {server.address}")
print(mine.login("secret"))
theirs = rir.YX(server.address, "alice", "second", "")  # made after the login: it finds the ticket

step(f"add the files under {first}/")
added = mine.add([f"{first}/"])
pprint(added)

step("submit them")
pprint(mine.submit(pending=added["pending"], desc="first files"))

step(f"sync them into the second workspace, {second}")
pprint(theirs.sync(["//demo/..."]))
print("synced readme:", (second / "readme.txt").read_text().strip())

step("status in the second workspace")
pprint(theirs.status(["//demo/..."]))

step("edit readme.txt, change it and shelve the change")
edited = mine.edit([str(first / "readme.txt")])
pprint(edited)
(first / "readme.txt").write_text("hello, rir -- shelved, not submitted\n")
pprint(mine.shelve_add(edited["pending"], [str(first / "readme.txt")]))

step("get the shelved change in the second workspace")
pprint(theirs.shelve_get(edited["pending"], ["//demo/readme.txt"], shelve_override=True))
print("shelved readme:", (second / "readme.txt").read_text().strip())

step("log out")
print(mine.logout())
exchanges = server.wait()
print(f"\nthe server served {len(exchanges)} connections:", " ".join(e.result for e in exchanges))
shutil.rmtree(home)
