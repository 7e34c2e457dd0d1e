"""Users, groups, privileges, workspaces and the server's information, against the peer."""

import json

import pytest

from peer import CODES, reply
from values import check_failure, check_result, identity

NULLS3 = '"email":null,"desc":null,"groups":null'
NULLS6 = '"fullname":null,"passwd":null,"new_passwd":null,"groups":null,"email":null,"desc":null'
WS_FIXED = '"lock":0,"max_number":500,"offset":0,"descending":false'

# method, positional arguments, keyword arguments, the request's fields after the identity.
REQUESTS = [
    ("group_add", (), {}, '"grp_name":"",' + NULLS3),
    ("group_add", (" g\\x ",), dict(email=" e@x ", desc=" d\\ ", groups=" a\\b "),
     '"grp_name":"g/x","email":"e@x","desc":" d\\\\ ","groups":"a/b"'),
    ("group_add", ("g", None, "d"), {}, '"grp_name":"g","email":null,"desc":"d","groups":null'),
    ("group_delete", ("g",), {}, '"grp_name":"g",' + NULLS3),
    ("group_edit", (), {}, '"grp_name":"",' + NULLS3),
    ("group_edit", ("g", "e", "d", "x,y"), {}, '"grp_name":"g","email":"e","desc":"d","groups":"x,y"'),
    ("group_query", (), dict(grp_name="g"), '"grp_name":"g",' + NULLS3),
    ("group_list", (), {}, '"grp_name":"",' + NULLS3),
    ("privilege_add", ("grp", "Read", "//a/", "c"), {},
     '"id":-1,"group_name":"grp","permission":"Read","path":"//a/","comment":"c"'),
    ("privilege_edit", (7, " grp ", "Edit", " //a\\b ", " c\\ "), {},
     '"id":7,"group_name":"grp","permission":"Edit","path":"//a/b","comment":" c\\\\ "'),
    ("privilege_delete_by_id", (-3,), {}, '"id":-3,"group_name":"","permission":"","path":"","comment":""'),
    ("privilege_query_by_id", (), dict(id=9), '"id":9,"group_name":"","permission":"","path":"","comment":""'),
    ("privilege_list", (), {}, '"id":-1,"group_name":"","permission":"","path":"","comment":""'),
    ("user_add", (), dict(username=" u "), '"username":"u",' + NULLS6),
    ("user_add", ("u", " F ", " pw ", " g1 ", " e ", " d "), {},
     '"username":"u","fullname":"F","passwd":" pw ","new_passwd":null,"groups":"g1","email":"e","desc":" d "'),
    ("user_delete", ("u",), {}, '"username":"u",' + NULLS6),
    ("user_edit", (), {}, '"username":"",' + NULLS6),
    ("user_edit", ("u", None, "old", " new "), dict(desc="d"),
     '"username":"u","fullname":null,"passwd":"old","new_passwd":" new ","groups":null,"email":null,"desc":"d"'),
    ("user_query", ("u",), {}, '"username":"u",' + NULLS6),
    ("user_list", (), {}, '"username":"",' + NULLS6),
    ("workspace_add", (" ws ", " D:\\ws\\ ", " //a/... --> /...\\x ", " d\\ ", 1), {},
     '"name":"ws","new_name":"","root":"D:/ws","mapping":" //a/... --> /...\\\\x ","desc":" d\\\\ ",'
     '"lock":1,"max_number":500,"offset":0,"descending":false'),
    ("workspace_add", ("", "", "", "", -1), {},
     '"name":"","new_name":"","root":"","mapping":"","desc":"",'
     '"lock":-1,"max_number":500,"offset":0,"descending":false'),
    ("workspace_delete", ("w",), {}, '"name":"w","new_name":"","root":"","mapping":"","desc":"",' + WS_FIXED),
    ("workspace_edit", ("w",), {},
     '"name":"w","new_name":"","root":"","mapping":"","desc":"",'
     '"lock":-1,"max_number":500,"offset":0,"descending":false'),
    ("workspace_edit", ("w", " n ", "/r///", "m", "d", 0), {},
     '"name":"w","new_name":"n","root":"/r","mapping":"m","desc":"d",' + WS_FIXED),
    ("workspace_query", ("w",), {}, '"name":"w","new_name":"","root":"","mapping":"","desc":"",' + WS_FIXED),
    ("workspace_list", (), {}, '"name":"","new_name":"","root":"","mapping":"","desc":"",' + WS_FIXED),
    ("workspace_list", (10, 20, True), {},
     '"name":"","new_name":"","root":"","mapping":"","desc":"",'
     '"lock":0,"max_number":10,"offset":20,"descending":true'),
]


