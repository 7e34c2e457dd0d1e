"""add, edit, delete and revert against the peer, on real files in a temporary workspace."""

import os
import stat

import pytest

from peer import CODES, reply, workspace_reply
from values import client, host_name, raises_text, set_mtime_ms

MAPPING = "//proj/... --> /...\n-//proj/private/..."


class Workspace:
    """A workspace root on disk with helpers for its files."""

    def __init__(self, root):
        self.root = root
        root.mkdir()

    def __truediv__(self, name):
        return f"{self.root}/{name}"  # a trailing "/" stays

    def write(self, name, mode=0o644, content=b"x"):
        path = self.root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        path.chmod(mode)
        return str(path)

    def mode(self, name):
        return stat.S_IMODE(os.stat(self / name).st_mode)


@pytest.fixture
def ws(tmp_path):
    return Workspace(tmp_path / "ws")


def prelude(ws, mapping=MAPPING, name="ws"):
    return workspace_reply(str(ws.root), mapping, name=name)


def identity(workspace="ws"):
    return {"user": "bob", "host": host_name(), "uid": "", "workspace": workspace}


# --- add ----------------------------------------------------------------------

def test_add_sends_the_expanded_server_paths(rir_module, peer, ws, log_lines):
    ws.write("a.txt")
    ws.write("d/b.txt")
    ws.write("private/p.txt")
    srv = peer(prelude(ws), reply(CODES["add"], ("Warning", "slow down"),
                                  ("Ok", {"pending": 7, "arc_file_list": ["//proj/a.txt"]})))
    result = client(rir_module, srv).add(
        [ws / "d/", ws / "a.txt", "//proj/a.txt", "//proj/new.txt", "/elsewhere/x.txt", "//proj/private/p.txt"],
        "re.*", 12)
    assert result == {"pending": 7, "files": ["//proj/a.txt"]}
    assert list(result) == ["pending", "files"]
    query, add = srv.wait()
    assert query.request.code == CODES["workspace_query"]
    assert add.request.record == {**identity(), "pending": 12, "rgx": "re.*", "arc_file_list": [
        "//proj/d/b.txt", "//proj/a.txt", "//proj/a.txt", "//proj/new.txt"]}
    assert list(add.request.record)[4:] == ["pending", "arc_file_list", "rgx"]
    assert log_lines.messages("WARN") == [
        "/elsewhere/x.txt -- not mapped in workspace.",
        "//proj/private/p.txt -- not mapped in workspace.",
        f"{ws / 'new.txt'} -- file doesn't exist",
        "slow down",
    ]


@pytest.mark.parametrize("mapping, files, entry, arcs", [
    # A file rule's local side ".../x" does not keep ".../xy/" out of the walk.
    ("//proj/x --> /x\n//proj/p/... --> /xy/...\n//proj/... --> /main/...\n//proj/w/... --> /xy/...",
     ["main/m.txt", "xy/f.txt"], "//proj/", ["//proj/m.txt", "//proj/w/f.txt"]),
    # A server folder adds only server paths under it, not what another rule maps into its folder.
    ("//proj/a/... --> /x/...\n//lib/... --> /x/lib/...", ["x/f", "x/lib/g"], "//proj/a/", ["//proj/a/f"]),
    # Only the rules up to the last one that includes the folder are consulted.
    ("//proj/a/... --> /x/...\n//proj/a/b/... --> /y/...", ["x/1", "x/b/2", "y/3"], "//proj/a/", ["//proj/a/1"]),
])
def test_add_of_a_server_folder(rir_module, peer, ws, mapping, files, entry, arcs):
    for f in files:
        ws.write(f)
    srv = peer(prelude(ws, mapping), reply(CODES["add"], ("Ok", {"pending": 1, "arc_file_list": []})))
    client(rir_module, srv).add([entry])
    assert sorted(srv.wait()[1].request.record["arc_file_list"]) == arcs


def test_add_fails_before_sending(rir_module, peer, ws, log_lines):
    srv = peer()
    assert raises_text(lambda: client(rir_module, srv, " \t").add([ws / "a.txt"])) == ("workspace is empty",)
    srv.wait()

    # Nothing mapped: the workspace query was made, the add request never is.
    srv = peer(prelude(ws))
    assert raises_text(lambda: client(rir_module, srv).add(["/elsewhere/a.txt", ws / "nowhere/"])) == (
        "no files to be added",)
    assert len(srv.wait()) == 1
    assert log_lines.messages("WARN") == ["/elsewhere/a.txt -- not mapped in workspace."]

    srv = peer(prelude(ws))
    assert raises_text(lambda: client(rir_module, srv).add()) == ("no files to be added",)
    srv.wait()

    srv = peer(reply(CODES["workspace_query"], ("Error", "no such workspace")))
    assert raises_text(lambda: client(rir_module, srv).add([ws / "a.txt"])) == ("no such workspace",)
    srv.wait()


