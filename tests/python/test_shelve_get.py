"""shelve_get against the peer, on real files in a temporary workspace."""

import os
import socket
import stat
import time

import pytest
import zstandard

from peer import CODES, MARK_FILE, reply, workspace_reply
from peer.wire import iter_frames
from values import client, raises_text, threads

MAPPING = "//proj/... --> /...\n-//proj/private/..."


@pytest.fixture
def ws(tmp_path):
    root = tmp_path / "ws"
    root.mkdir()
    return root


def test_signature(rir_module):
    fn = rir_module.YX.shelve_get
    assert fn.__text_signature__ == "(self, pending, path_list, rgx, shelve_override, /)"
    assert fn.__doc__ == "get shelved files"


def serve_get(listed, contents, index=None, skip_content=()):
    """The shelve-get exchange: the list, then for each listed path its IndexPath
    (position counting the nulls, or `index(k)`) and its content, except the
    positions in `skip_content`, whose content the client never asks for."""

    def serve(conn):
        _, record, _ = conn.recv_request(CODES["shelve_get"])
        conn.send_msg("Recv", listed)
        for k, arc in enumerate(listed):
            if arc is None:
                continue
            conn.send_msg("Recv", {"index": k if index is None else index(k), "path": "//announced/anything"})
            if k in skip_content:
                return record
            conn.send_file(contents[arc])
        return record

    return serve


def test_shelve_get_places_the_listed_files(rir_module, peer, ws, log_lines):
    listed = [None, "//proj/a.txt", None, "//proj/new/deep/b.txt"]
    contents = {"//proj/a.txt": b"A", "//proj/new/deep/b.txt": os.urandom(30_000)}
    srv = peer(workspace_reply(str(ws), MAPPING, name="ws"), serve_get(listed, contents))
    old_mask = os.umask(0o022)
    try:
        result = client(rir_module, srv).shelve_get(
            5, ["//proj/a.txt", str(ws / "a.txt"), str(ws / "d") + "/", "//proj/private/x", "/elsewhere"], "r.*")
    finally:
        os.umask(old_mask)
    assert result == [{"arc": "//proj/a.txt", "local": str(ws / "a.txt")},
                      {"arc": "//proj/new/deep/b.txt", "local": str(ws / "new/deep/b.txt")}]
    assert [list(d) for d in result] == [["arc", "local"]] * 2
    assert (ws / "a.txt").read_bytes() == b"A"
    assert (ws / "new/deep/b.txt").read_bytes() == contents["//proj/new/deep/b.txt"]
    assert stat.S_IMODE(os.stat(ws / "a.txt").st_mode) == 0o644  # writable, as a new file is
    _, get = srv.wait()
    # The same file named twice goes once; a folder goes unexpanded; shelve_override stays local.
    assert get.result == {"user": "bob", "host": socket.gethostname(), "uid": "", "workspace": "ws",
                          "arc_list": ["//proj/a.txt", "//proj/d/"], "rgx": "r.*", "pending": 5,
                          "pending_list": []}
    assert log_lines.messages("INFO") == [f"getting //proj/a.txt -- {ws / 'a.txt'}",
                                          f"getting //proj/new/deep/b.txt -- {ws / 'new/deep/b.txt'}"]
    assert sorted(os.listdir(ws)) == ["a.txt", "new"]


def test_shelve_get_of_an_empty_list(rir_module, peer, ws):
    srv = peer(workspace_reply(str(ws), MAPPING), reply(CODES["shelve_get"], ("Recv", [])))
    assert client(rir_module, srv).shelve_get(1) == []
    assert srv.wait()[1].request.record["arc_list"] == []


def test_shelve_get_needs_a_pending_change(rir_module, peer):
    srv = peer()
    assert raises_text(lambda: client(rir_module, srv).shelve_get(path_list=["//proj/a"])) == (
        "please offer valid pending to query",)
    assert srv.wait() == []


@pytest.mark.parametrize("first, announce, text", [
    (("Error", "no shelf"), None, "no shelf"),
    (("Recv", '["//proj/a.txt", 3]'), None, None),  # not a list of texts and nulls
    (("Recv", ["//proj/a.txt"]), ("Info", '{"index":0,"path":"//proj/a.txt"}'), "recv index path failed."),
    (("Recv", ["//proj/a.txt"]), ("Recv", '{"index":1,"path":"//proj/a.txt"}'), "recv file index does not match."),
    (("Recv", ["//proj/a.txt"]), ("Recv", '{"path":"//proj/a.txt"}'), None),
    (("Recv", ["//proj/private/a.txt"]), ("Recv", '{"index":0,"path":""}'),
     "//proj/private/a.txt -- failed to convert to local path"),
    (("Recv", ["//other/a.txt"]), ("Recv", '{"index":0,"path":""}'), "//other/a.txt -- failed to convert to local path"),
])
def test_shelve_get_refuses_replies_that_do_not_fit(rir_module, peer, ws, first, announce, text):
    envelopes = [first] + ([announce] if announce else [])
    srv = peer(workspace_reply(str(ws), MAPPING), reply(CODES["shelve_get"], *envelopes))
    (got,) = raises_text(lambda: client(rir_module, srv).shelve_get(1, ["//proj/"]))
    if text is None:
        assert got  # the JSON reader's description
    else:
        assert got == text
    srv.wait()
    assert os.listdir(ws) == []