@pytest.mark.parametrize("method, args, kwargs, fields", REQUESTS)
def test_request_and_error_reply(rir_module, peer, method, args, kwargs, fields):
    # Every request is answered with Error: the call fails with the detail alone.
    p = peer(reply(CODES[method], ("Error", f"no: {method}")))
    yx = rir_module.YX(p.address, "bob", "ws", "")
    with pytest.raises(Exception) as e:
        getattr(yx, method)(*args, **kwargs)
    assert type(e.value) is Exception and e.value.args == (f"no: {method}",)
    (ex,) = p.wait()
    assert ex.request.text == identity() + ("," + fields if fields else "") + "}"
    assert ex.trailing == b""


def test_info_request(rir_module, peer):
    p = peer(reply(CODES["info"], ("Error", "")))
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "ws", "").info()
    assert e.value.args == ("",)
    assert p.wait()[0].request.text == identity() + "}"


USER = {"name": "u", "fullname": "F", "email": "e", "desc": "d", "group": "g", "user": "admin",
        "host": "h", "time": 1500}
USER_PY = {"name": "u", "fullname": "F", "email": "e", "description": "d", "group": "g", "user": "admin",
           "host": "h", "time": "1970-01-01 00:00:01.500"}
GROUP = {"name": "g", "email": "e", "desc": "d", "group": "p", "user": "admin", "host": "h", "time": 0}
GROUP_PY = {"name": "g", "email": "e", "description": "d", "group": "p", "user": "admin", "host": "h",
            "time": "1970-01-01 00:00:00"}
PRIV = {"id": 4, "group_name": "g", "permission": "Read", "path": "//a/", "comment": "c", "user": "admin",
        "host": "h", "time": -1}
PRIV_PY = {"id": 4, "group_name": "g", "permission": "Read", "path": "//a/", "comment": "c", "user": "admin",
           "host": "h", "time": "1969-12-31 23:59:59.999"}


def ws(lock, name="w"):
    return {"id": 77, "name": name, "root": "/r", "mapping": "//a/... --> /...", "description": "d",
            "lock": lock, "user": "admin", "host": "h", "time": 5}


def ws_py(lock, name="w"):
    return {"name": name, "root": "/r", "mapping": "//a/... --> /...", "description": "d", "lock": lock,
            "user": "admin", "host": "h", "time": "1970-01-01 00:00:00.005"}


INFO = {"ser_version": "1.2", "ip_port": "0.0.0.0:1", "arc_root": "/arc", "hash_data_root": "/data",
        "login_expired_time": 2 ** 64 - 1, "login_failed_tolerance": 3, "login_failed_sleep": 0,
        "password_min_length": 8, "server_online_time": "2024-01-01 10:00:00"}
INFO_PY = {"ser_version": "1.2", "ip_port": "0.0.0.0:1", "arc_root": "/arc", "hash_data_root": "/data",
           "login_expired_time minutes": 2 ** 64 - 1, "login_failed_tolerance": 3, "login_failed_sleep": 0,
           "password_min_length": 8, "server_online_time": "2024-01-01 10:00:00"}

