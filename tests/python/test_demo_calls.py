"""The module's own calls against the demo server: every method once at least,
with the shape of its result, and the state the calls share (users, groups,
workspaces, changes, opened and locked files, versions, shelves)."""

import os
import stat
import time
import uuid

import pytest

from values import host_name, raises_text, typed

rir_demo = pytest.importorskip("rir_demo")

CLOCK = 1767225600000  # the demo records this instant for everything
WHEN = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(CLOCK // 1000))
MAPPING = "//demo/... --> /..."


@pytest.fixture(params=["process", "thread"])
def demo(request, tmp_path):
    roots = {"one": tmp_path / "one", "two": tmp_path / "two"}
    for root in roots.values():
        root.mkdir()
    server = rir_demo.DemoServer(roots, clock=lambda: CLOCK, mode=request.param).start()
    yield server, roots
    server.wait()


def logged_in(rir, server, workspaces=("one",), user=None):
    """Clients of one fresh user, made after its login so that they carry the ticket."""
    user = user or f"u-{uuid.uuid4().hex[:8]}"
    assert rir.YX(server.address, user, workspaces[0], "").login("pw") == f"ok: user {user} login."
    return [rir.YX(server.address, user, ws, "") for ws in workspaces]


def run_steps(client, steps):
    """Each step: (method, args, kwargs, expected result or the text it raises)."""
    for method, args, kwargs, expected in steps:
        call = lambda: getattr(client, method)(*args, **kwargs)  # noqa: E731
        if isinstance(expected, Failure):
            assert raises_text(call) == (expected.text,), method
        else:
            assert typed(call()) == typed(expected), (method, args)


class Failure:
    def __init__(self, text):
        self.text = text


def read_only(path):
    return not os.stat(path).st_mode & stat.S_IWUSR


def test_administration(rir_module, demo):
    server, roots = demo
    (c,) = logged_in(rir_module, server, user="admin")
    me = dict(user="admin", host=host_name(), time=WHEN)
    bob = dict(name="bob", fullname="Bob", email="b@x", description="tester", group="dev", **me)
    dev = dict(name="dev", email="dev@x", description="developers", group="", **me)
    grant = dict(id=1, group_name="dev", permission="Read", path="//demo/", comment="all", **me)
    three = dict(name="three", root="/w/three", mapping=MAPPING, description="third", lock=True, **me)
    one = dict(name="one", root=str(roots["one"]), mapping=MAPPING, description="demo workspace", lock=False,
               user="demo", host="demo", time=WHEN)
    run_steps(c, [
        ("user_add", ("bob", "Bob", "secret", "dev", "b@x", "tester"), {}, "user bob added"),
        ("user_add", ("bob",), {}, Failure("user bob already exists")),
        ("user_edit", ("bob",), dict(desc="tester"), "user bob edited"),
        ("user_edit", ("bob", None, "wrong", "new"), {}, Failure("wrong password for user bob")),
        ("user_query", ("bob",), {}, bob),
        ("user_list", (), {}, [dict(bob, name="admin", fullname="admin", email="", description="", group=""), bob]),
        ("group_add", ("dev", "dev@x", "devs"), {}, "group dev added"),
        ("group_edit", ("dev",), dict(desc="developers"), "group dev edited"),
        ("group_edit", ("qa",), {}, ""),  # a warning: no such group
        ("group_query", ("dev",), {}, dev),
        ("group_list", (), {}, [dev]),
        ("privilege_add", ("dev", "Write", "//demo/", "all"), {}, "privilege 1 added"),
        ("privilege_add", ("dev", "Root", "//demo/", ""), {},
         Failure("permission Root is not one of NoAcess, Access, Read, Edit, Write, Admin")),
        ("privilege_add", ("qa", "Read", "//demo/", ""), {}, Failure("group qa doesn't exist")),
        ("privilege_edit", (1, "", "Read", "", ""), {}, "privilege 1 edited"),
        ("privilege_query_by_id", (1,), {}, grant),
        ("privilege_list", (), {}, [grant]),
        ("privilege_delete_by_id", (1,), {}, "privilege 1 deleted"),
        ("privilege_query_by_id", (1,), {}, Failure("privilege 1 doesn't exist")),
        ("workspace_add", ("three", "/w/three/", MAPPING, "third", 1), {}, "workspace three added"),
        ("workspace_add", ("three", "/w", "", "", 0), {}, Failure("workspace three already exists")),
        ("workspace_edit", ("three",), dict(desc="third"), "workspace three edited"),
        ("workspace_query", ("three",), {}, three),
        ("workspace_list", (), dict(max_number=2), [one, dict(one, name="two", root=str(roots["two"]))]),
        ("workspace_list", (1, 1, True), {}, [dict(one, name="two", root=str(roots["two"]))]),
        ("workspace_delete", ("three",), {}, "workspace three deleted"),
        ("workspace_query", ("three",), {}, Failure("workspace three doesn't exist")),
        ("group_delete", ("dev",), {}, "group dev deleted"),
        ("user_delete", ("bob",), {}, "user bob deleted"),
        ("user_query", ("bob",), {}, Failure("user bob doesn't exist")),
    ])
    info = c.info()
    assert list(info) == ["ser_version", "ip_port", "arc_root", "hash_data_root", "login_expired_time minutes",
                          "login_failed_tolerance", "login_failed_sleep", "password_min_length",
                          "server_online_time"]
    assert info["ip_port"] == server.address


def test_changes_and_pending_lists(rir_module, demo):
    server, roots = demo
    (c,) = logged_in(rir_module, server, user="carol")
    (roots["one"] / "a.txt").write_text("a\n")
    (roots["one"] / "b.txt").write_text("b\n")
    mine = dict(user="carol", host=host_name(), workspace="one")
    run_steps(c, [
        ("change_new", ("first",), {}, 1),
        ("change_new", (), {}, 2),
        ("add", ([str(roots["one"] / "a.txt")],), dict(pending=1), {"pending": 1, "files": ["//demo/a.txt"]}),
        ("add", (["//demo/b.txt"],), {}, {"pending": 1, "files": ["//demo/b.txt"]}),  # -1: the lowest pending
        # pending reads one reply: a path that names nothing opened is passed over without a warning
        ("pending", (["//demo/b.txt", "//demo/none"], [1], 2), {}, {"pending": 2, "file_list": ["//demo/b.txt"]}),
        ("change_edit", ([2], "second"), {}, {"updated_changes": [2], "desc": "second"}),
        ("change_list", (0,), {}, {"change_list": [1, 2]}),
        ("change_list", (0,), dict(descending=True, max_number=1), {"change_list": [2]}),
        ("change_list", (), {}, {"change_list": []}),  # nothing submitted yet
        ("change_list_status", ([2, 9],), {},
         [dict(change=2, status="pending", **mine, desc="second", time=WHEN), {"change": 9}]),
        ("changelist_query", ([1],), {},
         [dict(change=1, **mine, desc="first", time=CLOCK, change_file_list=[("//demo/a.txt", None, "add")])]),
        ("pendinglist_query", ([2],), {},
         [dict(change=2, **mine, description="second", time=WHEN, file_list=["//demo/b.txt"])]),
        ("change_delete", ([2],), {}, Failure("pending 2 has opened files, revert them first")),
        ("revert", ([], [2]), {}, [("//demo/b.txt", "add")]),
        ("change_delete", ([2],), {}, {"deleted_pending_list": [2]}),
        ("submit", (), dict(pending=1), {"change": 3, "file_list": ["//demo/a.txt"]}),
        ("change_list", (), {}, {"change_list": [3]}),
        ("changelist_query", ([3],), {},
         [dict(change=3, **mine, desc="first", time=CLOCK, change_file_list=[("//demo/a.txt", 1, "add")])]),
        ("pendinglist_query", ([],), {}, []),  # the submitted pending change is gone
    ])


def test_files_between_two_workspaces(rir_module, demo):
    server, roots = demo
    one, two = roots["one"], roots["two"]
    (one / "d").mkdir()
    (one / "a.txt").write_text("alpha\n")
    (one / "d" / "b.txt").write_text("beta\n")
    c, d = logged_in(rir_module, server, ("one", "two"), user="dave")
    assert c.add([f"{one}/"]) == {"pending": 1, "files": ["//demo/a.txt", "//demo/d/b.txt"]}
    assert c.submit(desc="first") == {"change": 2, "file_list": ["//demo/a.txt", "//demo/d/b.txt"]}
    assert read_only(one / "a.txt")
    synced = d.sync(["//demo/..."])
    assert synced == [{"arc": a, "local": f"{two}/{a[7:]}", "version": "1"} for a in ("//demo/a.txt", "//demo/d/b.txt")]
    assert (two / "d" / "b.txt").read_text() == "beta\n" and d.sync(["//demo/..."]) == []
    run_steps(d, [
        ("ls", (["//demo/"],), {}, ["//demo/a.txt"]),
        ("ls", (["//demo/..."],), dict(ls_dir=True), ["//demo/d/"]),
        ("ls", ([f"{two}/"],), dict(recur=True), ["//demo/a.txt", "//demo/d/b.txt"]),
        ("find", ("b*",), {}, [{"file": "//demo/d/b.txt", "latest_is_deleted": False}]),
        ("history", ("//demo/a.txt",), {},
         [dict(file="//demo/a.txt", version=1, action="add", change=2, time=WHEN, submitted_user="dave", size=6,
               description="first")]),
        ("history", (str(two / "d" / "b.txt"),), {}, [
            dict(file="//demo/d/b.txt", version=1, action="add", change=2, time=WHEN, submitted_user="dave",
                 size=5, description="first")]),
    ])

    # one opens a.txt for edit and locks it: two sees both holds and cannot submit it
    assert c.edit([str(one / "a.txt")]) == {"pending": 3, "files": ["//demo/a.txt"]}
    assert not read_only(one / "a.txt")
    assert c.lock(["//demo/a.txt"]) == ["//demo/a.txt -- locked in pending 3"]
    (status,) = d.status(["//demo/a.txt"])
    assert (status["other_edit_pending_list"], status["other_edit_op_list"], status["other_lock_pending"],
            status["current version"], status["size"]) == ([3], ["edit"], 3, 1, 6)
    assert d.edit([str(two / "a.txt")])["files"] == ["//demo/a.txt"]
    (two / "a.txt").write_text("from two\n")
    assert raises_text(lambda: d.submit(["//demo/a.txt"])) == (
        "hash lock issue, you can try later or contact user locking files.",)
    assert raises_text(lambda: d.unlock(["//demo/a.txt"])) == ("no files unlocked",)
    assert d.unlock(["//demo/a.txt"], force=True) == ["//demo/a.txt -- unlocked"]
    assert d.submit(["//demo/a.txt"], "from two") == {"change": 5, "file_list": ["//demo/a.txt"]}

    # one's edit is reverted; a sync brings two's version; then b.txt is deleted and two loses its copy
    assert c.revert([str(one / "a.txt")]) == [("//demo/a.txt", "edit")]
    assert read_only(one / "a.txt")
    assert c.sync(["//demo/a.txt"], force=True) == [{"arc": "//demo/a.txt", "local": f"{one}/a.txt", "version": "2"}]
    assert (one / "a.txt").read_text() == "from two\n"
    assert c.delete(["//demo/d/b.txt"]) == {"pending": 3, "deleted_items": [("//demo/d/b.txt", f"{one}/d/b.txt")]}
    assert not (one / "d" / "b.txt").exists()
    assert c.submit(desc="gone")["file_list"] == ["//demo/d/b.txt"]
    assert d.sync(["//demo/..."]) == [] and not (two / "d" / "b.txt").exists()
    (gone,) = d.status(["//demo/d/b.txt"])
    assert (gone["last_is_deleted"], gone["version count"], "sync time" in gone) == (True, 2, False)
    assert d.find("", include_deleted=True) == [{"file": "//demo/a.txt", "latest_is_deleted": False},
                                                {"file": "//demo/d/b.txt", "latest_is_deleted": True}]
    assert d.find("") == [{"file": "//demo/a.txt", "latest_is_deleted": False}]
    assert d.erase(["//demo/d/", "//demo/d/b.txt"]) == {"erase_paths": ["//demo/d/b.txt"],
                                                       "unable_to_delete_files": []}
    assert raises_text(lambda: d.history("//demo/d/b.txt")) == ("//demo/d/b.txt -- no such file",)


def test_shelves(rir_module, demo):
    server, roots = demo
    one, two = roots["one"], roots["two"]
    (one / "a.txt").write_text("alpha\n")
    c, d = logged_in(rir_module, server, ("one", "two"), user="erin")
    c.add([str(one / "a.txt")])
    c.submit()
    pending = c.edit(["//demo/a.txt"])["pending"]
    (one / "a.txt").write_text("shelved\n")
    (one / "new.txt").write_text("new\n")
    assert c.shelve_add(pending, [str(one / "a.txt"), "//demo/new.txt"]) == [
        f"//demo/a.txt -- shelved in pending {pending}", f"//demo/new.txt -- shelved in pending {pending}"]
    assert c.shelve_query([pending, 99]) == [{"pending": pending, "shelved_files": ["//demo/a.txt", "//demo/new.txt"]},
                                             {"pending": 99, "shelved_files": []}]
    d.sync(["//demo/..."])
    assert raises_text(lambda: d.shelve_get(pending, ["//demo/a.txt"])) == (
        f"{two}/a.txt -- local file exists, use 'override' to override local files.",)
    got = d.shelve_get(pending, ["//demo/..."], shelve_override=True)
    assert got == [{"arc": a, "local": f"{two}/{a[7:]}"} for a in ("//demo/a.txt", "//demo/new.txt")]
    assert (two / "a.txt").read_text() == "shelved\n" and not read_only(two / "a.txt")
    assert c.shelve_delete(pending, ["//demo/new.txt"]) == [
        f"//demo/new.txt -- deleted from the shelf of pending {pending}"]
    assert c.shelve_query([pending]) == [{"pending": pending, "shelved_files": ["//demo/a.txt"]}]
    assert raises_text(lambda: d.shelve_get(pending + 1)) == (f"pending {pending + 1} has no shelved files",)


def test_logins(rir_module, tmp_path):
    with rir_demo.DemoServer({"ws": tmp_path}, users={"fay": "right"}) as server:
        fay = rir_module.YX(server.address, "fay", "ws", "")
        assert raises_text(lambda: fay.status(["//demo/..."])) == ("please log in first",)
        # Refused with no ticket stored, the module reports the missing ticket.
        assert raises_text(lambda: rir_module.YX(server.address, "gus", "ws", "").login("right")) == (
            "failed to get login ticket.",)
        assert fay.login("right") == "ok: user fay login."
        assert fay.status(["//demo/..."]) == []
        assert fay.login("") == "ok: fay is still logged in"
        assert raises_text(lambda: fay.login("wrong")) == ("wrong user or password",)
        assert fay.logout() == "ok: fay logged out"
        assert raises_text(lambda: fay.info()) == ("please log in first",)
    assert [e.result for e in server.exchanges] == ["status", "login", "login", "status", "login", "login",
                                                    "logout", "info"]


def test_connect_and_the_default_login(fresh_python, tmp_path):
    # A home of its own, whose first login becomes the default one.
    run = fresh_python(f"""
        import rir
        from rir_demo import DemoServer
        with DemoServer({{"ws": {str(tmp_path)!r}}}) as server:
            print(rir.YX(server.address, "hal", "ws", "pw").connect())
            again = rir.YX.new_with_default()
            print(again.port == server.address, again.user, again.workspace, again.status(["//demo/..."]))
    """, env={"RIR_LOG_STDOUT": "0"})
    assert run.rc == 0, run.stderr
    assert run.stdout.splitlines() == ["None", "True hal ws []"]


def test_a_workspace_with_a_mapping_of_its_own(rir_module, demo, tmp_path):
    server, roots = demo
    one = roots["one"]
    for name in ("src/a.txt", "src/b.bin", "src/secret/key.txt", "doc/readme.txt"):
        (one / name).parent.mkdir(parents=True, exist_ok=True)
        (one / name).write_text(name)
    (c,) = logged_in(rir_module, server, user="ivy")
    c.add([f"{one}/"])
    c.submit()
    three = tmp_path / "three"
    mapping = "//demo/src/... --> /code/...\n-//demo/src/secret/...\n//demo/doc/readme.txt --> /README"
    assert c.workspace_add("three", str(three), mapping, "", 0) == "workspace three added"
    (t,) = logged_in(rir_module, server, ("three",), user="ivy")
    # the server lists only what the mapping covers, at the places it gives, narrowed by rgx
    assert t.sync(["//demo/..."], rgx=r"\.txt$") == [
        {"arc": "//demo/doc/readme.txt", "local": f"{three}/README", "version": "1"},
        {"arc": "//demo/src/a.txt", "local": f"{three}/code/a.txt", "version": "1"}]
    assert (three / "code" / "a.txt").read_text() == "src/a.txt"
    assert [s["arc_file"] for s in t.status([f"{three}/code/"])] == ["//demo/src/a.txt", "//demo/src/b.bin"]
    assert [s.get("sync time") is not None for s in t.status([f"{three}/code/"])] == [True, False]
    assert t.edit([f"{three}/README"]) == {"pending": 3, "files": ["//demo/doc/readme.txt"]}
    assert raises_text(lambda: t.edit(["//demo/src/secret/key.txt"])) == ("no files to edit",)
