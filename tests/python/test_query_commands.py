"""lock, unlock, status and ls against the peer: requests, replies, Python values."""

import time

import pytest

from peer import CODES, reply
from values import host_name, raises_text


def client(rir, srv):
    return rir.YX(srv.address, "bob", " ws ", "")


IDENTITY = {"user": "bob", "uid": "", "workspace": "ws"}


# --- lock and unlock ----------------------------------------------------------

@pytest.mark.parametrize("method, args, own", [
    ("lock", (["//proj/a"], [], "x"), {"path_list": ["//proj/a"], "pending_list": [], "rgx": "x"}),
    ("lock", ([], [5]), {"path_list": [], "pending_list": [5], "rgx": ""}),
    ("unlock", (["//proj/a"], [2], True, "x"),
     {"force": True, "path_list": ["//proj/a"], "pending_list": [2], "rgx": "x"}),
    ("unlock", ([], [5]), {"force": False, "path_list": [], "pending_list": [5], "rgx": ""}),
])
def test_lock_and_unlock_requests_and_results(rir_module, peer, log_lines, method, args, own):
    srv = peer(reply(CODES[method], ("Warning", "held by alice"), ("Ok", ["done //proj/a", "skipped"])))
    assert getattr(client(rir_module, srv), method)(*args) == ["done //proj/a", "skipped"]
    (ex,) = srv.wait()
    assert ex.request.record == {**IDENTITY, "host": host_name(), **own}
    assert list(ex.request.record) == ["user", "host", "uid", "workspace", *own]
    assert log_lines.records() == [("WARN", "held by alice")]


@pytest.mark.parametrize("method", ["lock", "unlock"])
def test_lock_and_unlock_failures(rir_module, peer, method):
    srv = peer()
    assert raises_text(lambda: getattr(client(rir_module, srv), method)()) == ("no files to lock",)
    srv.wait()
    for flag in ("Error", "Info", "Recv"):
        srv = peer(reply(CODES[method], (flag, "refused")))
        assert raises_text(lambda: getattr(client(rir_module, srv), method)(["//a"])) == ("refused",)
        srv.wait()
    srv = peer(reply(CODES[method], ("Ok", '["a", 1]')))
    assert raises_text(lambda: getattr(client(rir_module, srv), method)(["//a"]))[0]
    srv.wait()


# --- status -------------------------------------------------------------------