# method, arguments, the reply (flag, detail), the Python value.
RESULTS = [
    ("user_add", ("u",), ("Ok", "user u added"), "user u added"),
    ("user_delete", ("u",), ("Ok", ""), ""),
    ("user_edit", (), ("Ok", " edited "), " edited "),
    ("group_add", (), ("Ok", "g"), "g"),
    ("group_delete", ("g",), ("Ok", "deleted"), "deleted"),
    ("group_edit", (), ("Ok", "edited"), "edited"),
    ("privilege_add", ("g", "Read", "//a/", ""), ("Ok", "added"), "added"),
    ("privilege_edit", (1, "g", "Read", "//a/", ""), ("Ok", "edited"), "edited"),
    ("privilege_delete_by_id", (1,), ("Ok", "deleted"), "deleted"),
    ("workspace_add", ("w", "/r", "", "", 0), ("Ok", "added"), "added"),
    ("workspace_delete", ("w",), ("Ok", "deleted"), "deleted"),
    ("workspace_edit", (), ("Ok", ""), ""),
    ("user_query", ("u",), ("Ok", USER), USER_PY),
    ("user_list", (), ("Ok", [USER, dict(USER, name="v")]), [USER_PY, dict(USER_PY, name="v")]),
    ("user_list", (), ("Ok", []), []),
    ("group_query", ("g",), ("Ok", GROUP), GROUP_PY),
    ("group_list", (), ("Ok", [GROUP]), [GROUP_PY]),
    ("group_list", (), ("Ok", []), []),
    ("privilege_query_by_id", (4,), ("Ok", PRIV), PRIV_PY),
    ("privilege_list", (), ("Ok", [PRIV, PRIV]), [PRIV_PY, PRIV_PY]),
    ("privilege_list", (), ("Ok", []), []),
    ("workspace_query", ("w",), ("Ok", ws(1)), ws_py(True)),
    # Only 1 means locked.
    ("workspace_list", (), ("Ok", [ws(0), ws(-1, "x"), ws(2, "y")]),
     [ws_py(False), ws_py(False, "x"), ws_py(False, "y")]),
    ("workspace_list", (), ("Ok", []), []),
    # The array form of a record lists its values: a list reads one as its element.
    ("workspace_list", (), ("Ok", [list(ws(1).values())]), [ws_py(True)]),
    ("info", (), ("Ok", INFO), INFO_PY),
]


@pytest.mark.parametrize("method, args, answer, expected", RESULTS)
def test_results(rir_module, peer, monkeypatch, method, args, answer, expected):
    monkeypatch.setenv("TZ", "UTC")
    check_result(rir_module, peer, method, args, answer, expected)


# method, arguments, the reply, the error text.
FAILURES = [
    ("group_add", ("g",), ("Warning", "careful"), "careful"),
    ("user_query", ("u",), ("Info", "fyi"), "fyi"),
    ("workspace_delete", ("w",), ("Recv", "r"), "r"),
    ("privilege_list", (), ("Send", "s"), "s"),
    ("group_edit", ("g",), ("Info", "fyi"), "fyi"),
    ("user_list", (), ("DialogOk", "d"), "d"),
    ("info", (), ("Close", "bye"), "bye"),
    # A record read fails with the reader's description.
    ("workspace_query", ("w",), ("Ok", [ws(1)]), "invalid type: map, expected i64 at line 1 column 2"),
    ("group_query", ("g",), ("Ok", ""), "EOF while parsing a value at line 1 column 0"),
    ("user_query", ("u",), ("Ok", dict(USER, time="0")),
     "invalid type: string \"0\", expected i64 at line 1 column 98"),
]


@pytest.mark.parametrize("method, args, answer, text", FAILURES)
def test_failures(rir_module, peer, log_lines, method, args, answer, text):
    check_failure(rir_module, peer, log_lines, method, args, answer, text)


def test_group_edit_logs_a_warning_and_returns_empty(rir_module, peer, log_lines):
    p = peer(reply(CODES["group_edit"], ("Warning", "group g: nothing changed")))
    assert rir_module.YX(p.address, "bob", "ws", "").group_edit("g") == ""
    p.wait()
    assert log_lines.records() == [("WARN", "group g: nothing changed")]


def test_a_server_that_closes_without_replying(rir_module, peer):
    def close_early(conn):
        conn.recv_request(CODES["workspace_query"])
        conn.close()

    p = peer(close_early)
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, "bob", "ws", "").workspace_query("w")
    assert e.value.args == ("failed to fill whole buffer",)
    p.wait()


