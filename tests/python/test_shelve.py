"""shelve_add, shelve_query and shelve_delete against the scripted peer, with real files."""

import json
import os
import stat

import pytest

from peer import CODES, File, Msg, Raw, Request, content_id, reply, workspace_reply
from values import host_name, typed

ADD, QUERY, DELETE = CODES["shelve_add"], CODES["shelve_query"], CODES["shelve_delete"]
MAPPING = "//proj/... --> /...\n-//proj/private/... --> /private/...\n//lib/... --> /vendor/lib/...\n"


@pytest.mark.parametrize("method, params, doc", [
    ("shelve_add", "pending, path_list, rgx", "add shelved files"),
    ("shelve_query", "pending_list, rgx", "query shelved files"),
    ("shelve_delete", "pending, path_list, rgx", "delete shelved files"),
])
def test_signatures(rir_module, method, params, doc):
    fn = getattr(rir_module.YX, method)
    assert fn.__text_signature__ == f"(self, {params}, /)" and fn.__doc__ == doc


@pytest.fixture
def ws(tmp_path):
    root = str(tmp_path / "ws")
    os.makedirs(root)

    class Workspace:
        def __init__(self):
            self.root = root

        def write(self, rel, data=b"x"):
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            return path

    return Workspace()


def test_path_resolution(rir_module, peer, ws, log_lines):
    """Shelve delete sends the resolved server paths as they are (no folder walk)."""
    r = ws.root
    entries = [
        "//proj/a.txt",                # a server path
        f"{r}/b.txt",                  # a local path
        f"  {r}\\c.txt\t",             # normalised first
        "//proj/dir/",                 # a folder stays a folder
        f"{r}/a.txt",                  # the file named first by its server path
        "//proj/a.txt",                # and again
        "//nowhere/x",                 # not mapped
        "//proj/private/key",          # excluded
        f"{r}/private/key",            # excluded on the local side too
        "/elsewhere/y",                # not mapped
        f"{r}/vendor/lib/z.h",         # another rule
    ]
    p = peer(workspace_reply(r, MAPPING), reply(DELETE, ("Recv", ["//proj/a.txt"])))
    assert rir_module.YX(p.address, "bob", "ws", "").shelve_delete(12, entries, "rx") == ["//proj/a.txt"]
    _, ex = p.wait()
    assert ex.request.record == {
        "user": "bob", "host": host_name(), "uid": "", "workspace": "ws",
        "arc_list": ["//proj/a.txt", "//proj/b.txt", "//proj/c.txt", "//proj/dir/", "//lib/z.h"],
        "rgx": "rx", "pending": 12, "pending_list": []}
    assert log_lines.records() == [
        ("WARN", "//nowhere/x -- is not mapped in workspace"),
        ("WARN", "//proj/private/key -- is disabled in workspace"),
        ("WARN", f"{r}/private/key -- is disabled in workspace"),
        ("WARN", "/elsewhere/y -- is not mapped in workspace"),
    ]


def test_shelve_delete_needs_a_pending_and_sends_even_an_empty_list(rir_module, peer, ws):
    yx = rir_module.YX("127.0.0.1:1", "bob", "ws", "")
    with pytest.raises(Exception) as e:
        yx.shelve_delete()
    assert e.value.args == ("please offer valid pending to query",)

    p = peer(workspace_reply(ws.root, MAPPING), reply(DELETE, ("Recv", [])))
    yx.port = p.address
    assert yx.shelve_delete(3, ["//nowhere/x"]) == []
    assert p.wait()[1].request.record["arc_list"] == []


@pytest.mark.parametrize("flag, detail, text", [
    ("Error", "not yours", "not yours"),
    ("Ok", "[]", "[]"),
    ("Recv", '["a", 1]', None),
])
def test_shelve_delete_reply_that_fails(rir_module, peer, ws, flag, detail, text):
    p = peer(workspace_reply(ws.root, MAPPING), reply(DELETE, (flag, detail)))
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "ws", "").shelve_delete(3, ["//proj/a"])
    p.wait()
    if text is not None:
        assert e.value.args == (text,)
    else:
        assert "line 1" in e.value.args[0]


