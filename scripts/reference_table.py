"""What scripts/make_reference.py writes beside the module's own table: a
sentence on what each method sends, the shape of its result, the failures it
raises, what the demo server invents there, and the calls of the examples."""

import os
from pathlib import Path

WORKSPACES = ["first", "second"]
CLOCK_MS = 1767259800000  # 2026-01-01 09:30:00 UTC: the demo server's clock starts there


def clock():
    """The demo server's clock: one second later at each reading."""
    ticks = iter(range(CLOCK_MS, CLOCK_MS + 10**9, 1000))
    return lambda: next(ticks)

INTRO = """
# rir reference

Every method of `rir.YX` and the function `rir.hash`. This file is written by
`scripts/make_reference.py` from the module's type stubs (which a test keeps equal to its
method table) and its docstrings, and each example is a real call against the demo server; a test fails when the file differs from
what the script makes now. Run `/usr/bin/python3 scripts/make_reference.py` after a change
and commit the result.

How to read it:

- The signature gives each parameter's type and default, as the stubs that come with the
  module do; a parameter without a default is required. Every parameter may be given by
  position or by keyword (the docstrings' text signatures end in `/`, which is text only). A
  `Sequence` parameter takes any sequence that is not a `str` (list, tuple), a `SupportsIndex`
  one an `int` or any object with `__index__`, a `bool` one exactly `True` or `False`; a
  `dict` result has the keys that **Returns** lists (the stubs name each shape).
- **Sends** says what goes to the server. Every call opens its own connection, sends one
  request and closes the connection before it returns; the methods marked *workspace query
  first* open one more connection before that to read the workspace's root and mapping.
- **Returns** gives the shape of the result; dicts keep their keys in the order shown.
  Times are the machine's local time, "YYYY-MM-DD HH:MM:SS" with ".mmm" only when the
  milliseconds are not 0 (here the time zone is UTC).
- **Raises** lists the failures of the module itself; a quoted text is the one argument of a
  plain `Exception`, the same text that `str(e)` gives. Beyond those, every method that talks
  to the server raises a plain `Exception` whose one argument is the server's error text, or
  the operating system's text when the connection fails ("Connection refused"), or "failed to
  fill whole buffer" when the server closes the connection without an answer; an argument of
  the wrong type raises `TypeError` ("argument 'NAME': ..."), an integer outside the signed
  64-bit range `OverflowError`, a call on an object that another call holds `RuntimeError`
  ("Already borrowed" / "Already mutably borrowed"), Ctrl-C on the main thread
  `KeyboardInterrupt`, and a fault inside the module `InternalFault`, which derives from
  `BaseException`. The README's "Using the module" says more.

The examples run as one story, in an order of their own (a call may use what an earlier one
made, such as `added` or `change`), in a home folder shown as /home/alice with two workspaces, "first" and "second", each mapped whole onto
`//demo/...`: `yx = rir.YX(address, "alice", "first", "")` and `other = rir.YX(address,
"alice", "second", "")` for the demo server at `address` (127.0.0.1:40000 here). The host
name shows as alice-pc.

**The demo server's own behaviour.** The real service is known here only through the
protocol the module speaks. Whatever the server decides — the texts of its answers and
errors, the warnings it sends (shown in the log lines), the numbers of changes, the form of
a ticket, which files it accepts — is the demo server's choice in these examples and is
marked *Demo* where it matters; a real server words and decides these its own way. The
module's own texts (its checks before anything is sent, "ok: user alice login.", "got
errors") are the same against any server. What the demo server models, and the choices it
makes where the real service is unknown, are listed at the end, from its docstring.
"""

# --- the methods -----------------------------------------------------------------

_PRELUDE = "*Workspace query first.* "
_PRELUDE_FAIL = "the errors of `workspace_query` for the client's workspace, unchanged"