def test_an_existing_file_is_refused_unless_overridden(rir_module, peer, ws):
    (ws / "b.txt").write_bytes(b"mine")
    listed = ["//proj/a.txt", "//proj/b.txt", "//proj/c.txt"]
    contents = {arc: arc.encode() for arc in listed}
    srv = peer(workspace_reply(str(ws), MAPPING), serve_get(listed, contents, skip_content={1}))
    before = threads()
    assert raises_text(lambda: client(rir_module, srv).shelve_get(1, ["//proj/"])) == (
        f"{ws / 'b.txt'} -- local file exists, use 'override' to override local files.",)
    # The file queued before is placed by the time the call returns; nothing runs on.
    assert threads() == before
    assert (ws / "a.txt").read_bytes() == b"//proj/a.txt"
    assert (ws / "b.txt").read_bytes() == b"mine"
    assert sorted(os.listdir(ws)) == ["a.txt", "b.txt"]
    srv.wait()

    (ws / "b.txt").chmod(0o444)
    srv = peer(workspace_reply(str(ws), MAPPING), serve_get(listed, contents))
    assert len(client(rir_module, srv).shelve_get(1, ["//proj/"], "", True)) == 3
    srv.wait()
    assert (ws / "b.txt").read_bytes() == b"//proj/b.txt"
    assert os.stat(ws / "b.txt").st_mode & stat.S_IWUSR


@pytest.mark.parametrize("length", [252, 253, 255])
def test_shelve_get_fetches_a_file_whose_name_leaves_no_room_for_the_suffix(rir_module, peer, ws, length):
    arc = "//proj/" + "n" * length
    srv = peer(workspace_reply(str(ws), MAPPING), serve_get([arc], {arc: b"content"}))
    assert client(rir_module, srv).shelve_get(1, [arc]) == [{"arc": arc, "local": str(ws / ("n" * length))}]
    srv.wait()
    assert (ws / ("n" * length)).read_bytes() == b"content"
    assert os.listdir(ws) == ["n" * length]


def test_a_file_created_at_the_target_during_the_transfer_is_kept(rir_module, peer, ws, log_lines):
    target, temp = ws / "a.txt", ws / "a.txt.yxt"

    def serve(conn):
        conn.recv_request(CODES["shelve_get"])
        conn.send_msg("Recv", ["//proj/a.txt"])
        conn.send_msg("Recv", {"index": 0, "path": "//proj/a.txt"})
        # The client has found the target free once its temporary file is there.
        deadline = time.monotonic() + 5
        while not temp.exists() and time.monotonic() < deadline:
            time.sleep(0.001)
        target.write_bytes(b"made meanwhile")
        conn.send_file(b"shelved")

    srv = peer(workspace_reply(str(ws), MAPPING), serve)
    assert client(rir_module, srv).shelve_get(1, ["//proj/"]) == [{"arc": "//proj/a.txt", "local": str(target)}]
    srv.wait()
    assert target.read_bytes() == b"shelved"
    assert (ws / "a.txt.local").read_bytes() == b"made meanwhile"
    assert log_lines.messages("WARN") == [f"{target} -- changed during sync, kept as {ws / 'a.txt.local'}"]


@pytest.mark.parametrize("taken", ["file", "dangling link"])
def test_shelve_get_writes_past_a_taken_temporary_name(rir_module, peer, ws, taken):
    yxt = ws / "a.txt.yxt"
    victim = ws.parent / "victim"
    if taken == "file":
        yxt.write_bytes(b"someone's")
    else:
        yxt.symlink_to(victim)
    srv = peer(workspace_reply(str(ws), MAPPING), serve_get(["//proj/a.txt"], {"//proj/a.txt": b"content"}))
    client(rir_module, srv).shelve_get(1, ["//proj/a.txt"])
    srv.wait()
    assert (ws / "a.txt").read_bytes() == b"content"
    assert not victim.exists()
    assert sorted(os.listdir(ws)) == ["a.txt", "a.txt.yxt"]
    if taken == "file":
        assert yxt.read_bytes() == b"someone's"


def test_a_failed_rename_keeps_the_old_copy_and_no_temporary_file(rir_module, peer, ws):
    (ws / "a.txt").mkdir()
    (ws / "a.txt" / "inside").write_bytes(b"kept")
    srv = peer(workspace_reply(str(ws), MAPPING), serve_get(["//proj/a.txt"], {"//proj/a.txt": b"new"}))
    assert raises_text(lambda: client(rir_module, srv).shelve_get(1, ["//proj/"], "", True)) == ("Is a directory",)
    srv.wait()
    assert (ws / "a.txt" / "inside").read_bytes() == b"kept"
    assert os.listdir(ws) == ["a.txt"]


def test_server_closing_mid_stream(rir_module, peer, ws):
    data = zstandard.ZstdCompressor(level=1).compress(os.urandom(40_000))

    def serve(conn):
        conn.recv_request(CODES["shelve_get"])
        conn.send_msg("Recv", ["//proj/a.txt", "//proj/b.txt"])
        conn.send_msg("Recv", {"index": 0, "path": "//proj/a.txt"})
        conn.send_file(b"first")
        conn.send_msg("Recv", {"index": 1, "path": "//proj/b.txt"})
        conn.send_bytes(b"".join(list(iter_frames(data, MARK_FILE))[:2]))

    srv = peer(workspace_reply(str(ws), MAPPING), serve)
    before = threads()
    assert raises_text(lambda: client(rir_module, srv).shelve_get(1, ["//proj/"])) == ("failed to fill whole buffer",)
    assert threads() == before
    assert (ws / "a.txt").read_bytes() == b"first"
    assert not (ws / "b.txt").exists()
    srv.wait()
