"""The constructor, the properties and the login methods against the scripted peer."""

import sqlite3
import uuid

import pytest

from peer import reply
from values import host_name

LOGIN, LOGOUT = 0x15, 0x16


def unique(prefix="u"):
    return f"{prefix}-{uuid.uuid4().hex[:8]}"


def logout_uid(rir, peer, address, user):
    """The ticket a fresh client for (address, user) holds, as its logout sends it."""
    yx = rir.YX(address, user, "", "")
    p = peer(reply(LOGOUT, ("Ok", "bye")))
    yx.port = p.address  # the ticket stays that of the old address
    assert yx.logout() == "ok: bye"
    (ex,) = p.wait()
    return ex.request.record["uid"]


def history_rows(data_dir):
    with sqlite3.connect(data_dir / "login_history.db") as db:
        return db.execute("select port, user, workspace, is_default from login_history").fetchall()


def test_login_with_password_saves_the_ticket(rir_module, peer, data_dir):
    rir = rir_module
    user = unique()
    p = peer(reply(LOGIN, ("Ok", "TICKET-1")))
    yx = rir.YX(p.address, f" {user} ", "ws", "ignored")
    assert yx.login("secret") == f"ok: user  {user}  login."
    (ex,) = p.wait()
    assert ex.request.code == LOGIN
    assert ex.request.text == (
        '{"user":"%s","host":"%s","uid":"","passwd":"secret"}' % (user, host_name()))
    assert [r[:3] for r in history_rows(data_dir) if r[1] == f" {user} "] == [(p.address, f" {user} ", "ws")]

    # The ticket is picked up by the object and by every new object for the pair.
    p2 = peer(reply(LOGOUT, ("Ok", "bye")))
    yx.port = p2.address
    assert yx.logout() == "ok: bye"
    assert p2.wait()[0].request.record["uid"] == "TICKET-1"
    assert logout_uid(rir, peer, p.address, f" {user} ") == "TICKET-1"


def test_login_with_empty_password_saves_no_ticket_but_the_history(rir_module, peer, data_dir):
    rir = rir_module
    user = unique()
    p = peer(reply(LOGIN, ("Ok", "welcome back")))
    assert rir.YX(p.address, user, "ws1", "").login() == "ok: welcome back"
    assert p.wait()[0].request.record["passwd"] == ""
    assert [r[:3] for r in history_rows(data_dir) if r[1] == user] == [(p.address, user, "ws1")]
    assert logout_uid(rir, peer, p.address, user) == ""


@pytest.mark.parametrize("method", ["login", "connect", "logout"])
@pytest.mark.parametrize("flag", ["Error", "Warning", "Info", "Send", "Close"])
def test_any_reply_but_ok_fails_with_its_detail(rir_module, peer, data_dir, method, flag):
    user = unique()
    p = peer(reply(LOGOUT if method == "logout" else LOGIN, (flag, f"{flag} detail")))
    yx = rir_module.YX(p.address, user, "ws", "pw")
    with pytest.raises(Exception) as e:
        # An empty password: a non-empty one would re-read the (missing) ticket afterwards.
        getattr(yx, method)(*([""] if method == "login" else []))
    assert type(e.value) is Exception
    assert e.value.args == (f"{flag} detail",)
    p.wait()
    assert not [r for r in history_rows(data_dir) if r[1] == user]


def test_a_ticket_store_failure_ends_login_before_the_history(rir_module, peer, data_dir):
    rir = rir_module
    user = unique()
    p = peer(reply(LOGIN, ("Ok", "OLD")), reply(LOGIN, ("Ok", "NEW")))
    rir.YX(p.address, user, "ws1", "").login("pw")
    # The store refuses every change to this user's ticket.
    with sqlite3.connect(data_dir / "login_ticket.db") as db:
        for event, row in (("insert", "new"), ("update", "old"), ("delete", "old")):
            db.execute(f"create trigger refuse_{event}_{user.replace('-', '_')} before {event} on login_ticket "
                       f"when {row}.user = '{user}' begin select raise(abort, 'no tickets here'); end")
    with pytest.raises(Exception) as e:
        rir.YX(p.address, user, "ws2", "").login("pw")
    assert e.value.args == ("no tickets here",)
    p.wait()
    assert [r[2] for r in history_rows(data_dir) if r[1] == user] == ["ws1"]
    assert logout_uid(rir, peer, p.address, user) == "OLD"