METHODS = {
    "YX": dict(
        sends="Nothing: the constructor only reads the login ticket stored for (`port`, `user`) in "
              "\"yx/login_ticket.db\". `port` is the server address, host:port.",
        returns="A client object. Its properties `port`, `user` and `workspace` read and set the three "
                "texts (a `str` only; deleting one raises `AttributeError`); the password given here is "
                "kept for `connect` and never shown. A ticket saved by a later `login` is seen only by "
                "objects made after it, or by `connect` and `login` on the object itself.",
        raises=["`TypeError` for an argument that is not a `str`",
                "`InternalFault` \"failed to get login ticket file: ...\" when the ticket store cannot be opened"],
    ),
    "new_with_default": dict(
        sends="Nothing: reads the default login (the first one recorded) in \"yx/login_history.db\" and the "
              "ticket stored for it.",
        returns="A new `YX` for the address, user and workspace of that login, with an empty password.",
        raises=["`Exception` \"no default login found.\"",
                "`InternalFault` \"failed to get login history file: ...\" or \"failed to get login ticket file: ...\""],
    ),
    "connect": dict(
        sends="A login request (code 0x15) with the password given to the constructor; a non-empty password "
              "that the server accepts stores the ticket it sends, and the login is recorded in the login "
              "history.",
        returns="`None`; the object then holds the stored ticket.",
        raises=["`Exception` \"failed to get login ticket.\" when no ticket is stored after the exchange",
                "`InternalFault` when a login store cannot be opened"],
        demo="with an empty password the demo answers \"alice is still logged in\" while the object's ticket is "
             "valid, and \"password required\" otherwise.",
    ),
    "login": dict(
        sends="A login request (code 0x15) with `passwd`. When the server accepts a non-empty password its "
              "answer is stored as the ticket of (address, user) and the object takes it; the login is "
              "recorded in the login history (the first login recorded there is the default one of "
              "`new_with_default`).",
        returns="`str`: \"ok: user USER login.\" after a non-empty password, \"ok: \" and the server's text "
                "after an empty one.",
        raises=["`Exception` \"failed to get login ticket.\" when `passwd` is not empty and no ticket is "
                "stored afterwards (also when the exchange itself failed)",
                "`InternalFault` when a login store cannot be opened"],
        demo="started without a list of users, the demo accepts any user with any non-empty password; its "
             "tickets read \"demo-ticket-N\", and every other command answers \"please log in first\" "
             "without a valid ticket.",
    ),
    "logout": dict(
        sends="A logout request (code 0x16) with the ticket.",
        returns="`str`: \"ok: \" and the server's text. The stored ticket stays in the store and on the object.",
        demo="the demo forgets the ticket, so later calls with it are refused.",
    ),
    "add": dict(
        sends=_PRELUDE + "An add request (code 0x01) with the server paths of `path_list`: local or server "
              "paths of files or folders, folders expanded into their files through the workspace mapping; "
              "`pending` -1 lets the server choose the pending change.",
        returns="`dict`: \"pending\" (int, the pending change the files were added to), \"files\" (list of "
                "server paths).",
        raises=["\"workspace is empty\"", "\"no files to be added\" when no path maps into the workspace",
                _PRELUDE_FAIL],
    ),
    "delete": dict(
        sends="A delete request (code 0x08) with `path_list` unchanged; then removes each local copy that the "
              "server names whose modification time still equals the one the server recorded.",
        returns="`dict`: \"pending\" (int), \"deleted_items\" (list of (server path, local path or None)).",
        raises=["\"workspace is empty\"", "\"no files to be delete\""],
    ),
    "edit": dict(
        sends=_PRELUDE + "An edit request (code 0x09) with `path_list` unchanged; then makes the mapped local "
              "copies of the opened files writable.",
        returns="`dict`: \"pending\" (int), \"files\" (list of server paths opened for edit).",
        raises=["\"workspace is empty\"", "\"no files to be edit\"", _PRELUDE_FAIL],
    ),
    "erase": dict(
        sends="An erase request (code 0x0a) with `path_list` unchanged as the server paths to erase.",
        returns="`dict`: \"erase_paths\" (list of str), \"unable_to_delete_files\" (list of str).",
    ),
    "change_new": dict(
        sends="A change request (code 0x02) with the description.",
        returns="`int`: the number of the new pending change.",
        raises=["the integer parser's text when the server's answer is not a decimal number"],
    ),
    "change_edit": dict(
        sends="A change request (code 0x03) with the changes and their new description.",
        returns="`dict`: \"updated_changes\" (list of int), \"desc\" (str).",
    ),
    "change_delete": dict(
        sends="A change request (code 0x04) with the pending changes to delete.",
        returns="`dict`: \"deleted_pending_list\" (list of int).",
    ),
    "change_list": dict(
        sends="A change request (code 0x05) with the filters: `status` (1 submitted, 0 pending), user, "
              "workspace and host (\"\" for any), and the paging values.",
        returns="`dict`: \"change_list\" (list of int).",
    ),
    "change_list_status": dict(
        sends="A change request (code 0x06) with the changes (its workspace is always \"\").",
        returns="`list` of `dict`, one per change: \"change\" (int) always, then, when the server gives them, "
                "\"status\" (\"submit\" or \"pending\"), \"user\", \"host\", \"workspace\", \"desc\", \"time\".",
    ),
    "changelist_query": dict(
        sends="A changelist query (code 0x07) with the changes.",
        returns="`list` of `dict`, one per change: \"change\", \"user\", \"host\", \"workspace\", \"desc\" (str "
                "or None), \"time\" (int milliseconds as the server sent them, or None), \"change_file_list\" "
                "(list of (server path, version, action), each item possibly None).",
    ),
    "find": dict(
        sends="A find request (code 0x0b) with `name`, `path`, `include_deleted`, the pattern and the paging "
              "values; the server applies them.",
        returns="`list` of `dict`: \"file\" (str), \"latest_is_deleted\" (bool).",
    ),
    "group_add": dict(
        sends="A group request (code 0x0c) with the name; `None` texts go as null.",
        returns="`str`: the server's answer.",
    ),
    "group_delete": dict(sends="A group request (code 0x0d) with the name.", returns="`str`: the server's answer."),
    "group_edit": dict(
        sends="A group request (code 0x0e) with the name and the fields to change; `None` texts go as null.",
        returns="`str`: the server's answer; \"\" when the server answers with a warning, which is logged.",
    ),
    "group_query": dict(
        sends="A group request (code 0x0f) with the name.",
        returns="`dict`: \"name\", \"email\", \"description\", \"group\", \"user\", \"host\", \"time\".",
    ),
    "group_list": dict(
        sends="A group request (code 0x10) with an empty name.",
        returns="`list` of `dict` as `group_query` returns.",
    ),
    "history": dict(
        sends="A history request (code 0x11) for one file: a `file` that begins with \"//\" goes as it is; any "
              "other is a local path, converted through the workspace mapping after a workspace query.",
        returns="`list` of `dict`, one per version: \"file\", \"version\", \"action\", \"change\", \"time\" (\"\" "
                "when the server gives none), \"submitted_user\", \"size\", \"description\"; the values the "
                "server leaves out are None.",
        raises=["\"FILE -- not in workspace\" for a local path the mapping does not map",
                _PRELUDE_FAIL + " (local paths only)"],
    ),
    "info": dict(
        sends="An information request (code 0x12).",
        returns="`dict`: \"ser_version\", \"ip_port\", \"arc_root\", \"hash_data_root\", \"login_expired_time "
                "minutes\" (int; the key holds a blank), \"login_failed_tolerance\", \"login_failed_sleep\", "
                "\"password_min_length\" (ints), \"server_online_time\" (str as the server wrote it).",
    ),
    "lock": dict(
        sends="A lock request (code 0x14) with the paths and pending changes unchanged.",
        returns="`list` of `str`: the server's answer.",
        raises=["\"no files to lock\" when both lists are empty"],
    ),
    "ls": dict(
        sends="An ls request (code 0x17) with the paths unchanged (`include_deleted` goes as \"indel\").",
        returns="`list` of `str`: each folder's path followed directly by each name (and \"/\" after it with "
                "`ls_dir`); with `recur`, the names of the first folder as the server gives them.",
        raises=["\"ls got nothing to list\" with `recur` when the server lists nothing"],
    ),
    "pending": dict(
        sends="A pending request (code 0x18) that moves the files of `path_list` (sent as written) and of the "
              "pending changes `pendinglist` into `new_pending`.",
        returns="`dict`: \"pending\" (int), \"file_list\" (list of str).",
    ),
    "pendinglist_query": dict(
        sends="A pending-list query (code 0x19) with the pending changes.",
        returns="`list` of `dict`: \"change\", \"user\", \"host\", \"workspace\", \"description\" and \"time\" "
                "(each left out when the server gives none), \"file_list\" (list of str).",
    ),
    "privilege_add": dict(
        sends="A privilege request (code 0x1a) with the group, the permission, the server path and the comment.",
        returns="`str`: the server's answer.",
    ),
    "privilege_edit": dict(
        sends="A privilege request (code 0x1c) with the id and the new values.",
        returns="`str`: the server's answer.",
    ),
    "privilege_delete_by_id": dict(sends="A privilege request (code 0x1b) with the id.",
                                   returns="`str`: the server's answer."),
    "privilege_query_by_id": dict(
        sends="A privilege request (code 0x1d) with the id.",
        returns="`dict`: \"id\", \"group_name\", \"permission\", \"path\", \"comment\", \"user\", \"host\", \"time\".",
    ),
    "privilege_list": dict(sends="A privilege request (code 0x1e).",
                           returns="`list` of `dict` as `privilege_query_by_id` returns."),
    "revert": dict(
        sends=_PRELUDE + "A revert request (code 0x1f) with the paths and pending changes unchanged; then sets "
              "the local copies of the reverted files whose action was \"edit\" read-only again.",
        returns="`list` of (server path, action or None).",
        raises=["\"no files to revert\" when both lists are empty",
                "the last error text the server sent, or \"\", when it closes the connection instead of "
                "answering", _PRELUDE_FAIL],
    ),
    "shelve_add": dict(
        sends=_PRELUDE + "A shelve request (code 0x20) with the server paths of `path_list` (folders expanded "
              "into their files); then the content id of each file the server accepts and the content the "
              "server lacks, zstd-compressed, each rechecked after sending.",
        returns="`list` of `str`: the server's answer.",
        raises=["\"no files to be shelved\"",
                "\"hash lock issue, you can try later or contact the user locking files.\" (the server's "
                "list of locked files is logged)",
                "\"local file is changed during shelving.\"", "\"failed to send file, err: ...\"",
                _PRELUDE_FAIL],
    ),
    "shelve_query": dict(
        sends="A shelve request (code 0x21) with the pending changes.",
        returns="`list` of `dict`: \"pending\" (int), \"shelved_files\" (list of str), one per list the server "
                "answers with.",
    ),
    "shelve_delete": dict(
        sends=_PRELUDE + "A shelve request (code 0x22) with the server paths of `path_list` for the pending "
              "change.",
        returns="`list` of `str`: the server's answer.",
        raises=["\"please offer valid pending to query\" when `pending` is -1", _PRELUDE_FAIL],
    ),
    "shelve_get": dict(
        sends=_PRELUDE + "A shelve request (code 0x23) with the server paths of `path_list` for the pending "
              "change; then receives each file the server names into a temporary file beside its target and "
              "moves it into place (fetched files stay writable).",
        returns="`list` of `dict`: \"arc\" (server path), \"local\" (local path), one per file placed.",
        raises=["\"please offer valid pending to query\" when `pending` is -1",
                "\"PATH -- local file exists, use 'override' to override local files.\" unless `shelve_override`",
                "\"PATH -- failed to convert to local path\"",
                "`InternalFault` when the worker thread cannot start", _PRELUDE_FAIL],
    ),
    "status": dict(
        sends="A status request (code 0x24) with the paths unchanged.",
        returns="`list` of `dict`, one per file: \"arc_file\" always, then, when the server gives them, "
                "\"client_file\", \"self_edit_pending\", \"self_edit_op\", \"other_edit_pending_list\", "
                "\"other_edit_op_list\", \"self_lock_pending\", \"other_lock_pending\", \"current version\", "
                "\"version count\", \"sync time\", \"hash\", \"size\", \"current_change\", \"submit_time\", "
                "\"last_is_deleted\" (three keys hold a blank).",
        raises=["\"no files to check status\"",
                "the last error text the server sent, or \"\", when it closes the connection instead of answering"],
    ),
    "submit": dict(
        sends=_PRELUDE + "A submit request (code 0x25) with `path_list` unchanged (an empty list and `pending` "
              "-1 submit the workspace's pending change); then the content id and local time of each file the "
              "server accepts, the content it lacks (zstd-compressed, rechecked after sending), and leaves "
              "every accepted file read-only.",
        returns="`dict`: \"change\" (int, the submitted change), \"file_list\" (list of server paths).",
        raises=["\"got errors\" when the server's error text is a JSON list of texts; each text is logged at "
                "error level", "\"PATH -- not mapping in workspace WS\"", "\"PATH -- disable path in workspace WS\"",
                "\"PATH -- file doesn't exist\"",
                "\"hash lock issue, you can try later or contact user locking files.\"",
                "\"local file is changed during submit.\"", "\"failed to send file, err: ...\"", _PRELUDE_FAIL],
    ),
    "sync": dict(
        sends="A sync request (code 0x26) with the paths and changes unchanged; then tells the server which "
              "existing local files it will not overwrite (unless `force`), receives each file into a "
              "temporary file beside its target, moves it into place read-only and reports its new time.",
        returns="`list` of `dict`: \"arc\", \"local\", \"version\" (str, \"\" when the server gives none), one per "
                "file written; [] when everything is up to date.",
        raises=["\"no files to sync\" when both lists are empty",
                "\"unmatch file id, current id:N, recv id:M\"", "`InternalFault` when the worker thread cannot start"],
    ),
    "unlock": dict(
        sends="An unlock request (code 0x27) with the paths, pending changes and `force` unchanged.",
        returns="`list` of `str`: the server's answer.",
        raises=["\"no files to lock\" when both lists are empty"],
    ),
    "user_add": dict(
        sends="A user request (code 0x28) with the name and the given fields; `None` texts go as null.",
        returns="`str`: the server's answer.",
    ),
    "user_delete": dict(sends="A user request (code 0x29) with the name.", returns="`str`: the server's answer."),
    "user_edit": dict(
        sends="A user request (code 0x2a) with the name and the fields to change; `None` texts go as null.",
        returns="`str`: the server's answer.",
    ),
    "user_query": dict(
        sends="A user request (code 0x2b) with the name.",
        returns="`dict`: \"name\", \"fullname\", \"email\", \"description\", \"group\", \"user\", \"host\", \"time\".",
    ),
    "user_list": dict(sends="A user request (code 0x2c) with an empty name.",
                      returns="`list` of `dict` as `user_query` returns."),
    "workspace_add": dict(
        sends="A workspace request (code 0x2d) with the name, root, mapping text, description and lock.",
        returns="`str`: the server's answer.",
    ),
    "workspace_delete": dict(sends="A workspace request (code 0x2e) with the name.",
                             returns="`str`: the server's answer."),
    "workspace_edit": dict(
        sends="A workspace request (code 0x2f) with the name and the new values; \"\" and -1 leave a value as "
              "it is.",
        returns="`str`: the server's answer.",
    ),
    "workspace_query": dict(
        sends="A workspace request (code 0x30) with the name; the same query runs before the commands marked "
              "*workspace query first*.",
        returns="`dict`: \"name\", \"root\", \"mapping\", \"description\", \"lock\" (bool: True when the server's "
                "value is 1), \"user\", \"host\", \"time\".",
    ),
    "workspace_list": dict(
        sends="A workspace request (code 0x31) with the paging values.",
        returns="`list` of `dict` as `workspace_query` returns.",
    ),
    "hash": dict(
        sends="Nothing: reads the file.",
        returns="`str`: the lowercase hex digest; \"hash\" is the content id the module sends for a file.",
        raises=["\"PATH doesn't exist\"", "\"PATH -- is not a file\"",
                "\"unknown hash method\" for a method other than \"sha1\", \"sha256\", \"sha512\" and \"hash\"",
                "the operating system's text for a file that cannot be read"],
    ),
}