@pytest.mark.parametrize("flag", ["Error", "Info", "Recv"])
def test_add_fails_with_the_detail_of_any_other_reply(rir_module, peer, ws, flag):
    ws.write("a.txt")
    srv = peer(prelude(ws), reply(CODES["add"], (flag, "refused")))
    assert raises_text(lambda: client(rir_module, srv).add([ws / "a.txt"])) == ("refused",)
    srv.wait()


# --- edit ---------------------------------------------------------------------

def test_edit_makes_the_opened_files_writable_for_the_owner(rir_module, peer, ws, log_lines):
    ws.write("ro.txt", 0o444)
    ws.write("rw.txt", 0o640)
    ws.write("private/p.txt", 0o444)
    opened = ["//proj/ro.txt", "//proj/rw.txt", "//proj/gone.txt", "//proj/private/p.txt", "//other/x.txt"]
    srv = peer(prelude(ws), reply(CODES["edit"], ("Ok", "opening"), ("Warning", "locked by alice"),
                                  ("Recv", {"pending": 4, "arc_file_list": opened})))
    result = client(rir_module, srv).edit([" //proj/ro.txt ", "//proj/"], "", 4)
    assert result == {"pending": 4, "files": opened}
    assert list(result) == ["pending", "files"]
    assert ws.mode("ro.txt") == 0o644  # the owner's write bit, never group's or others'
    assert ws.mode("rw.txt") == 0o640
    assert ws.mode("private/p.txt") == 0o444
    record = srv.wait()[1].request.record
    assert record == {**identity(), "pending": 4, "path_list": [" //proj/ro.txt ", "//proj/"], "rgx": ""}
    assert log_lines.records() == [
        ("INFO", "opening"), ("WARN", "locked by alice"), ("WARN", f"{ws / 'gone.txt'} -- local file doesn't exist")]


def test_edit_fails_before_sending(rir_module, peer, ws):
    srv = peer()
    c = client(rir_module, srv, "")
    assert raises_text(lambda: c.edit()) == ("workspace is empty",)
    assert raises_text(lambda: client(rir_module, srv).edit([])) == ("no files to be edit",)
    srv.wait()
    srv = peer(reply(CODES["workspace_query"], ("Error", "no such workspace")))
    assert raises_text(lambda: client(rir_module, srv).edit(["//proj/a"])) == ("no such workspace",)
    srv.wait()


@pytest.mark.parametrize("flag", ["Error", "Info", "Send"])
def test_edit_fails_with_the_detail_of_any_other_reply(rir_module, peer, ws, flag):
    srv = peer(prelude(ws), reply(CODES["edit"], (flag, "refused")))
    assert raises_text(lambda: client(rir_module, srv).edit(["//proj/a"])) == ("refused",)
    srv.wait()


# --- delete -------------------------------------------------------------------

def test_delete_removes_only_unchanged_local_copies(rir_module, peer, ws, log_lines):
    same = ws.write("same.txt", 0o444)
    changed = ws.write("changed.txt", 0o644)
    set_mtime_ms(same, 1_700_000_000_123)
    set_mtime_ms(changed, 1_700_000_000_999)
    items = [
        {"arc_file": "//proj/same.txt", "client_file": same, "mod_time": 1_700_000_000_123},
        {"arc_file": "//proj/changed.txt", "client_file": changed, "mod_time": 1_700_000_000_123},
        {"arc_file": "//proj/gone.txt", "client_file": ws / "gone.txt", "mod_time": 5},
        {"arc_file": "//proj/unrecorded.txt", "client_file": changed},
        {"arc_file": "//proj/server-only.txt", "client_file": None, "mod_time": None},
    ]
    srv = peer(reply(CODES["delete"], ("Ok", "marking"), ("Warning", "w"),
                     ("Recv", {"pending": 9, "delete_item_list": items})))
    result = client(rir_module, srv).delete(["//proj/"], "x", 9)
    assert result == {"pending": 9, "deleted_items": [
        ("//proj/same.txt", same), ("//proj/changed.txt", changed), ("//proj/gone.txt", ws / "gone.txt"),
        ("//proj/unrecorded.txt", changed), ("//proj/server-only.txt", None)]}
    assert list(result) == ["pending", "deleted_items"]
    assert not os.path.lexists(same)
    assert os.path.exists(changed)
    (ex,) = srv.wait()  # no workspace query
    assert ex.request.record == {**identity(), "pending": 9, "path_list": ["//proj/"], "rgx": "x"}
    assert log_lines.records() == [
        ("INFO", "marking"), ("WARN", "w"), ("INFO", f"delete file -- {same}"), ("INFO", "delete 1 local files")]


