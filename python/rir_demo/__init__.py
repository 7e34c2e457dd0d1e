"""rir_demo: an in-memory server of the service, for trying the module without a
real server and as a test double of the service in a program's own tests.

    import rir
    from rir_demo import DemoServer

    with DemoServer({"ws": "/path/to/root"}) as server:   # {workspace name: local root}
        rir.YX(server.address, "alice", "ws", "").login("any password")
        client = rir.YX(server.address, "alice", "ws", "")  # made after the login: it has the ticket
        print(client.status(["//demo/..."]))

`DemoServer` (see its own help) listens on a free loopback port, in a forked
child process (the default) or in a thread of the caller's process, and serves
one connection after the other. It needs nothing beyond this package: BLAKE3
and zstd come from its helper extension `rir_demo._codec`; it never calls the
module it serves.

What it keeps, for its lifetime: user accounts, groups, privileges, workspaces
with their mappings, changes (pending and submitted) with their opened files,
every version of every file with its content by content id, locks, shelves,
which version of each file each workspace holds and with what local time, and
the login tickets it issued. Every command of the method table is served, each
reply following the wire rules the module reads. A request record that lacks a
field its command reads is answered "the demo server cannot serve this
request: ..." and, like a client that breaks the wire rules, recorded as a
fault of that exchange (`wait()` raises `DemoFailure`).

Choices of its own, where the real service's behaviour is not known (texts in
double quotes are the demo's):

Logins and accounts
- With `users=None` anyone may log in with any non-empty password, and a first
  login makes the account; with `users={name: password}` only those accounts
  may (and accounts that user_add makes, with their password; one made without
  a password takes any). Tickets are "demo-ticket-1", "demo-ticket-2", ... and
  never expire (info reports 0 minutes). An empty password answers
  "<user> is still logged in" for a valid ticket, else "password required".
- Every command but login needs a valid ticket for its user, else
  "please log in first". Privileges are recorded, never enforced; a user's and
  a group's `groups` are one text kept as given; deleting a group deletes its
  privileges; deleting a user ends its tickets. Permissions must be one of
  NoAcess, Access, Read, Edit, Write, Admin. group_edit of an unknown group
  answers with a warning (the module returns ""). Empty texts given to
  privilege_edit and workspace_edit, and a lock of -1, leave fields unchanged.
- Records carry the user and host of the request that made or last changed
  them and the clock's time then; the workspaces given to the constructor are
  made by user "demo" on host "demo" with the description "demo workspace".
  A workspace's lock setting is stored, not enforced; a workspace with opened
  files cannot be deleted.

Paths
- Path entries are server paths ("//...") or local paths that the workspace's
  mapping converts; "/" or "..." at the end names a folder and everything
  below it. A command of a workspace sees only the files its mapping maps. An
  `rgx` that is not empty keeps only the server paths it matches (Python's
  `re.search`).

Changes
- Pending and submitted changes share one counter. A pending number of -1
  means the workspace's lowest pending change, made when it has none.
- Submit makes a new change for the files it commits (of the named pending
  change, or of every pending change of the workspace for -1, narrowed by the
  path list); its description is the request's, else the pending change's. A
  pending change that a submit empties goes away unless it holds a shelf or a
  lock; one emptied by revert or pending stays until change_delete.
- change_delete refuses a pending change with opened or shelved files;
  change_edit changes pending and submitted changes alike; change_list_status
  answers an unknown number with the number alone; changelist_query and
  pendinglist_query leave unknown numbers out, and pendinglist_query with an
  empty list lists every pending change.
- find matches `name` as a shell pattern ("*", "?", "[...]") against the last
  part of each path under `path`; history lists the versions oldest first.
- erase removes every version of the files it names, except files that are
  opened or locked (listed as unable); stored contents stay.

Files
- add opens files for add ("already under control" for a live or opened file;
  a deleted file may be added again); edit and delete open live files that the
  workspace maps; a file may be opened in several workspaces at once.
- lock puts a file's lock in the workspace's pending change that holds the
  file (else its default one); a file locked by another workspace cannot be
  submitted or shelved there (the hash step refuses it), and unlock releases
  other workspaces' locks only with `force`. Revert and submit release the
  locks of the files they take out of the pending change.
- sync lists the newest version of each named file (for a change list: each
  file's version in the newest of those changes) that the workspace does not
  hold, and a removal for a file whose newest version is a deletion; files
  opened in the workspace are left out with a warning.
- ls of a folder lists its files (with `ls_dir`, its sub-folders) by name;
  `recur` lists full paths of every file (with `ls_dir`, every folder) below.

Not modelled: permissions in effect, expiring tickets and failed-login pauses,
workspace locks, branches or integration, file types and attributes, time
zones (times are the clock's milliseconds), connections served side by side
(one is served after the other), and persistence (everything lives in memory
and is lost when the server ends). The `hash` that status reports is the
content id.
"""

from .server import DemoFailure, DemoServer, Exchange
from .service import content_id

__all__ = ["DemoServer", "DemoFailure", "Exchange", "content_id"]