GROUPS = [
    ("The client and logging in", """
A `YX` holds a server address, a user, a workspace, a password and the login ticket; it keeps
no connection between calls.
""", ["YX", "login", "connect", "new_with_default", "logout"]),
    ("Server information", "", ["info"]),
    ("Workspaces", "", ["workspace_query", "workspace_list", "workspace_add", "workspace_edit", "workspace_delete"]),
    ("Users and groups", "", ["user_add", "user_query", "user_edit", "user_list", "user_delete",
                              "group_add", "group_query", "group_edit", "group_list", "group_delete"]),
    ("Privileges", "", ["privilege_add", "privilege_list", "privilege_query_by_id", "privilege_edit",
                        "privilege_delete_by_id"]),
    ("Files in the workspace", """
Paths in `path_list` are local paths or server paths ("//..."); a server path ending in "/"
or "/..." names a folder.
""", ["add", "edit", "revert", "delete", "lock", "unlock", "status", "ls"]),
    ("Changes", "", ["change_new", "change_edit", "change_list", "change_list_status", "pending",
                     "pendinglist_query", "changelist_query", "change_delete"]),
    ("Transfers", "", ["submit", "sync", "shelve_add", "shelve_query", "shelve_get", "shelve_delete"]),
    ("History and the server's tree", "", ["find", "history", "erase"]),
    ("The module function", "", ["hash"]),
]

