"""sync against the peer, on real files in a temporary workspace."""

import json
import os
import socket
import stat

import pytest
import zstandard

from peer import CODES, INNER_ABSENT, MARK_FILE, SyncFile, reply, sync_file_list_b64
from peer.wire import envelope, frame_stream, iter_frames
from values import WRITE_BITS, client, mtime_ms, raises_text, set_mtime_ms, threads


def has_content(f):
    return f.hash is not None and f.hash is not INNER_ABSENT


def serve_sync(files, contents=None, force=False, reports=True, before_file=None):
    """The server side of a whole sync: the list, the marks (unless forced), each
    file's number and, for the files the client takes, the content; then (with
    `reports`) the time reports of the files placed; with reports="early" a file
    with content goes only once the reports of the files before it are in.
    `before_file(k)` runs before the k-th file's number goes. Returns the
    request, the marks text and the times."""
    contents = contents or {}

    def serve(conn):
        _, record, _ = conn.recv_request(CODES["sync"])
        conn.send_msg("Recv", sync_file_list_b64(files))
        marks_text = None if force else conn.recv_send()
        marks = [False] * len(files) if force else json.loads(marks_text)
        placed, times = 0, []
        for k, (f, mark) in enumerate(zip(files, marks)):
            if before_file is not None:
                before_file(k)
            takes = not mark and has_content(f)
            if takes and reports == "early":
                times += [conn.recv_send() for _ in range(placed - len(times))]
            conn.send_msg("Recv", str(f.id))
            if takes:
                conn.send_file(contents[f.arc_file])
                placed += 1
        times += [conn.recv_send() for _ in range(placed - len(times) if reports else 0)]
        return record, marks_text, times

    return serve


def entry(id, name, path, **kw):
    return SyncFile(id, "//proj/" + name, str(path), **kw)


def test_signature(rir_module):
    fn = rir_module.YX.sync
    assert fn.__text_signature__ == "(self, path_list, change_list, force, rgx, /)"
    assert fn.__doc__ == "sync files"


# --- before the list ------------------------------------------------------------

def test_sync_with_nothing_asked_makes_no_connection(rir_module, peer):
    srv = peer()
    assert raises_text(lambda: client(rir_module, srv).sync()) == ("no files to sync",)
    assert srv.wait() == []


def test_sync_request_and_replies_before_the_list(rir_module, peer, log_lines):
    srv = peer(reply(CODES["sync"], ("Error", "e1"), ("Warning", "w1"), ("Info", "i1"), ("Debug", "d1"),
                     ("Ok", "up to date")))
    assert client(rir_module, srv).sync(["//proj/..."], [3, 4], True, "x.*") == []
    (ex,) = srv.wait()
    assert ex.request.record == {"user": "bob", "host": socket.gethostname(), "uid": "", "change_list": [3, 4],
                                 "force": True, "workspace": "ws", "path_list": ["//proj/..."], "rgx": "x.*"}
    assert log_lines.records() == [("ERROR", "e1"), ("WARN", "w1"), ("ERROR", "i1"), ("ERROR", "d1"),
                                   ("INFO", "up to date")]


@pytest.mark.parametrize("detail, text", [
    ("not base64!", "failed to decode syn file list bytes, err: "),
    (sync_file_list_b64([], count=1), ""),  # a count with no record after it
])
def test_sync_list_that_does_not_decode(rir_module, peer, detail, text):
    srv = peer(reply(CODES["sync"], ("Recv", detail)))
    (got,) = raises_text(lambda: client(rir_module, srv).sync(["//proj/"]))
    assert got.startswith(text) and len(got) > len(text)
    srv.wait()


def test_sync_of_an_empty_list_sends_empty_marks(rir_module, peer):
    srv = peer(serve_sync([]))
    assert client(rir_module, srv).sync(change_list=[1]) == []
    ((_, marks, times),) = [ex.result for ex in srv.wait()]
    assert (marks, times) == ("[]", [])


# --- marks, placing and removing ----------------------------------------------------