def test_a_server_that_closes_instead_of_replying(rir_module, peer):
    def close_early(conn):
        conn.recv_request()
        conn.close()

    p = peer(close_early)
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, unique(), "", "").login("")
    assert e.value.args == ("failed to fill whole buffer",)
    p.wait()


@pytest.mark.parametrize("address, text", [
    ("no-colon", "invalid socket address"),
    ("localhost:http", "invalid port value"),
    ("localhost:65536", "invalid port value"),
])
def test_bad_addresses_fail_before_anything_is_sent(rir_module, address, text):
    yx = rir_module.YX(address, unique(), "", "")
    for call in (lambda: yx.login(""), yx.connect, yx.logout):
        with pytest.raises(Exception) as e:
            call()
        assert e.value.args == (text,)


def test_connect_sends_the_stored_password_and_refreshes_the_ticket(rir_module, peer):
    rir = rir_module
    user = unique()
    p = peer(reply(LOGIN, ("Ok", "T-connect")))
    yx = rir.YX(p.address, user, "ws", "stored-pw")
    assert yx.connect() is None
    assert p.wait()[0].request.record == {"user": user, "host": host_name(), "uid": "", "passwd": "stored-pw"}
    p2 = peer(reply(LOGOUT, ("Ok", "bye")))
    yx.port = p2.address
    yx.logout()
    assert p2.wait()[0].request.record["uid"] == "T-connect"


def test_connect_with_an_empty_password_finds_no_ticket(rir_module, peer):
    p = peer(reply(LOGIN, ("Ok", "hello")))
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, unique(), "ws", "").connect()
    assert e.value.args == ("failed to get login ticket.",)
    p.wait()


def test_failed_login_with_password_still_refreshes_from_an_older_ticket(rir_module, peer):
    rir = rir_module
    user = unique()
    p = peer(reply(LOGIN, ("Ok", "OLD")), reply(LOGIN, ("Error", "bad password")), reply(LOGOUT, ("Ok", "bye")))
    stale = rir.YX(p.address, user, "ws", "")  # made before any ticket exists
    rir.YX(p.address, user, "ws", "").login("pw")
    with pytest.raises(Exception) as e:
        stale.login("wrong")
    assert e.value.args == ("bad password",)
    stale.logout()
    assert p.wait()[2].request.record["uid"] == "OLD"


def test_login_with_password_and_no_ticket_row_replaces_the_outcome(rir_module, peer):
    p = peer(reply(LOGIN, ("Error", "bad password")))
    with pytest.raises(Exception) as e:
        rir_module.YX(p.address, unique(), "ws", "").login("pw")
    assert e.value.args == ("failed to get login ticket.",)
    p.wait()


def test_logout_keeps_the_stored_ticket(rir_module, peer):
    rir = rir_module
    user = unique()
    p = peer(reply(LOGIN, ("Ok", "KEEP")), reply(LOGOUT, ("Ok", "done")))
    yx = rir.YX(p.address, user, "", "")
    yx.login("pw")
    assert yx.logout() == "ok: done"
    ex = p.wait()
    assert ex[1].request.text == '{"user":"%s","host":"%s","uid":"KEEP"}' % (user, host_name())
    assert logout_uid(rir, peer, p.address, user) == "KEEP"


def test_constructor_defaults_and_properties(rir_module, peer):
    YX = rir_module.YX
    yx = YX()
    assert (yx.port, yx.user, yx.workspace) == ("", "", "")
    yx = YX(workspace="w", user="u", port="h:1", password="p")
    assert (yx.port, yx.user, yx.workspace) == ("h:1", "u", "w")
    yx.port, yx.user, yx.workspace = "h:2", "v", "x"
    assert (yx.port, yx.user, yx.workspace) == ("h:2", "v", "x")
    for prop in ("port", "user", "workspace"):
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(yx, prop)
        with pytest.raises(TypeError):
            setattr(yx, prop, 5)
        with pytest.raises(UnicodeEncodeError):
            setattr(yx, prop, "\udc80")
    assert (yx.port, yx.user, yx.workspace) == ("h:2", "v", "x")

    class Text(str):
        pass

    yx.user = Text("sub")
    assert type(yx.user) is str and yx.user == "sub"