# Texts the module itself raises; any other text of a plain Exception in an example came
# from the server.
MODULE_TEXTS = [
    "workspace is empty", "no files to be added", "no files to be edit", "no files to be delete",
    "no files to revert", "no files to lock", "no files to check status", "no files to sync",
    "no files to be shelved", "please offer valid pending to query", "got errors", "unknown hash method",
    "no default login found.", "failed to get login ticket.", "ls got nothing to list",
    "{} -- not in workspace", "{} -- local file exists, use 'override' to override local files.",
    "{} -- failed to convert to local path", "{} -- not mapping in workspace {}",
    "{} -- disable path in workspace {}", "{} -- file doesn't exist", "{} -- failed to get modified time",
    "unmatch file id, current id:{}, recv id:{}", "hash lock issue, you can try later or contact user locking files.",
    "hash lock issue, you can try later or contact the user locking files.", "local file is changed during submit.",
    "local file is changed during shelving.", "failed to send file, err: {}", "failed to fill whole buffer",
]


def helpers(home):
    """Names the story's setup steps use."""

    def write(rel, text, modified_ms=CLOCK_MS - 3_600_000):
        path = Path(home) / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        if path.exists():
            os.chmod(path, 0o644)
        path.write_text(text)
        os.utime(path, ns=(modified_ms * 1_000_000, modified_ms * 1_000_000))

    def read(rel):
        return (Path(home) / rel).read_text()

    return {"write": write, "read": read}