def test_sync_places_marks_and_removes(rir_module, peer, tmp_path, log_lines):
    ws = tmp_path / "ws"
    ws.mkdir()
    same, changed, unrecorded = ws / "same.txt", ws / "changed.txt", ws / "unrecorded.txt"
    for p in (same, changed, unrecorded):
        p.write_bytes(b"old")
    set_mtime_ms(same, 1_600_000_000_001)
    set_mtime_ms(changed, 1_600_000_000_002)
    doomed = ws / "ro-doomed.txt"
    doomed.write_bytes(b"x")
    doomed.chmod(0o444)
    files = [
        entry(1, "new/deep/a.txt", ws / "new/deep/a.txt", version=3, hash="h"),
        entry(2, "same.txt", same, version=-2, mod_time=1_600_000_000_001, hash="h"),
        entry(3, "changed.txt", changed, version=1, mod_time=1_600_000_000_000, hash="h"),
        entry(4, "unrecorded.txt", unrecorded, hash="h"),
        entry(5, "ro-doomed.txt", doomed, mod_time=mtime_ms(doomed), hash=INNER_ABSENT),
        entry(6, "missing.txt", ws / "missing.txt"),
        entry(7, "empty.txt", ws / "empty.txt", hash="h"),
    ]
    contents = {"//proj/new/deep/a.txt": b"A" * 20000, "//proj/same.txt": b"new same",
                "//proj/changed.txt": b"-", "//proj/unrecorded.txt": b"-", "//proj/empty.txt": b""}
    srv = peer(serve_sync(files, contents))
    result = client(rir_module, srv).sync(["//proj/..."])
    assert result == [
        {"arc": "//proj/new/deep/a.txt", "local": str(ws / "new/deep/a.txt"), "version": "3"},
        {"arc": "//proj/same.txt", "local": str(same), "version": "-2"},
        {"arc": "//proj/empty.txt", "local": str(ws / "empty.txt"), "version": ""},
    ]
    assert [list(d) for d in result] == [["arc", "local", "version"]] * 3
    ((_, marks, times),) = [ex.result for ex in srv.wait()]
    assert marks == "[false,false,true,true,false,false,false]"
    placed = [ws / "new/deep/a.txt", same, ws / "empty.txt"]
    assert [p.read_bytes() for p in placed] == [b"A" * 20000, b"new same", b""]
    assert all(os.stat(p).st_mode & WRITE_BITS == 0 for p in placed)
    assert times == [str(mtime_ms(p)) for p in placed]
    assert changed.read_bytes() == unrecorded.read_bytes() == b"old"
    assert not doomed.exists()
    assert sorted(os.listdir(ws)) == ["changed.txt", "empty.txt", "new", "same.txt", "unrecorded.txt"]
    assert log_lines.messages("WARN") == [f"{changed} -- local file has been modified, ignore",
                                          f"{unrecorded} -- different local file exists, ignore"]
    assert log_lines.messages("INFO") == [
        f"sync //proj/new/deep/a.txt#3 -- {ws / 'new/deep/a.txt'}",
        f"sync //proj/same.txt#-2 -- {same}",
        f"sync //proj/empty.txt# -- {ws / 'empty.txt'}"]


def test_a_server_that_waits_for_the_time_reports_gets_them(rir_module, peer, tmp_path):
    # Reports may leave together while more jobs are ready (a removal, here,
    # behind the first file), but none is held back while the client waits.
    paths = [tmp_path / f"f{i}.txt" for i in range(1, 5)]
    paths[1].write_bytes(b"old")
    files = [entry(i, p.name, p, hash=INNER_ABSENT if i == 2 else "h") for i, p in enumerate(paths, 1)]
    srv = peer(serve_sync(files, {f.arc_file: b"x" * 100 for f in files}, force=True, reports="early"))
    client(rir_module, srv).sync(["//proj/"], force=True)
    ((_, _, times),) = [ex.result for ex in srv.wait()]
    assert not paths[1].exists()
    assert times == [str(mtime_ms(p)) for p in (paths[0], paths[2], paths[3])]


def test_forced_sync_replaces_whatever_is_there(rir_module, peer, tmp_path):
    target = tmp_path / "t.txt"
    target.write_bytes(b"mine")
    target.chmod(0o444)
    link_target = tmp_path / "elsewhere.txt"
    link_target.write_bytes(b"kept")
    link = tmp_path / "link.txt"
    link.symlink_to(link_target)
    files = [entry(1, "t.txt", target, mod_time=1, hash="h"), entry(2, "link.txt", link, hash="h")]
    srv = peer(serve_sync(files, {"//proj/t.txt": b"theirs", "//proj/link.txt": b"replaced"}, force=True))
    assert [d["local"] for d in client(rir_module, srv).sync(["//proj/"], force=True)] == [str(target), str(link)]
    srv.wait()
    assert target.read_bytes() == b"theirs"
    # The link itself is replaced; what it pointed to is left alone.
    assert not link.is_symlink() and link.read_bytes() == b"replaced"
    assert link_target.read_bytes() == b"kept"