# method: its parameters in order and how many of them are required; None for
# a method that takes no arguments at all.
SIGNATURES = {
    "erase": ("path_list rgx", 0),
    "change_new": ("desc", 0),
    "change_edit": ("change_list desc", 0),
    "change_delete": ("change_list", 0),
    "change_list": ("status query_user query_workspace query_host max_number offset descending", 0),
    "change_list_status": ("change_list", 1),
    "changelist_query": ("change_list", 1),
    "find": ("name path include_deleted rgx max_number descending", 0),
    "group_add": ("grp_name email desc groups", 0),
    "group_delete": ("grp_name", 1),
    "group_edit": ("grp_name email desc groups", 0),
    "group_query": ("grp_name", 1),
    "group_list": None,
    "history": ("file max_number offset descending", 0),
    "info": None,
    "pending": ("path_list pendinglist new_pending rgx", 0),
    "pendinglist_query": ("pending_list", 1),
    "privilege_add": ("group_name permission path comment", 4),
    "privilege_edit": ("id group_name permission path comment", 5),
    "privilege_delete_by_id": ("id", 1),
    "privilege_query_by_id": ("id", 1),
    "privilege_list": None,
    "user_add": ("username fullname passwd groups email desc", 1),
    "user_delete": ("username", 1),
    "user_edit": ("username fullname passwd new_passwd groups email desc", 0),
    "user_query": ("username", 1),
    "user_list": None,
    "workspace_add": ("name root mapping desc lock", 5),
    "workspace_delete": ("name", 1),
    "workspace_edit": ("name new_name root mapping desc lock", 0),
    "workspace_query": ("name", 1),
    "workspace_list": ("max_number offset descending", 0),
}


@pytest.mark.parametrize("method", SIGNATURES)
def test_signature_and_required_arguments(rir_module, method):
    fn = getattr(rir_module.YX, method)
    yx = rir_module.YX("no-port", "bob", "ws", "")
    expected = SIGNATURES[method]
    if expected is None:
        assert fn.__text_signature__ == "(self, /)"
        with pytest.raises(TypeError):
            getattr(yx, method)(1)
        return
    names, required = expected
    names = names.split()
    assert fn.__text_signature__ == "(self, " + ", ".join(names) + ", /)"
    # Each required parameter is needed: leaving out any one of them is refused by name.
    given = {n: {"id": 1, "lock": 0}.get(n, "") for n in names[:required]}
    for missing in names[:required]:
        with pytest.raises(TypeError, match=f"'{missing}'"):
            getattr(yx, method)(**{n: v for n, v in given.items() if n != missing})


def test_docstrings(rir_module):
    YX = rir_module.YX
    permission = "\npossible values for permission: NoAcess, Access, Read, Edit, Write, Admin"
    expected = {
        "erase": "erase paths", "change_new": "create new pending", "change_edit": "edit description of changes",
        "change_delete": "delete pending list", "change_list": "list changes",
        "change_list_status": "list status of changes", "changelist_query": "query changelist information",
        "find": "find files", "group_add": "add group", "group_delete": "delete group", "group_edit": "edit group",
        "group_query": "query group", "group_list": "list groups", "history": "get file history",
        "info": "get server's information", "pending": "move files to specified pending",
        "pendinglist_query": "query pendinglist status", "privilege_add": "add privilege for group" + permission,
        "privilege_edit": "edit privilege" + permission,
        "privilege_delete_by_id": "delete privilege by privilege id",
        "privilege_query_by_id": "query privilege information by privilege id",
        "privilege_list": "get privilege items", "user_add": "add user", "user_delete": "delete user by name",
        "user_edit": ("edit user \ndefault:\n   username = \"\"\n   fullname = None\n   passwd = None\n"
                      "   new_passwd = None\n   groups = None\n   email = None\n   desc = None"),
        "user_query": "query user information", "user_list": "list users", "workspace_add": "add workspace",
        "workspace_delete": "delete workspace",
        "workspace_edit": ("edit workspace\ndefault:\n    name = \"\"\n    new_name = \"\"\n    root = \"\"\n"
                           "    mapping = \"\"\n    desc = \"\"\n    lock = -1\ndefault value will be ignored. \n"
                           "e.g., if root = \"\", nothing will changed to workspace's root value."),
        "workspace_query": "query workspace",
        "workspace_list": "list workspaces\ndefault:\n    max_number = 500\n    offset = 0\n    descending = false",
    }
    assert {m: getattr(YX, m).__doc__ for m in expected} == expected


