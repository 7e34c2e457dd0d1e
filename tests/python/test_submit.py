"""submit against the scripted peer, with real files in a workspace folder."""

import json
import os
import stat

import pytest

from peer import CODES, File, Msg, Raw, Request, content_id, reply, workspace_reply
from peer.wire import HEADER, HEADER_SIZE
from values import host_name, mtime_ms, typed

SUBMIT = CODES["submit"]
MAPPING = "//proj/... --> /...\n-//proj/private/...\n"
HASH_LOCK = "hash lock issue, you can try later or contact user locking files."


def writable(path):
    return bool(os.stat(path).st_mode & stat.S_IWUSR)


@pytest.fixture
def ws(tmp_path):
    """The workspace root; files are written under it by their server path."""

    class Workspace:
        root = str(tmp_path / "ws")

        def local(self, arc):
            return self.root + "/" + arc[len("//proj/"):]

        def write(self, arc, data):
            path = self.local(arc)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            return path

    os.makedirs(Workspace.root)
    return Workspace()


def submit_server(accepted, stored, header=None, first=(), on_frame=None, recv_buffer=None):
    """The submit exchange: `first` envelopes, the accepted (id, path) list, the
    hash step answered with `stored`, one IdHash per file (with its stream and
    answer byte where the content is lacking), then `header` as the final reply."""

    def serve(conn):
        if recv_buffer:
            conn.set_recv_buffer(recv_buffer)
        conn.recv_request(SUBMIT)
        for flag, detail in first:
            conn.send_msg(flag, detail)
        conn.send_msg("Recv", [{"id": i, "file": f} for i, f in accepted])
        conn.recv_send()
        conn.send_msg("Ok", "")
        conn.send_msg("Recv", stored)
        for k in range(min(len(accepted), len(stored))):
            conn.recv_send()
            if not stored[k]:
                conn.recv_file(on_frame=on_frame)
                if conn.recv_raw() != b"\x00":
                    return
        conn.send_msg("Recv", header if header is not None else {"change": 1, "op": "submit", "path_list": []})

    return serve


def test_the_whole_exchange(rir_module, peer, ws, log_lines):
    a = ws.write("//proj/src/a.txt", b"alpha content\n" * 1000)
    b = ws.write("//proj/b.bin", bytes(range(256)) * 40)
    os.chmod(b, 0o444)
    header = {"change": 42, "op": "submit", "path_list": ["//proj/src/a.txt", "//proj/b.bin"]}
    p = peer(workspace_reply(ws.root, MAPPING, name="main"),
             submit_server([(7, "//proj/src/a.txt"), (9, "//proj/b.bin")], [False, True], header,
                           first=[("Info", ["//proj/x", "//proj/y"]), ("Warning", "careful"), ("Ok", "ignored"),
                                  ("Debug", "ignored too")]))
    yx = rir_module.YX(p.address, "bob", "main", "")
    result = yx.submit(["//proj/src/", "b.bin"], "my change", "rx", 5)
    assert typed(result) == typed({"change": 42, "file_list": ["//proj/src/a.txt", "//proj/b.bin"]})

    _, ex = p.wait()
    assert ex.request.text == (
        '{"user":"bob","host":"%s","uid":"","workspace":"main","path_list":["//proj/src/","b.bin"],'
        '"desc":"my change","rgx":"rx","pending":5}' % host_name())
    a_data, b_data = open(a, "rb").read(), open(b, "rb").read()
    kinds = [type(e) for e in ex.events]
    assert kinds == [Request, Msg, Msg, File, Raw, Msg]
    ids, id_a, _, _, id_b = ex.events[1:]
    assert ids.detail == json.dumps([content_id(a_data), content_id(b_data)], separators=(",", ":"))
    assert id_a.detail == '{"id":7,"hash":"%s","modified":%d}' % (content_id(a_data), mtime_ms(a))
    assert id_b.detail == '{"id":9,"hash":"%s","modified":%d}' % (content_id(b_data), mtime_ms(b))
    assert ex.files == [a_data] and ex.raws == [b"\x00"]
    # Uploaded or already stored, both end read-only.
    assert not writable(a) and not writable(b)
    assert log_lines.records() == [
        ("INFO", "//proj/x -- lock file."), ("INFO", "//proj/y -- lock file."), ("WARN", "careful"),
        ("INFO", f"calculating file hash --> {a}"), ("INFO", f"calculating file hash --> {b}"),
        ("INFO", f"sending file: {a}"),
    ]