@pytest.mark.parametrize("taken", ["file", "dangling link", "both"])
def test_sync_writes_past_a_taken_temporary_name(rir_module, peer, tmp_path, taken):
    target = tmp_path / "t.txt"
    yxt, yxt0 = tmp_path / "t.txt.yxt", tmp_path / "t.txt.yxt0"
    victim = tmp_path / "victim"
    if taken in ("file", "both"):
        yxt.write_bytes(b"someone's")
    else:
        yxt.symlink_to(victim)
    if taken == "both":
        yxt0.symlink_to(victim)
    srv = peer(serve_sync([entry(1, "t.txt", target, hash="h")], {"//proj/t.txt": b"content"}, force=True))
    client(rir_module, srv).sync(["//proj/t.txt"], force=True)
    srv.wait()
    assert target.read_bytes() == b"content"
    assert not victim.exists()  # nothing is written through a link
    assert os.path.lexists(yxt) and (taken != "both" or os.path.lexists(yxt0))
    assert not (tmp_path / ("t.txt.yxt1" if taken == "both" else "t.txt.yxt0")).exists()


@pytest.mark.parametrize("length", [252, 253, 255])
def test_sync_downloads_a_file_whose_name_leaves_no_room_for_the_suffix(rir_module, peer, tmp_path, length):
    target = tmp_path / ("n" * length)
    srv = peer(serve_sync([entry(1, "long", target, hash="h")], {"//proj/long": b"content"}, force=True))
    assert [d["local"] for d in client(rir_module, srv).sync(["//proj/long"], force=True)] == [str(target)]
    srv.wait()
    assert target.read_bytes() == b"content"
    assert os.listdir(tmp_path) == [target.name]


@pytest.mark.parametrize("force", [False, True])
def test_sync_removes_a_link_and_leaves_what_it_points_to(rir_module, peer, tmp_path, force):
    outside = tmp_path / "outside.txt"
    outside.write_bytes(b"not ours")
    outside.chmod(0o444)
    ws = tmp_path / "ws"
    ws.mkdir()
    link, dangling = ws / "link.txt", ws / "dangling.txt"
    link.symlink_to(outside)
    dangling.symlink_to(tmp_path / "nowhere")
    files = [entry(1, "link.txt", link, mod_time=mtime_ms(outside)), entry(2, "dangling.txt", dangling)]
    srv = peer(serve_sync(files, force=force))
    assert client(rir_module, srv).sync(["//proj/"], force=force) == []
    srv.wait()
    assert not os.path.lexists(link) and dangling.is_symlink()
    assert (stat.S_IMODE(os.stat(outside).st_mode), outside.read_bytes()) == (0o444, b"not ours")


# --- the user's edits while a sync runs ---------------------------------------------

def user_saves(path, data):
    path.write_bytes(data)


@pytest.mark.parametrize("case", ["edited", "created", "removal of an edited file"])
def test_an_edit_made_during_the_sync_is_kept(rir_module, peer, tmp_path, log_lines, case):
    first, second = tmp_path / "first.txt", tmp_path / "second.txt"
    first.write_bytes(b"old first")
    if case != "created":
        second.write_bytes(b"old second")
    (tmp_path / "second.txt.local").write_bytes(b"an older keep")  # never replaced
    removal = case.startswith("removal")
    files = [entry(1, "first.txt", first, mod_time=mtime_ms(first), hash="h"),
             entry(2, "second.txt", second, mod_time=mtime_ms(second) if second.exists() else None,
                   hash=None if removal else "h")]
    contents = {"//proj/first.txt": b"server first", "//proj/second.txt": b"server second"}
    # The user saves the second file after the client has looked at it, before its turn comes.
    edit = lambda k: k == 1 and user_saves(second, b"the user's edit")
    srv = peer(serve_sync(files, contents, before_file=edit))
    result = client(rir_module, srv).sync(["//proj/"])
    ((_, marks, times),) = [ex.result for ex in srv.wait()]
    assert marks == "[false,false]"
    kept = tmp_path / "second.txt.local0"
    assert kept.read_bytes() == b"the user's edit"
    assert (tmp_path / "second.txt.local").read_bytes() == b"an older keep"
    assert first.read_bytes() == b"server first"
    if removal:
        assert [d["local"] for d in result] == [str(first)] and not second.exists()
    else:
        assert [d["local"] for d in result] == [str(first), str(second)]
        assert second.read_bytes() == b"server second" and os.stat(second).st_mode & WRITE_BITS == 0
        assert times[1] == str(mtime_ms(second))
    assert log_lines.messages("WARN") == [f"{second} -- changed during sync, kept as {kept}"]


