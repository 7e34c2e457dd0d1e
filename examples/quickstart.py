#!/usr/bin/env python3
"""A first look at rir: file digests, then a client that logs in and out.

No server is at hand, so a scripted peer from the tests answers the login and
the logout. The module keeps its data folder ("yx": login stores, rir.log) under
$XDG_CONFIG_HOME; this example points that at a temporary folder.
"""

import os
import shutil
import sys
import tempfile
from pathlib import Path

root = Path(__file__).resolve().parent.parent
sys.path[:0] = [os.environ.get("RIR_BUILD_DIR", str(root / "build")), str(root / "tests" / "python")]
home = tempfile.mkdtemp(prefix="rir-quickstart-")
os.environ["XDG_CONFIG_HOME"] = home

import rir  # noqa: E402
from peer import Peer, reply  # noqa: E402

print("rir exports", rir.__all__)

sample = Path(home) / "sample.txt"
sample.write_bytes(b"hello, rir\n")
for method in ("sha1", "sha256", "sha512", "hash"):
    print(f"{method:>6}  {rir.hash(str(sample), method)}")

# The scripted server answers the login (0x15) with a ticket and the logout (0x16).
peer = Peer([reply(0x15, ("Ok", "ticket-0001")), reply(0x16, ("Ok", "see you"))])
client = rir.YX(peer.address, "alice", "alice-ws", "")
print(client.login("secret"))
print(client.logout())
for exchange in peer.wait():
    print("server got", exchange.request.text)

# The first login recorded here is the default one.
print("default login:", rir.YX.new_with_default().user)

shutil.rmtree(home)