def test_signature(rir_module):
    fn = rir_module.YX.submit
    assert fn.__text_signature__ == "(self, path_list, desc, rgx, pending, /)"
    assert fn.__doc__ == "submit path or pending"


def test_a_server_that_accepts_nothing(rir_module, peer, ws):
    p = peer(workspace_reply(ws.root, MAPPING),
             submit_server([], [], {"change": 3, "op": "", "path_list": []}))
    assert rir_module.YX(p.address, "bob", "ws", "").submit() == {"change": 3, "file_list": []}
    _, ex = p.wait()
    assert ex.request.record["path_list"] == [] and ex.request.record["desc"] == ""
    assert ex.request.record["pending"] == -1
    assert ex.details == ["[]"]


def test_many_files_keep_their_order(rir_module, peer, ws):
    """Hashed ahead on several threads, the files still go out in the server's order."""
    names = [f"//proj/many/f{i:03}.txt" for i in range(60)]
    datas = [(f"file {i}\n" * (i * 37 + 1)).encode() for i in range(60)]
    for name, data in zip(names, datas):
        ws.write(name, data)
    stored = [i % 3 == 0 for i in range(60)]
    p = peer(workspace_reply(ws.root, MAPPING), submit_server(list(enumerate(names)), stored))
    rir_module.YX(p.address, "bob", "ws", "").submit(["//proj/many/"])
    _, ex = p.wait()
    assert json.loads(ex.details[0]) == [content_id(d) for d in datas]
    assert [json.loads(d)["id"] for d in ex.details[1:]] == list(range(60))
    assert ex.files == [d for d, s in zip(datas, stored) if not s]


def test_lock_lines_and_the_hash_lock_list(rir_module, peer, ws, log_lines):
    ws.write("//proj/a", b"a")

    def serve(conn):
        conn.recv_request(SUBMIT)
        conn.send_msg("Info", ["//proj/a"])
        conn.send_msg("Recv", [{"id": 1, "file": "//proj/a"}])
        conn.recv_send()
        conn.send_msg("Error", '["//proj/a is locked by eve", null, "//proj/b too"]')

    p = peer(workspace_reply(ws.root, MAPPING), serve)
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "ws", "").submit()
    assert e.value.args == (HASH_LOCK,)
    p.wait()
    assert log_lines.records() == [
        ("INFO", "//proj/a -- lock file."), ("INFO", f"calculating file hash --> {ws.local('//proj/a')}"),
        ("ERROR", "//proj/a is locked by eve"), ("ERROR", "//proj/b too")]
    assert writable(ws.local("//proj/a"))


@pytest.mark.parametrize("replies, text", [
    ([("Warning", "x")], "unknown hash lock recv flag."),
    ([("Recv", "[true]")], "unknown hash lock recv flag."),
    ([("Ok", ""), ("Error", "[]")], "failed to receive if hash exists from server."),
    ([("Ok", ""), ("Recv", "[1]")], None),  # the JSON reader's description
    ([("Error", '["a", 1]')], None),
])
def test_hash_step_replies_that_end_the_command(rir_module, peer, ws, replies, text):
    ws.write("//proj/a", b"a")

    def serve(conn):
        conn.recv_request(SUBMIT)
        conn.send_msg("Recv", [{"id": 1, "file": "//proj/a"}])
        conn.recv_send()
        for flag, detail in replies:
            conn.send_msg(flag, detail)

    p = peer(workspace_reply(ws.root, MAPPING), serve)
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "ws", "").submit()
    p.wait()
    if text is not None:
        assert e.value.args == (text,)
    else:
        assert "line 1" in e.value.args[0] and e.value.args[0] != HASH_LOCK