# The story: (method the step documents, or None for a setup step; code). Paths are
# written under /home/alice, which stands for the story's temporary home.
STORY = [
    (None, 'write("first/readme.txt", "hello, rir\\n")'),
    (None, 'write("first/docs/notes.txt", "file content travels zstd-compressed\\n")'),
    ("YX", 'yx = rir.YX(address, "alice", "first", "")'),
    ("YX", "yx.port, yx.user, yx.workspace"),
    ("login", 'yx.status(["//demo/..."])'),
    ("login", 'yx.login("secret")'),
    ("YX", 'other = rir.YX(address, "alice", "second", "")'),
    ("info", "yx.info()"),
    ("workspace_query", 'yx.workspace_query("first")'),
    ("workspace_list", "yx.workspace_list()"),
    ("workspace_add", 'yx.workspace_add("third", "/home/alice/third", "//demo/... --> /...", "a third one", 0)'),
    ("workspace_edit", 'yx.workspace_edit("third", desc="the third workspace")'),
    ("workspace_delete", 'yx.workspace_delete("third")'),
    ("user_add", 'yx.user_add("bob", fullname="Bob Stone", passwd="pw", email="bob@example.com")'),
    ("user_query", 'yx.user_query("bob")'),
    ("user_edit", 'yx.user_edit("bob", email="bob@example.org")'),
    ("user_list", "yx.user_list()"),
    ("user_delete", 'yx.user_delete("bob")'),
    ("group_add", 'yx.group_add("dev", email="dev@example.com", desc="developers")'),
    ("group_query", 'yx.group_query("dev")'),
    ("group_edit", 'yx.group_edit("dev", desc="the developers")'),
    ("group_list", "yx.group_list()"),
    ("privilege_add", 'yx.privilege_add("dev", "Write", "//demo/...", "developers write")'),
    ("privilege_list", "yx.privilege_list()"),
    ("privilege_query_by_id", "yx.privilege_query_by_id(1)"),
    ("privilege_edit", 'yx.privilege_edit(1, "dev", "Read", "//demo/...", "developers read")'),
    ("privilege_delete_by_id", "yx.privilege_delete_by_id(1)"),
    ("group_delete", 'yx.group_delete("dev")'),
    ("add", "yx.add([])"),
    ("add", 'yx.add("/home/alice/first/readme.txt")'),
    ("add", 'added = yx.add(["/home/alice/first/"])'),
    ("change_new", 'change = yx.change_new("notes, kept apart")'),
    ("change_edit", 'yx.change_edit([change], "notes, on their own")'),
    ("pending", 'yx.pending(["//demo/docs/notes.txt"], new_pending=change)'),
    ("change_list", "yx.change_list(status=0)"),
    ("change_list_status", 'yx.change_list_status([added["pending"], change])'),
    ("pendinglist_query", 'yx.pendinglist_query([added["pending"], change])'),
    ("submit", 'submitted = yx.submit(pending=added["pending"], desc="first files")'),
    ("submit", 'yx.submit(pending=change, desc="the notes")'),
    ("changelist_query", 'yx.changelist_query([submitted["change"]])'),
    ("sync", "other.sync([])"),
    ("sync", 'other.sync(["//demo/..."])'),
    ("sync", 'other.sync(["//demo/..."])'),
    ("status", "yx.status([])"),
    ("status", 'yx.status(["//demo/readme.txt", "//demo/missing.txt"])'),
    ("ls", 'yx.ls(["//demo/"])'),
    ("ls", 'yx.ls(["//demo/"], ls_dir=True)'),
    ("find", 'yx.find(name="readme.txt")'),
    ("find", 'yx.find(name="readme.txt", max_number=2**63)'),
    ("history", 'yx.history("//demo/readme.txt")'),
    ("history", 'yx.history("/home/elsewhere/readme.txt")'),
    ("edit", 'edited = yx.edit(["/home/alice/first/readme.txt"])'),
    (None, 'write("first/readme.txt", "hello, rir -- shelved, not submitted\\n")'),
    ("shelve_add", 'yx.shelve_add(edited["pending"], ["/home/alice/first/readme.txt"])'),
    ("shelve_query", 'yx.shelve_query([edited["pending"]])'),
    ("shelve_get", 'other.shelve_get(edited["pending"], ["//demo/readme.txt"])'),
    ("shelve_get", 'other.shelve_get(edited["pending"], ["//demo/readme.txt"], shelve_override=True)'),
    ("shelve_get", 'read("second/readme.txt")'),
    ("shelve_delete", "yx.shelve_delete()"),
    ("shelve_delete", 'yx.shelve_delete(edited["pending"], ["//demo/readme.txt"])'),
    ("revert", 'yx.revert(["//demo/readme.txt"])'),
    ("lock", 'yx.lock(["//demo/docs/notes.txt"])'),
    ("unlock", 'yx.unlock(["//demo/docs/notes.txt"])'),
    ("lock", 'other.lock(["//demo/readme.txt"])'),
    (None, 'yx.edit(["//demo/readme.txt"])'),
    (None, 'write("first/readme.txt", "hello, rir, once more\\n")'),
    ("submit", 'yx.submit(["//demo/readme.txt"], desc="while the other workspace locks it")'),
    ("unlock", 'other.unlock(["//demo/readme.txt"])'),
    (None, 'yx.revert(["//demo/readme.txt"])'),
    ("delete", 'yx.delete(["//demo/docs/notes.txt"])'),
    ("submit", 'yx.submit(["//demo/docs/notes.txt"], desc="no more notes")'),
    ("change_delete", 'spare = yx.change_new("not needed after all")'),
    ("change_delete", "yx.change_delete([spare])"),
    ("erase", 'yx.erase(["//demo/docs/"])'),
    ("new_with_default", "default = rir.YX.new_with_default()"),
    ("new_with_default", "default.port, default.user, default.workspace"),
    ("connect", "default.connect()"),
    ("logout", "yx.logout()"),
    ("logout", 'yx.status(["//demo/..."])'),
    ("hash", 'rir.hash("/home/alice/first/readme.txt")'),
    ("hash", 'rir.hash("/home/alice/first/readme.txt", "hash")'),
    ("hash", 'rir.hash("/home/alice/first/readme.txt", "md5")'),
]
