"""Must not type-check: a flag given as an int (the call refuses it too)."""

import rir

rir.YX("127.0.0.1:1", "alice", "ws", "").sync(["//demo/..."], force=1)
