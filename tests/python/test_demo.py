"""The demo server's side of the wire, driven by a client scripted with the peer's
own wire helpers (b3sum, python3-zstandard); none of it needs the module."""

import base64
import json
import socket
import struct

import pytest

from peer import CODES, Conn, PeerEOF, content_id, request_bytes

DemoServer = pytest.importorskip("rir_demo").DemoServer

MAPPING = "//demo/... --> /..."

ROOTS = {"one": "/w/one", "two": "/w/two"}


class Client:
    """The client side of one user: each call opens a connection and sends one request."""

    def __init__(self, address, user="alice"):
        self.address, self.user, self.uid = address, user, ""

    def call(self, command, **fields):
        host, port = self.address.rsplit(":", 1)
        sock = socket.create_connection((host, int(port)), timeout=10)
        conn = Conn(sock, 0)
        record = {"user": self.user, "host": "test-host", "uid": self.uid, **fields}
        conn.send_raw(request_bytes(CODES[command], record))
        return conn

    def reply(self, command, **fields):
        """The one reply of a one-reply exchange, as (flag, detail read as JSON when it is)."""
        conn = self.call(command, **fields)
        flag, detail = recv(conn)
        conn.close()
        return flag, detail


def recv(conn):
    flag, detail, _ = conn.recv_msg()
    try:
        return flag, json.loads(detail)
    except ValueError:
        return flag, detail


def send(conn, value):
    conn.send_msg("Send", value)


def decode_sync_list(text):
    """(id, arc_file, client_file, version, mod_time, hash) of each entry of the Base64 list."""
    data, at = base64.b64decode(text, validate=True), 0

    def take(n):
        nonlocal at
        at += n
        return data[at - n:at]

    def u64():
        return struct.unpack("<Q", take(8))[0]

    def opt(read, twice=False):
        if take(1) == b"\0":
            return None
        return opt(read) if twice else read()

    def text():
        return take(u64()).decode()

    out = []
    for _ in range(u64()):
        ident, arc, local = u64(), text(), text()
        version, mod_time = opt(u64), opt(u64)
        opt(u64, twice=True)
        out.append((ident, arc, local, version, mod_time, opt(text, twice=True)))
    return out


@pytest.fixture
def demo():
    server = DemoServer(ROOTS).start()
    yield server
    server.wait()


def logged_in(server):
    c = Client(server.address)
    flag, ticket = c.reply("login", passwd="pw")
    assert flag == "Ok"
    c.uid = ticket
    return c


WS = dict(name="", new_name="", root="", mapping="", desc="", lock=0, max_number=500, offset=0, descending=False)
SHELVE = dict(rgx="", pending_list=[])

FILES = {"//demo/a.txt": b"alpha\n", "//demo/d/b.bin": bytes(range(256)) * 100, "//demo/d/c.txt": b""}


def upload(conn, data, check=b"\0"):
    conn.send_file(data)
    conn.send_raw(check)