def test_a_path_listed_twice_is_not_taken_for_a_user_edit(rir_module, peer, tmp_path, log_lines):
    target, gone = tmp_path / "t.txt", tmp_path / "gone.txt"
    gone.write_bytes(b"old")
    # Placed twice; placed, then removed.
    files = [entry(1, "t.txt", target, hash="h"), entry(2, "t.txt", target, hash="h"),
             entry(3, "gone.txt", gone, mod_time=mtime_ms(gone), hash="h"),
             entry(4, "gone.txt", gone, mod_time=mtime_ms(gone))]
    srv = peer(serve_sync(files, {"//proj/t.txt": b"v", "//proj/gone.txt": b"w"}))
    assert [d["local"] for d in client(rir_module, srv).sync(["//proj/"])] == [str(target), str(target), str(gone)]
    ((_, marks, _),) = [ex.result for ex in srv.wait()]
    assert marks == "[false,false,false,false]"
    assert target.read_bytes() == b"v" and not gone.exists()
    assert sorted(os.listdir(tmp_path)) == ["t.txt"]
    assert log_lines.messages("WARN") == []


# --- the per-file numbers -------------------------------------------------------------

def number_server(files, flag, detail, force):
    def serve(conn):
        conn.recv_request(CODES["sync"])
        conn.send_msg("Recv", sync_file_list_b64(files))
        if not force:
            conn.recv_send()
        conn.send_msg(flag, detail)

    return serve


@pytest.mark.parametrize("force, flag, detail, text", [
    (False, "Recv", "8", "unmatch file id, current id:7, recv id:8"),
    (False, "Recv", "x", "JSON"),
    (False, "Ok", "7", "failed to get file's changed status from client."),
    (True, "Recv", "8", "unmatch file id, current id:7, recv id:8"),
    (True, "Recv", "07", "unmatch file id, current id:7, recv id:07"),
    (True, "Error", "server broke", "unmatch file id, current id:7, recv id:server broke"),
])
def test_sync_checks_each_file_number(rir_module, peer, tmp_path, force, flag, detail, text):
    target = tmp_path / "t.txt"
    files = [SyncFile(7, "//proj/t.txt", str(target), hash="h")]
    srv = peer(number_server(files, flag, detail, force))
    (got,) = raises_text(lambda: client(rir_module, srv).sync(["//proj/t.txt"], force=force))
    if text == "JSON":
        assert got and "unmatch" not in got
    else:
        assert got == text
    srv.wait()
    assert list(tmp_path.iterdir()) == []


def test_the_normal_number_is_read_as_json_padding_and_all(rir_module, peer, tmp_path):
    # Blanks around the number are JSON white space.
    target = tmp_path / "t.txt"
    files = [SyncFile(7, "//proj/t.txt", str(target), hash="h")]

    def serve(conn):
        conn.recv_request(CODES["sync"])
        conn.send_msg("Recv", sync_file_list_b64(files))
        conn.recv_send()
        conn.send_msg("Recv", " 7 ")
        conn.send_file(b"ok")
        conn.recv_send()

    srv = peer(serve)
    assert [d["local"] for d in client(rir_module, srv).sync(["//proj/t.txt"])] == [str(target)]
    srv.wait()


# --- failures: nothing half-done, nothing left running ---------------------------------

def compressed(data):
    return zstandard.ZstdCompressor(level=1).compress(data)