# Commands that take the host name before they connect, and those that connect
# first (the workspace commands, and the prelude of a local history path).
HOST_ORDER = [(m, a, False) for m, a in [
    ("group_add", ()), ("group_delete", ("g",)), ("group_edit", ()), ("group_query", ("g",)), ("group_list", ()),
    ("privilege_add", ("g", "p", "x", "c")), ("privilege_edit", (1, "g", "p", "x", "c")),
    ("privilege_delete_by_id", (1,)), ("privilege_query_by_id", (1,)), ("privilege_list", ()),
    ("user_add", ("u",)), ("user_delete", ("u",)), ("user_edit", ()), ("user_query", ("u",)), ("user_list", ()),
    ("info", ()), ("change_new", ()), ("change_edit", ()), ("change_delete", ()), ("change_list", ()),
    ("change_list_status", ([],)), ("changelist_query", ([],)), ("pending", ()), ("pendinglist_query", ([],)),
    ("find", ()), ("erase", ()), ("history", ("//a",)),
]] + [(m, a, True) for m, a in [
    ("workspace_add", ("w", "r", "m", "d", 0)), ("workspace_delete", ("w",)), ("workspace_edit", ()),
    ("workspace_query", ("w",)), ("workspace_list", ()), ("history", ("a.txt",)),
]]

HOST_ORDER_CODE = """
    import ctypes, json, os
    libc = ctypes.CDLL(None, use_errno=True)
    uid, gid = os.getuid(), os.getgid()
    if libc.unshare(0x10000000 | 0x04000000) != 0:  # a user namespace with a host name of its own
        print(json.dumps("no namespaces"))
        raise SystemExit
    for name, text in (("setgroups", "deny"), ("uid_map", f"{uid} {uid} 1"), ("gid_map", f"{gid} {gid} 1")):
        with open(f"/proc/self/{name}", "w") as f:
            f.write(text)
    bad = b"\\xffbad"  # not UTF-8: reading the host name fails
    assert libc.sethostname(bad, len(bad)) == 0

    import rir
    from peer import Peer

    def sends_nothing(conn):
        conn.expect_eof()

    out = []
    for method, args, connects in %r:
        p = Peer([sends_nothing] if connects else [])
        try:
            getattr(rir.YX(p.address, "bob", "ws", ""), method)(*args)
            text = None
        except Exception as e:
            text = e.args[0]
        try:
            p.wait()
            ok = True
        except AssertionError as e:
            ok = str(e)
        out.append([method, text, ok])
    print(json.dumps(out))
"""


def test_host_name_before_or_after_connecting(fresh_python):
    run = fresh_python(HOST_ORDER_CODE % (HOST_ORDER,))
    assert run.rc == 0, run.stderr
    got = json.loads(run.stdout.splitlines()[-1])
    if got == "no namespaces":
        pytest.skip("user namespaces are not available")
    assert got == [[m, "\ufffdbad", True] for m, _, _ in HOST_ORDER]


def test_passwords_stay_out_of_logs_and_error_texts(rir_module, peer, log_lines):
    yx = rir_module.YX("no-port", "bob", "ws", "")
    for kwargs in (dict(passwd=b"s3cret"), dict(new_passwd=["s3cret"]), dict(passwd="s3cret\udc80")):
        with pytest.raises((TypeError, UnicodeEncodeError)) as e:
            yx.user_edit("u", **kwargs)
        assert "s3cret" not in str(e.value)
    p = peer(reply(CODES["user_edit"], ("Ok", "done")), reply(CODES["user_add"], ("Error", "refused")))
    yx.port = p.address
    assert yx.user_edit("u", passwd="s3cret", new_passwd="n3wsecret") == "done"
    with pytest.raises(Exception) as e:
        yx.user_add("u", passwd="s3cret")
    assert e.value.args == ("refused",)
    p.wait()
    assert not [line for line in log_lines() if "s3cret" in line or "n3wsecret" in line]