def test_a_whole_cycle(demo):
    c = logged_in(demo)
    assert Client(demo.address).reply("status", workspace="one", path_list=["//demo/..."], rgx="") == \
        ("Error", "please log in first")
    flag, item = c.reply("workspace_query", **{**WS, "name": "one"})
    assert flag == "Ok" and (item["root"], item["mapping"]) == ("/w/one", MAPPING)

    # add, then submit the pending change; the server has none of the contents yet
    flag, added = c.reply("add", workspace="one", pending=-1, arc_file_list=list(FILES), rgx="")
    assert flag == "Ok" and added["arc_file_list"] == list(FILES)
    conn = c.call("submit", workspace="one", path_list=[], desc="first", rgx="", pending=added["pending"])
    assert recv(conn) == ("Recv", [{"id": i + 1, "file": a} for i, a in enumerate(FILES)])
    ids = [content_id(d) for d in FILES.values()]
    send(conn, ids)
    assert recv(conn)[0] == "Ok"
    assert recv(conn) == ("Recv", [False, False, False])
    for i, data in enumerate(FILES.values()):
        send(conn, {"id": i + 1, "hash": ids[i], "modified": 1000 + i})
        upload(conn, data)
    flag, header = recv(conn)
    assert flag == "Recv" and header["path_list"] == list(FILES)
    conn.close()

    # sync into the second workspace; the client keeps its own copy of b.bin
    conn = c.call("sync", change_list=[], force=False, workspace="two", path_list=["//demo/..."], rgx="")
    flag, listed = recv(conn)
    listed = decode_sync_list(listed)
    assert [(e[1], e[2], e[3], e[4], e[5]) for e in listed] == [
        (a, "/w/two" + a[6:], 1, None, content_id(d)) for a, d in FILES.items()]
    send(conn, [False, True, False])
    got = []
    for entry, marked in zip(listed, [False, True, False]):
        assert recv(conn) == ("Recv", entry[0])
        if not marked:
            got.append(conn.recv_file())
    assert got == [FILES["//demo/a.txt"], FILES["//demo/d/c.txt"]]
    send(conn, "5000")
    send(conn, "5001")
    conn.close()

    # the copy that was kept is still due; status shows the times each workspace reported
    conn = c.call("sync", change_list=[header["change"]], force=False, workspace="two", path_list=[], rgx="")
    assert [e[1] for e in decode_sync_list(recv(conn)[1])] == ["//demo/d/b.bin"]
    send(conn, [True])
    assert recv(conn) == ("Recv", 1)
    conn.close()
    conn = c.call("status", workspace="two", path_list=["//demo/a.txt", "/w/two/d/", "//demo/nothing"], rgx="")
    assert recv(conn) == ("Warning", "//demo/nothing -- no such file")
    flag, items = recv(conn)
    conn.close()
    assert [(i["arc_file"], i["client_file"], i["version"], i.get("mod_time"), i["size"]) for i in items] == [
        ("//demo/a.txt", "/w/two/a.txt", 1, 5000, 6), ("//demo/d/b.bin", "/w/two/d/b.bin", 1, None, 25600),
        ("//demo/d/c.txt", "/w/two/d/c.txt", 1, 5001, 0)]

    # edit a file by its local path, shelve it unchanged beside a new file, get both elsewhere
    flag, edited = c.reply("edit", workspace="one", pending=-1, path_list=["/w/one/a.txt"], rgx="")
    assert flag == "Recv" and edited["arc_file_list"] == ["//demo/a.txt"]
    pending = edited["pending"]
    conn = c.call("shelve_add", workspace="one", arc_list=["//demo/a.txt", "//demo/new.txt"], pending=pending, **SHELVE)
    assert recv(conn) == ("Recv", ["//demo/a.txt", "//demo/new.txt"])
    send(conn, [content_id(b"alpha\n"), content_id(b"new\n")])
    assert recv(conn)[0] == "Ok"
    assert recv(conn) == ("Recv", [True, False])
    send(conn, {"index": 1, "path": "//demo/new.txt"})
    upload(conn, b"new\n")
    assert recv(conn)[0] == "Recv"
    conn.close()
    conn = c.call("shelve_get", workspace="two", arc_list=["//demo/...", "//demo/gone.txt"], pending=pending, **SHELVE)
    assert recv(conn) == ("Recv", ["//demo/a.txt", "//demo/new.txt", None])
    for k, data in enumerate([b"alpha\n", b"new\n"]):
        assert recv(conn)[1]["index"] == k
        assert conn.recv_file() == data
    conn.close()
    assert c.reply("shelve_get", workspace="two", arc_list=[], pending=pending + 1, **SHELVE) == \
        ("Error", f"pending {pending + 1} has no shelved files")


@pytest.mark.parametrize("check, wrong, reply", [
    (b"\0", False, None),
    (b"\0", True, ("Error", "//demo/a.txt -- content does not match its content id")),
    (b"\1", False, "closed"),  # the client found its file changed and gives up
])
def test_an_upload_the_server_cannot_keep(demo, check, wrong, reply):
    c = logged_in(demo)
    pending = c.reply("add", workspace="one", pending=-1, arc_file_list=["//demo/a.txt"], rgx="")[1]["pending"]
    conn = c.call("submit", workspace="one", path_list=["/w/one/a.txt"], desc="", rgx="", pending=-1)
    recv(conn)
    send(conn, [content_id(b"alpha\n")])
    recv(conn), recv(conn)
    send(conn, {"id": 1, "hash": content_id(b"alpha\n"), "modified": 1})
    upload(conn, b"omega\n" if wrong else b"alpha\n", check)
    if reply == "closed":
        with pytest.raises(PeerEOF):
            conn.recv_msg()
    elif reply:
        assert recv(conn) == reply
    else:
        assert recv(conn)[0] == "Recv"
    conn.close()
    # Only a kept upload commits the file; otherwise it stays opened in its pending change.
    (item,) = c.reply("status", workspace="one", path_list=["//demo/a.txt"], rgx="")[1]
    assert ("version" in item, item.get("self_edit_pending")) == ((True, None) if reply is None else (False, pending))


def submit(c, ws, arcs, stored, contents, pending=-1):
    """A submit of the opened files `arcs` whose contents the server has (`stored`) or
    gets uploaded; returns the final reply."""
    conn = c.call("submit", workspace=ws, path_list=[], desc="", rgx="", pending=pending)
    assert recv(conn) == ("Recv", [{"id": i + 1, "file": a} for i, a in enumerate(arcs)])
    ids = [content_id(d) for d in contents]
    send(conn, ids)
    assert recv(conn)[0] == "Ok"
    assert recv(conn) == ("Recv", stored)
    for i, data in enumerate(contents):
        send(conn, {"id": i + 1, "hash": ids[i], "modified": 7})
        if not stored[i]:
            upload(conn, data)
    reply = recv(conn)
    conn.close()
    return reply