# The first file that fails, whatever its failure: a missing file before an
# unmapped one wins.
@pytest.mark.parametrize("arcs, text", [
    (["//other/a.txt"], "//other/a.txt -- not mapping in workspace main"),
    (["//proj/private/k"], "//proj/private/k -- disable path in workspace main"),
    (["//proj/missing.txt"], "{root}/missing.txt -- file doesn't exist"),
    (["//proj/missing.txt", "//other/a.txt"], "{root}/missing.txt -- file doesn't exist"),
])
def test_accepted_files_that_do_not_resolve(rir_module, peer, ws, arcs, text):
    ws.write("//proj/ok.txt", b"fine")

    def serve(conn):
        conn.recv_request(SUBMIT)
        conn.send_msg("Recv", [{"id": 1, "file": "//proj/ok.txt"}] +
                      [{"id": 2 + i, "file": arc} for i, arc in enumerate(arcs)])
        conn.expect_eof()

    p = peer(workspace_reply(ws.root, MAPPING), serve)
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "main", "").submit()
    assert e.value.args == (text.format(root=ws.root),)
    p.wait()
    assert writable(ws.local("//proj/ok.txt"))


def test_a_file_changed_while_its_stream_arrives(rir_module, peer, ws):
    # More than the socket buffers hold, so the client is still sending when the peer acts.
    big = ws.write("//proj/big.bin", os.urandom(16 << 20))

    def change(n, payload):
        if n == 0:
            with open(big, "r+b") as f:
                f.write(b"changed")

    p = peer(workspace_reply(ws.root, MAPPING),
             submit_server([(1, "//proj/big.bin")], [False], on_frame=change, recv_buffer=1 << 16))
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "ws", "").submit()
    assert e.value.args == ("local file is changed during submit.",)
    _, ex = p.wait()
    assert ex.raws == [b"\x01"]
    assert writable(big)


def test_a_server_that_closes_mid_stream(rir_module, peer, ws):
    ws.write("//proj/big.bin", os.urandom(16 << 20))

    def serve(conn):
        conn.set_recv_buffer(1 << 16)
        conn.recv_request(SUBMIT)
        conn.send_msg("Recv", [{"id": 1, "file": "//proj/big.bin"}])
        conn.recv_send()
        conn.send_msg("Ok", "")
        conn.send_msg("Recv", [False])
        conn.recv_send()
        _, _, size = HEADER.unpack(conn.recv_exact(HEADER_SIZE))
        conn.recv_exact(size)
        conn.abort()

    p = peer(workspace_reply(ws.root, MAPPING), serve)
    threads = len(os.listdir("/proc/self/task"))
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "ws", "").submit()
    assert e.value.args[0].startswith("failed to send file, err: ")
    # The streams prepared ahead are given up and their thread has ended.
    assert len(os.listdir("/proc/self/task")) == threads
    p.wait()


@pytest.mark.parametrize("detail, raised, logged", [
    ('["first error", "second error"]', "got errors", ["first error", "second error"]),
    (' \n [ "only one" ]\t\r\n', "got errors", ["only one"]),
    ("[]", "got errors", []),
    ('["a \\"quoted\\" word"]', '["a \\"quoted\\" word"]', []),
    ('["text", 5]', '["text", 5]', []),
    ('["text"] and more', '["text"] and more', []),
    ("a plain sentence", "a plain sentence", []),
])
def test_error_lists_are_logged_and_answered_with_got_errors(rir_module, peer, ws, log_lines, detail, raised, logged):
    p = peer(workspace_reply(ws.root, MAPPING), reply(SUBMIT, ("Error", detail)))
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "ws", "").submit()
    assert type(e.value) is Exception and e.value.args == (raised,)
    p.wait()
    assert log_lines.messages("ERROR") == logged


def test_prelude_failure_ends_submit_before_its_own_connection(rir_module, peer):
    p = peer(reply(CODES["workspace_query"], ("Error", "no such ws")))
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "ws", "").submit(["//proj/a"])
    assert e.value.args == ("no such ws",)
    p.wait()