@pytest.mark.parametrize("cut", ["inside the list", "between files", "inside a file"])
def test_server_closing_midway(rir_module, peer, tmp_path, cut):
    first, second = tmp_path / "first.txt", tmp_path / "second.txt"
    second.write_bytes(b"old second")
    files = [entry(1, "first.txt", first, hash="h"), entry(2, "second.txt", second, mod_time=mtime_ms(second), hash="h")]
    big = os.urandom(50_000)

    def serve(conn):
        conn.recv_request(CODES["sync"])
        if cut == "inside the list":
            listed = frame_stream(envelope("Recv", "x" * 20_000).encode())
            conn.send_bytes(listed[:len(listed) // 2])
            return
        conn.send_msg("Recv", sync_file_list_b64(files))
        conn.recv_send()
        conn.send_msg("Recv", "1")
        conn.send_file(b"first")
        if cut == "inside a file":
            conn.send_msg("Recv", "2")
            frames = list(iter_frames(compressed(big), MARK_FILE))
            conn.send_bytes(b"".join(frames[:3]))
        # then the server goes away

    srv = peer(serve)
    before = threads()
    assert raises_text(lambda: client(rir_module, srv).sync(["//proj/"])) == ("failed to fill whole buffer",)
    # By the time the call returns, the worker has placed what came before and ended.
    assert threads() == before
    if cut != "inside the list":
        assert first.read_bytes() == b"first" and os.stat(first).st_mode & WRITE_BITS == 0
    assert second.read_bytes() == b"old second"
    # A transfer broken off leaves no partial download beside its target.
    assert not list(tmp_path.glob("*.yxt*"))
    srv.wait()


@pytest.mark.parametrize("cut", ["inside a zstd frame", "bad digest"])
def test_an_incomplete_download_is_never_placed(rir_module, peer, tmp_path, cut):
    target = tmp_path / "t.txt"
    target.write_bytes(b"old")
    data = compressed(os.urandom(30_000))
    payload = data[:-5] if cut == "inside a zstd frame" else data

    def serve(conn):
        conn.recv_request(CODES["sync"])
        conn.send_msg("Recv", sync_file_list_b64([entry(1, "t.txt", target, hash="h")]))
        conn.send_msg("Recv", "1")
        frames = list(iter_frames(payload, MARK_FILE))
        if cut == "bad digest":
            frames[-1] = frames[-1][:10] + b"0" * 128 + frames[-1][138:]
        conn.send_bytes(b"".join(frames))

    srv = peer(serve)
    assert raises_text(lambda: client(rir_module, srv).sync(["//proj/"], force=True)) == (
        "nonequal file hash." if cut == "bad digest" else "incomplete zstd frame",)
    assert target.read_bytes() == b"old"
    assert not list(tmp_path.glob("*.yxt*"))
    srv.wait()


def test_a_failed_rename_keeps_the_old_copy_and_removes_the_temporary_file(rir_module, peer, tmp_path):
    # A folder at the target cannot be replaced by a file.
    target = tmp_path / "t.txt"
    target.mkdir()
    (target / "inside").write_bytes(b"kept")

    def serve(conn):
        conn.recv_request(CODES["sync"])
        conn.send_msg("Recv", sync_file_list_b64([entry(1, "t.txt", target, hash="h")]))
        conn.send_msg("Recv", "1")
        conn.send_file(b"new")

    srv = peer(serve)
    assert raises_text(lambda: client(rir_module, srv).sync(["//proj/"], force=True)) == ("Is a directory",)
    srv.wait()
    assert (target / "inside").read_bytes() == b"kept"
    assert sorted(os.listdir(tmp_path)) == ["t.txt"]


@pytest.mark.parametrize("name", ["blocker/x.txt", "blocker/deeper/x.txt"])
def test_a_temporary_file_that_cannot_be_made_ends_the_sync_at_its_file(rir_module, peer, tmp_path, name):
    (tmp_path / "blocker").write_bytes(b"a file where a folder should be")
    paths = [tmp_path / "a.txt", tmp_path / name, tmp_path / "c.txt"]
    files = [entry(i, f"f{i}", p, hash="h") for i, p in enumerate(paths, 1)]
    srv = peer(serve_sync(files, {f.arc_file: b"x" * 5000 for f in files}, force=True, reports=False))
    assert raises_text(lambda: client(rir_module, srv).sync(["//proj/"], force=True)) == ("Not a directory",)
    srv.wait(check=False)
    assert sorted(os.listdir(tmp_path)) == ["a.txt", "blocker"]


def test_after_the_worker_fails_later_downloads_leave_no_files(rir_module, peer, tmp_path):
    # The worker cannot remove a folder; the files after it are fetched but never placed.
    folder = tmp_path / "folder"
    folder.mkdir()
    later = [entry(i, f"f{i}.txt", tmp_path / f"f{i}.txt", hash="h") for i in range(2, 6)]
    files = [entry(1, "folder", folder)] + later
    srv = peer(serve_sync(files, {f.arc_file: b"x" * 1000 for f in later}, force=True, reports=False))
    before = threads()
    assert raises_text(lambda: client(rir_module, srv).sync(["//proj/"], force=True)) == ("Is a directory",)
    assert threads() == before
    assert sorted(os.listdir(tmp_path)) == ["folder"]
    srv.wait()