def test_deletions_reach_other_workspaces_as_removals(demo):
    c = logged_in(demo)
    c.reply("add", workspace="one", pending=-1, arc_file_list=["//demo/a.txt", "//demo/b.txt"], rgx="")
    assert submit(c, "one", ["//demo/a.txt", "//demo/b.txt"], [False, False], [b"a\n", b"b\n"])[0] == "Recv"
    conn = c.call("sync", change_list=[], force=False, workspace="two", path_list=["//demo/..."], rgx="")
    recv(conn)
    send(conn, [False, False])
    for k in (1, 2):
        assert recv(conn) == ("Recv", k)
        conn.recv_file()
    send(conn, "100")
    send(conn, "200")
    conn.close()

    # one deletes b.txt: the server names the local copy with the time it recorded
    flag, deleted = c.reply("delete", workspace="one", pending=-1, path_list=["/w/one/b.txt"], rgx="")
    assert (flag, deleted["delete_item_list"]) == ("Recv", [
        {"arc_file": "//demo/b.txt", "client_file": "/w/one/b.txt", "mod_time": 7}])
    # nothing to upload for a deletion: the accepted list is empty
    flag, header = submit(c, "one", [], [], [])
    assert (flag, header["path_list"]) == ("Recv", ["//demo/b.txt"])

    # two's copy of b.txt is listed without content (a removal), a.txt not at all
    conn = c.call("sync", change_list=[], force=False, workspace="two", path_list=["//demo/..."], rgx="")
    (entry,) = decode_sync_list(recv(conn)[1])
    assert entry == (1, "//demo/b.txt", "/w/two/b.txt", 2, 200, None)
    send(conn, [False])
    assert recv(conn) == ("Recv", 1)
    conn.close()  # no content follows and no time is reported
    # forced, the live file comes again though two holds it
    conn = c.call("sync", change_list=[], force=True, workspace="two", path_list=["//demo/..."], rgx="")
    assert [e[1] for e in decode_sync_list(recv(conn)[1])] == ["//demo/a.txt"]
    assert recv(conn) == ("Recv", 1)
    assert conn.recv_file() == b"a\n"
    send(conn, "300")
    conn.close()
    (item,) = c.reply("status", workspace="two", path_list=["//demo/a.txt"], rgx="")[1]
    assert item["mod_time"] == 300


def test_stored_contents_and_locks_in_the_hash_step(demo):
    c = logged_in(demo)
    c.reply("add", workspace="one", pending=-1, arc_file_list=["//demo/a.txt"], rgx="")
    submit(c, "one", ["//demo/a.txt"], [False], [b"same\n"])
    # a file with content the server already stores is not uploaded
    c.reply("add", workspace="one", pending=-1, arc_file_list=["//demo/copy.txt"], rgx="")
    flag, header = submit(c, "one", ["//demo/copy.txt"], [True], [b"same\n"])
    assert (flag, header["path_list"]) == ("Recv", ["//demo/copy.txt"])

    # two locks a.txt; one's submit of it is refused in the hash step, naming the holder
    assert c.reply("lock", workspace="two", path_list=["//demo/a.txt"], pending_list=[], rgx="")[0] == "Ok"
    c.reply("edit", workspace="one", pending=-1, path_list=["//demo/a.txt", "//demo/copy.txt"], rgx="")
    conn = c.call("submit", workspace="one", path_list=[], desc="", rgx="", pending=-1)
    recv(conn)
    send(conn, [content_id(b"new\n"), content_id(b"same\n")])
    assert recv(conn) == ("Error", ["//demo/a.txt -- locked by alice in workspace two", None])
    conn.close()


@pytest.mark.parametrize("command, fields, reply", [
    ("change_new", dict(workspace="one", change_list=[], desc="d", status=0, query_user="", query_workspace="",
                        query_host="", max_number=500, offset=0, descending=False), ("Ok", 1)),
    ("revert", dict(workspace="one", path_list=["//demo/x"], pending_list=[], rgx=""),
     ("Warning", "//demo/x -- not opened in this workspace")),
    ("erase", dict(arc_path_list=["//demo/x"], rgx=""),
     ("Recv", {"process_erasing_path_list": [], "unable_to_deleted_file_list": ["//demo/x"]})),
    ("ls", dict(workspace="one", path_list=["//demo/"], ls_dir=False, recur=False, indel=False, rgx="("),
     ("Error", "rgx ( -- missing ), unterminated subpattern at position 0")),
])
def test_first_replies(demo, command, fields, reply):
    # change_new's number is decimal text, not JSON; revert's refusal comes after its warning
    assert logged_in(demo).reply(command, **fields) == reply


def test_a_request_it_cannot_read_is_answered_and_recorded():
    server = DemoServer(ROOTS).start()
    c = logged_in(server)
    assert c.reply("status", workspace="one", rgx="") == (
        "Error", "the demo server cannot serve this request: KeyError 'path_list'")
    with pytest.raises(AssertionError, match="KeyError: 'path_list'"):
        server.wait()
    assert [e.result for e in server.exchanges] == ["login", "status"]