def test_delete_removes_a_link_not_its_target_and_never_a_folder(rir_module, peer, ws, log_lines):
    target = ws.write("target.txt")
    link = ws / "link.txt"
    os.symlink(target, link)
    folder = ws.root / "folder"
    folder.mkdir()
    t = os.stat(target).st_mtime_ns // 1_000_000
    f = os.stat(folder).st_mtime_ns // 1_000_000
    srv = peer(reply(CODES["delete"], ("Recv", {"pending": 1, "delete_item_list": [
        {"arc_file": "//proj/link.txt", "client_file": link, "mod_time": t},
        {"arc_file": "//proj/folder", "client_file": str(folder), "mod_time": f}]})))
    assert raises_text(lambda: client(rir_module, srv).delete(["//proj/"])) == ("Is a directory",)
    srv.wait()
    assert not os.path.lexists(link) and os.path.exists(target)
    assert folder.is_dir()
    assert log_lines.messages("INFO") == [f"delete file -- {link}"]


def test_delete_of_a_link_leaves_the_file_it_points_to_as_it_was(rir_module, peer, ws):
    outside = ws.root.parent / "outside.txt"
    outside.write_bytes(b"not ours")
    outside.chmod(0o444)
    link = ws / "link.txt"
    os.symlink(outside, link)
    srv = peer(reply(CODES["delete"], ("Recv", {"pending": 1, "delete_item_list": [
        {"arc_file": "//proj/link.txt", "client_file": link, "mod_time": os.stat(outside).st_mtime_ns // 1_000_000}]})))
    client(rir_module, srv).delete(["//proj/"])
    srv.wait()
    assert not os.path.lexists(link)
    assert (stat.S_IMODE(os.stat(outside).st_mode), outside.read_bytes()) == (0o444, b"not ours")


def test_delete_with_nothing_to_remove_logs_zero(rir_module, peer, ws, log_lines):
    srv = peer(reply(CODES["delete"], ("Recv", {"pending": 2, "delete_item_list": []})))
    assert client(rir_module, srv).delete(["//proj/a"]) == {"pending": 2, "deleted_items": []}
    srv.wait()
    assert log_lines.messages("INFO") == ["delete 0 local files"]


def test_delete_fails_before_sending(rir_module, peer):
    srv = peer()
    assert raises_text(lambda: client(rir_module, srv, "\n").delete(["//proj/a"])) == ("workspace is empty",)
    assert raises_text(lambda: client(rir_module, srv).delete()) == ("no files to be delete",)
    srv.wait()


@pytest.mark.parametrize("flag", ["Error", "Info"])
def test_delete_fails_with_the_detail_of_any_other_reply(rir_module, peer, flag):
    srv = peer(reply(CODES["delete"], (flag, "refused")))
    assert raises_text(lambda: client(rir_module, srv).delete(["//proj/a"])) == ("refused",)
    srv.wait()


# --- revert -------------------------------------------------------------------

def test_revert_sets_read_only_again_only_after_an_undone_edit(rir_module, peer, ws, log_lines):
    for name in ("edited.txt", "added.txt", "none.txt", "private/p.txt"):
        ws.write(name, 0o664)
    pairs = [["//proj/edited.txt", "edit"], ["//proj/added.txt", "add"], ["//proj/none.txt", None],
             ["//proj/gone.txt", "edit"], ["//proj/private/p.txt", "edit"], ["//other/x", "edit"]]
    srv = peer(prelude(ws), reply(CODES["revert"], ("Error", "first"), ("Warning", "careful"), ("Info", "note"),
                                  ("Ok", pairs)))
    result = client(rir_module, srv).revert(["//proj/"], [3, -1], "r")
    assert result == [tuple(p) for p in pairs]
    assert ws.mode("edited.txt") == 0o444
    assert [ws.mode(n) for n in ("added.txt", "none.txt", "private/p.txt")] == [0o664] * 3
    record = srv.wait()[1].request.record
    assert record == {**identity(), "path_list": ["//proj/"], "pending_list": [3, -1], "rgx": "r"}
    assert log_lines.records() == [("ERROR", "first"), ("WARN", "careful"), ("ERROR", "note")]


@pytest.mark.parametrize("errors, text", [([], ""), (["one", "two"], "two")])
def test_revert_whose_server_closes_fails_with_the_last_error(rir_module, peer, ws, errors, text):
    srv = peer(prelude(ws), reply(CODES["revert"], *[("Error", e) for e in errors]))
    assert raises_text(lambda: client(rir_module, srv).revert(pending_list=[1])) == (text,)
    srv.wait()


def test_revert_checks_its_lists_after_the_workspace_query(rir_module, peer, ws):
    srv = peer(prelude(ws, name=""))
    assert raises_text(lambda: client(rir_module, srv, "").revert()) == ("no files to revert",)
    assert len(srv.wait()) == 1
    srv = peer(reply(CODES["workspace_query"], ("Error", "no such workspace")))
    assert raises_text(lambda: client(rir_module, srv).revert()) == ("no such workspace",)
    srv.wait()


def test_revert_reply_that_does_not_read(rir_module, peer, ws):
    srv = peer(prelude(ws), reply(CODES["revert"], ("Ok", [["//proj/a", "edit", "extra"]])))
    (text,) = raises_text(lambda: client(rir_module, srv).revert(["//proj/a"]))
    assert text
    srv.wait()
