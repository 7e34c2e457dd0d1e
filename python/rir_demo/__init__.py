"""rir_demo: an in-memory server of the service, for trying the module and as a
test double of the service in a program's own tests.

    from rir_demo import DemoServer
    with DemoServer({"ws": "/path/to/root"}) as server:
        client = rir.YX(server.address, "alice", "ws", "")
        client.login("any password")

See `DemoServer` for its arguments.
"""

from .server import DemoFailure, DemoServer, Exchange
from .service import content_id

__all__ = ["DemoServer", "DemoFailure", "Exchange", "content_id"]