def local_text(ms):
    text = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(ms // 1000))
    return text + (f".{ms % 1000:03d}" if ms % 1000 else "")


HOST = {"id": 1, "user": "alice", "host": "h", "workspace": "w"}
FULL = {
    "last_is_deleted": True, "submit_time": 1_700_000_100_000, "change": 31, "size": 12, "hash": "abc",
    "version": 3, "mod_time": 1_700_000_000_123, "version_count": 4, "other_lock_host_item": HOST,
    "other_lock_pending": 8, "self_lock_pending": 7, "other_edit_host_item_list": [HOST],
    "other_edit_op_list": ["edit"], "other_edit_pending_list": [5, 6], "self_edit_op": "add",
    "self_edit_pending": 2, "client_file": "/ws/a.txt", "arc_file": "//proj/a.txt",
}


def test_status_shows_table_t(rir_module, peer):
    items = [
        FULL,
        {"arc_file": "//proj/bare"},
        {"arc_file": "//proj/nulls", "client_file": None, "hash": None, "size": None, "mod_time": None,
         "self_edit_op": None, "last_is_deleted": False, "other_edit_pending_list": []},
    ]
    srv = peer(reply(CODES["status"], ("Ok", items)))
    full, bare, nulls = client(rir_module, srv).status(["//proj/"], "r")
    assert list(full.items()) == [
        ("arc_file", "//proj/a.txt"), ("client_file", "/ws/a.txt"), ("self_edit_pending", 2),
        ("self_edit_op", "add"), ("other_edit_pending_list", [5, 6]), ("other_edit_op_list", ["edit"]),
        ("self_lock_pending", 7), ("other_lock_pending", 8), ("current version", 3), ("version count", 4),
        ("sync time", local_text(1_700_000_000_123)), ("hash", "abc"), ("size", 12), ("current_change", 31),
        ("submit_time", local_text(1_700_000_100_000)), ("last_is_deleted", True),
    ]
    assert bare == {"arc_file": "//proj/bare"}
    assert nulls == {"arc_file": "//proj/nulls", "other_edit_pending_list": [], "last_is_deleted": False}
    (ex,) = srv.wait()
    assert ex.request.record == {**IDENTITY, "host": host_name(), "path_list": ["//proj/"], "rgx": "r"}


def test_status_waits_for_ok_past_errors_and_other_flags(rir_module, peer, log_lines):
    srv = peer(reply(CODES["status"], ("Error", "e"), ("Info", "i"), ("Warning", "w"), ("Send", "s"),
                     ("Ok", [{"arc_file": "//a"}])))
    assert client(rir_module, srv).status(["//a"]) == [{"arc_file": "//a"}]
    srv.wait()
    assert log_lines.records() == [("ERROR", "e"), ("ERROR", "i"), ("WARN", "w"), ("ERROR", "s")]


@pytest.mark.parametrize("errors, text", [([], ""), (["one"], "one"), (["one", "two"], "two")])
def test_status_whose_server_closes_fails_with_the_last_error(rir_module, peer, errors, text):
    srv = peer(reply(CODES["status"], *[("Error", e) for e in errors], ("Warning", "w")))
    assert raises_text(lambda: client(rir_module, srv).status(["//a"])) == (text,)
    srv.wait()


def test_status_failures(rir_module, peer):
    srv = peer()
    assert raises_text(lambda: client(rir_module, srv).status()) == ("no files to check status",)
    srv.wait()
    srv = peer(reply(CODES["status"], ("Ok", [{"client_file": "/ws/a"}])))
    (text,) = raises_text(lambda: client(rir_module, srv).status(["//a"]))
    assert "arc_file" in text
    srv.wait()


# --- ls -----------------------------------------------------------------------

@pytest.mark.parametrize("pairs, ls_dir, recur, names", [
    ([["//proj/a/", ["x", "y"]]], False, False, ["//proj/a/x", "//proj/a/y"]),
    ([["//proj/a/", ["x", "y"]]], True, False, ["//proj/a/x/", "//proj/a/y/"]),
    ([["//proj/a", ["x"]], ["//q/", ["z"]]], False, False, ["//proj/ax", "//q/z"]),
    ([["//p/", ["//p/a/b", "//p/c"]], ["//q/", ["z"]]], False, True, ["//p/a/b", "//p/c"]),
    ([["//p/", ["//p/a/b", "//p/c"]], ["//q/", ["z"]]], True, True, ["//p/a/b", "//p/c"]),
    ([], False, False, []),
])
def test_ls_conversion(rir_module, peer, pairs, ls_dir, recur, names):
    srv = peer(reply(CODES["ls"], ("Recv", pairs)))
    assert client(rir_module, srv).ls(["//proj/"], ls_dir, recur, True, "r") == names
    (ex,) = srv.wait()
    assert ex.request.record == {**IDENTITY, "host": host_name(), "path_list": ["//proj/"], "ls_dir": ls_dir,
                                 "recur": recur, "indel": True, "rgx": "r"}


def test_ls_waits_for_recv_and_fails_at_once_on_error(rir_module, peer, log_lines):
    srv = peer(reply(CODES["ls"], ("Ok", "o"), ("Warning", "w"), ("Info", "i"), ("Recv", [["//p/", ["a"]]])))
    assert client(rir_module, srv).ls() == ["//p/a"]
    assert srv.wait()[0].request.record["path_list"] == []
    assert log_lines.records() == [("ERROR", "o"), ("WARN", "w"), ("ERROR", "i")]

    srv = peer(reply(CODES["ls"], ("Warning", "w"), ("Error", "no such path"), ("Recv", [])))
    assert raises_text(lambda: client(rir_module, srv).ls(["//x/"])) == ("no such path",)
    srv.wait()


def test_ls_recursive_with_nothing_listed_fails(rir_module, peer):
    srv = peer(reply(CODES["ls"], ("Recv", [])))
    assert raises_text(lambda: client(rir_module, srv).ls(["//x/"], recur=True))[0]
    srv.wait()