def test_setting_the_user_keeps_the_old_ticket(rir_module, peer):
    rir = rir_module
    user = unique()
    p = peer(reply(LOGIN, ("Ok", "MINE")), reply(LOGOUT, ("Ok", "bye")))
    yx = rir.YX(p.address, user, "", "")
    yx.login("pw")
    yx.user = unique("other")
    yx.logout()
    assert p.wait()[1].request.record["uid"] == "MINE"


NEW_WITH_DEFAULT = """
    import rir
    from peer import Peer, reply
    try:
        rir.YX.new_with_default()
    except Exception as e:
        print(type(e).__name__, e.args)
    p = Peer([reply(0x15, ("Ok", "T-A")), reply(0x15, ("Ok", "T-B")), reply(0x15, ("Ok", "T-C"))])
    rir.YX(p.address, "alice", "first-ws", "").login("pw")
    rir.YX(p.address, "bob", "second-ws", "").login("pw")
    d = rir.YX.new_with_default()
    print(type(d).__name__, d.port == p.address, d.user, d.workspace)
    d2 = rir.YX(p.address, "x", "y", "z").new_with_default()
    print(d2.user)
    d.connect()
    ex = p.wait()
    print(ex[2].request.record["passwd"] == "", ex[2].request.record["uid"])
"""


def test_new_with_default(fresh_python):
    run = fresh_python(NEW_WITH_DEFAULT)
    assert run.rc == 0, run.stderr
    assert run.stdout.splitlines() == [
        "Exception ('no default login found.',)",
        "YX True alice first-ws",
        "alice",
        "True T-A",
    ]


FOREIGN_ROW = """
    import os, sqlite3
    import rir
    with sqlite3.connect(os.path.join(os.environ["XDG_CONFIG_HOME"], "yx", "login_history.db")) as db:
        db.execute("create table if not exists login_history (id integer primary key, port text not null, "
                   "user text, workspace text, is_default i64)")
        db.execute("insert into login_history values (null, cast(x'683a31ff' as text), cast(x'61ff62' as text), "
                   "'w', 1)")
    d = rir.YX.new_with_default()
    print(ascii((d.port, d.user, d.workspace)))
"""


def test_properties_of_a_row_that_is_not_utf_8(fresh_python):
    # Another program wrote the row; its bytes read as replacement characters.
    run = fresh_python(FOREIGN_ROW)
    assert run.rc == 0, run.stderr
    assert run.stdout.splitlines() == [ascii(("h:1\ufffd", "a\ufffdb", "w"))]


INTERNAL_FAULT = """
    import os, shutil
    import rir
    from peer import Peer, reply
    p = Peer([reply(0x15, ("Ok", "T"))])
    yx = rir.YX(p.address, "carol", "ws", "pw")
    data = os.path.join(os.environ["XDG_CONFIG_HOME"], "yx")
    history = os.path.join(data, "login_history.db")
    if os.path.exists(history):
        os.remove(history)
    os.mkdir(history)  # a folder where the database should be
    try:
        try:
            yx.connect()
        except Exception:
            print("caught by except Exception")
    except BaseException as e:
        print(type(e).__name__, isinstance(e, Exception), e.args[0].startswith("failed to get login history file: "))
        first = type(e)
    try:
        yx.connect()
    except BaseException as e:
        print("same type", type(e) is first)
    os.rmdir(history)
    yx.connect()  # the hold was given back
    print("connected")
    p.wait()
"""


def test_internal_fault_from_a_method(fresh_python):
    run = fresh_python(INTERNAL_FAULT)
    assert run.rc == 0, run.stderr
    assert run.stdout.splitlines() == ["InternalFault False True", "same type True", "connected"]
    assert "failed to get login history file: " in run.stderr