def test_shelve_query(rir_module, peer):
    p = peer(reply(QUERY, ("Recv", [["//proj/a", "//proj/b"]])), reply(QUERY, ("Recv", [[], ["//x"], ["//y"]])))
    yx = rir_module.YX(p.address, "bob", "ws", "")
    # Paired as far as both lists go.
    assert typed(yx.shelve_query([5, 7], "r")) == typed([{"pending": 5, "shelved_files": ["//proj/a", "//proj/b"]}])
    assert yx.shelve_query([1, 2]) == [{"pending": 1, "shelved_files": []}, {"pending": 2, "shelved_files": ["//x"]}]
    first, _ = p.wait()
    assert first.request.text == (
        '{"user":"bob","host":"%s","uid":"","workspace":"ws","arc_list":[],"rgx":"r","pending":-1,'
        '"pending_list":[5,7]}' % host_name())


def test_shelve_query_failure(rir_module, peer):
    p = peer(reply(QUERY, ("Error", "no shelf")))
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "ws", "").shelve_query([1])
    assert e.value.args == ("no shelf",)
    p.wait()


def shelve_server(accepted, stored, final, first=(), on_frame=None, recv_buffer=None):
    """The shelve-add exchange: `first` envelopes, the accepted paths, the hash step
    answered with `stored`, then IndexPath, stream and answer byte for every file
    the client uploads (it chooses which), and `final`."""

    def serve(conn):
        if recv_buffer:
            conn.set_recv_buffer(recv_buffer)
        conn.recv_request(ADD)
        for flag, detail in first:
            conn.send_msg(flag, detail)
        conn.send_msg("Recv", accepted)
        ids = json.loads(conn.recv_send())
        conn.send_msg("Ok", "")
        conn.send_msg("Recv", stored)
        for k, (cid, flag) in enumerate(zip(ids, stored)):
            if cid is not None and flag is False:
                assert json.loads(conn.recv_send()) == {"index": k, "path": accepted[k]}
                conn.recv_file(on_frame=on_frame)
                if conn.recv_raw() != b"\x00":
                    return
        conn.send_msg("Recv", final)

    return serve


def test_shelve_add_exchange(rir_module, peer, ws, log_lines):
    r = ws.root
    a = ws.write("src/a.txt", b"aaa" * 5000)
    b = ws.write("src/b.txt", b"bbb")
    c = ws.write("src/sub/c.txt", b"c" * 9000)
    k = ws.write("src/keep.txt", b"k")
    d = ws.write("d.txt", b"ddd")
    os.chmod(d, 0o444)
    hidden = ws.write("private/secret", b"s")
    accepted = ["//proj/src/a.txt", "//proj/src/b.txt", "//proj/src/sub/c.txt", "//proj/gone.txt",
                "//nowhere/x", "//proj/d.txt", "//proj/src/keep.txt"]
    stored = [False, True, False, False, False, None, False]
    final = ["//proj/src/a.txt", "//proj/src/sub/c.txt"]
    p = peer(workspace_reply(r, MAPPING),
             shelve_server(accepted, stored, final, first=[("Warning", ["//proj/locked", "//proj/other"])]))
    yx = rir_module.YX(p.address, "bob", "ws", "")
    got = yx.shelve_add(8, ["//proj/src/", f"{r}/src/a.txt", "//proj/d.txt", f"{r}/private/", hidden], "rx")
    assert got == final

    _, ex = p.wait()
    record = ex.request.record
    assert record["pending"] == 8 and record["pending_list"] == [] and record["rgx"] == "rx"
    # The folder's files (in walk order), each once; the excluded folder adds nothing.
    assert sorted(record["arc_list"][:4]) == ["//proj/src/a.txt", "//proj/src/b.txt", "//proj/src/keep.txt",
                                              "//proj/src/sub/c.txt"]
    assert record["arc_list"][4:] == ["//proj/d.txt"]
    data = {f: open(f, "rb").read() for f in (a, b, c, d)}
    ids = json.loads(ex.details[0])
    assert ids == [content_id(data[a]), content_id(data[b]), content_id(data[c]), None, None,
                   content_id(data[d]), content_id(b"k")]
    # A gap in the indexes: b is held, so c goes out as index 2.
    assert [json.loads(m) for m in ex.details[1:]] == [
        {"index": 0, "path": "//proj/src/a.txt"}, {"index": 2, "path": "//proj/src/sub/c.txt"},
        {"index": 6, "path": "//proj/src/keep.txt"}]
    assert ex.files == [data[a], data[c], b"k"] and ex.raws == [b"\x00"] * 3
    assert [type(e) for e in ex.events] == [Request, Msg] + [Msg, File, Raw] * 3
    # Shelved files keep their attributes.
    assert os.stat(a).st_mode & stat.S_IWUSR and not os.stat(d).st_mode & stat.S_IWUSR
    assert log_lines.records() == [
        ("WARN", f"{r}/private/ -- is disabled in workspace"), ("WARN", f"{hidden} -- is disabled in workspace"),
        ("WARN", "//proj/locked -- no permission"), ("WARN", "//proj/other -- no permission"),
        ("INFO", f"calculating file hash --> {a}"), ("INFO", f"calculating file hash --> {b}"),
        ("INFO", f"calculating file hash --> {c}"), ("WARN", f"{r}/gone.txt doesn't exist, ignore"),
        ("INFO", f"calculating file hash --> {d}"), ("INFO", f"calculating file hash --> {k}"),
        ("INFO", f"sending file: {a}"), ("INFO", f"sending file: {c}"), ("INFO", f"sending file: {k}"),
    ]


def test_shelve_add_with_nothing_to_shelve_makes_only_the_prelude_connection(rir_module, peer, ws):
    p = peer(workspace_reply(ws.root, MAPPING), workspace_reply(ws.root, MAPPING))
    yx = rir_module.YX(p.address, "bob", "ws", "")
    for paths in ([], ["//nowhere/a", "//proj/private/x"]):
        with pytest.raises(Exception) as e:
            yx.shelve_add(1, paths)
        assert e.value.args == ("no files to be shelved",)
    assert len(p.wait()) == 2


@pytest.mark.parametrize("replies, text", [
    ([("Warning", "not a list")], None),
    ([("Ok", "done")], "done"),
    ([("Error", "refused")], "refused"),
])
def test_shelve_add_first_replies_that_fail(rir_module, peer, ws, replies, text):
    ws.write("a.txt")
    p = peer(workspace_reply(ws.root, MAPPING), reply(ADD, *replies))
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "ws", "").shelve_add(1, ["//proj/a.txt"])
    p.wait()
    if text is not None:
        assert e.value.args == (text,)
    else:
        assert "line 1" in e.value.args[0]


def test_shelve_add_hash_lock(rir_module, peer, ws, log_lines):
    ws.write("a.txt")

    def serve(conn):
        conn.recv_request(ADD)
        conn.send_msg("Recv", ["//proj/a.txt"])
        conn.recv_send()
        conn.send_msg("Error", '[null, "//proj/a.txt is locked"]')

    p = peer(workspace_reply(ws.root, MAPPING), serve)
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "ws", "").shelve_add(1, ["//proj/a.txt"])
    assert e.value.args == ("hash lock issue, you can try later or contact the user locking files.",)
    p.wait()
    assert log_lines.messages("ERROR") == ["//proj/a.txt is locked"]


def test_shelve_add_of_a_file_changed_while_its_stream_arrives(rir_module, peer, ws):
    big = ws.write("big.bin", os.urandom(16 << 20))

    def change(n, payload):
        if n == 0:
            with open(big, "ab") as f:
                f.write(b"more")

    p = peer(workspace_reply(ws.root, MAPPING),
             shelve_server(["//proj/big.bin"], [False], [], on_frame=change, recv_buffer=1 << 16))
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "ws", "").shelve_add(1, ["//proj/big.bin"])
    assert e.value.args == ("local file is changed during shelving.",)
    _, ex = p.wait()
    assert ex.raws == [b"\x01"]
