"""A small in-memory server for the whole file cycle: log in, workspace query,
add, edit, submit, sync, status, shelve add and shelve get.

It keeps, for the life of its process, the workspaces (each a name and a root,
all with the one mapping //demo/... onto the root), every version of every file
by content id, the pending changes and the files opened in them, the shelves,
which version each workspace holds and with what local time, and the login
tickets it issued. `DemoServer(...).start()` forks it as a `Peer` that serves
every connection in turn; the state lives in that child, so what the client
does is the only way to change it.

It serves the cycle and nothing more: no locks, no deletions, no history, no
permissions beyond a valid ticket.
"""

import json
import time
from dataclasses import dataclass, field
from typing import Dict, List

from .hashing import content_id
from .records import CODES, SyncFile, sync_file_list_b64, workspace_item
from .server import Peer
from .wire import ProtocolError

DEPOT = "//demo/"
MAPPING = "//demo/... --> /..."

_COMMANDS = {code: name for name, code in CODES.items() if name != "connect"}


class Refused(Exception):
    """A request the server answers with `Error` and the text."""


@dataclass
class Version:
    number: int
    content: str  # content id
    change: int
    time: int  # milliseconds since the epoch


@dataclass
class Pending:
    number: int
    workspace: str
    user: str
    host: str
    files: Dict[str, str] = field(default_factory=dict)  # server path -> "add" / "edit"


def now_ms():
    return int(time.time() * 1000)


def _selector(entry):
    """(prefix, is_folder) of a server path entry: "//demo/a/..." and "//demo/a/" select a folder."""
    if entry.endswith("..."):
        entry = entry[:-3]
    return entry, entry.endswith("/")


class DemoServer:
    """`workspaces` maps each workspace name to its local root (an absolute path)."""

    def __init__(self, workspaces, users=None):
        self.workspaces = {name: str(root).replace("\\", "/").rstrip("/") for name, root in workspaces.items()}
        self.users = users  # {user: password}, or None: any user with a non-empty password
        self.tickets: Dict[str, str] = {}  # ticket -> user
        self.blobs: Dict[str, bytes] = {}  # content id -> bytes
        self.files: Dict[str, List[Version]] = {}
        self.pendings: Dict[int, Pending] = {}
        self.shelves: Dict[int, Dict[str, str]] = {}  # pending -> server path -> content id
        self.have: Dict[tuple, tuple] = {}  # (workspace, server path) -> (version, local time)
        self.last_number = 0

    def start(self, timeout=30.0):
        """The forked server; its `address` is the client's, `wait()` ends it."""
        return Peer(every=self.serve, timeout=timeout)

    # --- one connection ----------------------------------------------------------

    def serve(self, conn):
        """Serves one request; returns the command's name (the exchange's result)."""
        code, req, _ = conn.recv_request()
        name = _COMMANDS.get(code)
        handler = getattr(self, "_" + name, None) if name else None
        try:
            if handler is None:
                raise Refused(f"command 0x{code:02x} is not served here")
            if name != "login" and self.tickets.get(req.get("uid")) != req.get("user"):
                raise Refused("please log in first")
            handler(conn, req)
        except Refused as e:
            conn.send_msg("Error", str(e))
        return name or f"0x{code:02x}"

    # --- paths --------------------------------------------------------------------

    def _workspace(self, req):
        name = req.get("workspace", "")
        if name not in self.workspaces:
            raise Refused(f"workspace {name} doesn't exist")
        return name

    def local(self, ws, arc):
        return self.workspaces[ws] + "/" + arc[len(DEPOT):]

    def _arc(self, ws, entry):
        """The server form of a path entry (a server path or a local one under the root), or None."""
        entry = entry.strip().replace("\\", "/")
        if entry.startswith("//"):
            return entry if entry.startswith(DEPOT) else None
        root = self.workspaces[ws] + "/"
        return DEPOT + entry[len(root):] if entry.startswith(root) else None

    def _select(self, ws, entries, candidates):
        """The candidates that the entries name, in sorted order, and the entries that name none."""
        chosen, unmatched = set(), []
        for entry in entries:
            arc = self._arc(ws, entry)
            hits = set()
            if arc is not None:
                prefix, folder = _selector(arc)
                hits = {c for c in candidates if (c.startswith(prefix) if folder else c == prefix)}
            if not hits:
                unmatched.append(entry)
            chosen |= hits
        return sorted(chosen), unmatched

    # --- changes ------------------------------------------------------------------

    def _number(self):
        self.last_number += 1
        return self.last_number

    def _pending(self, ws, req, number):
        """The workspace's pending change `number`; -1 is its default one, made when missing."""
        if number == -1:
            for p in self.pendings.values():
                if p.workspace == ws:
                    return p
            number = self._number()
            self.pendings[number] = Pending(number, ws, req["user"], req["host"])
        p = self.pendings.get(number)
        if p is None or p.workspace != ws:
            raise Refused(f"pending {number} doesn't belong to workspace {ws}")
        return p

    def _opened(self, arc):
        """(pending, action) of every pending change that holds the file."""
        return [(p, p.files[arc]) for p in self.pendings.values() if arc in p.files]

    # --- the commands -------------------------------------------------------------

    def _login(self, conn, req):
        user, passwd = req["user"], req["passwd"]
        if not passwd:
            if self.tickets.get(req["uid"]) != user:
                raise Refused("password required")
            conn.send_msg("Ok", f"{user} is still logged in")
            return
        if self.users is not None and self.users.get(user) != passwd:
            raise Refused("wrong user or password")
        ticket = f"demo-ticket-{len(self.tickets) + 1}"
        self.tickets[ticket] = user
        conn.send_msg("Ok", ticket)

    def _logout(self, conn, req):
        del self.tickets[req["uid"]]
        conn.send_msg("Ok", f"{req['user']} logged out")

    def _workspace_query(self, conn, req):
        name = req["name"]
        if name not in self.workspaces:
            raise Refused(f"workspace {name} doesn't exist")
        item = workspace_item(self.workspaces[name], MAPPING, name=name, id=list(self.workspaces).index(name) + 1,
                              description="demo workspace", user=req["user"], host=req["host"])
        conn.send_msg("Ok", item)

    def _add(self, conn, req):
        ws = self._workspace(req)
        fresh = []
        for arc in dict.fromkeys(req["arc_file_list"]):
            if not arc.startswith(DEPOT) or arc.endswith("/"):
                conn.send_msg("Warning", f"{arc} -- not a file under {DEPOT}")
            elif arc in self.files or self._opened(arc):
                conn.send_msg("Warning", f"{arc} -- already under control")
            else:
                fresh.append(arc)
        if not fresh:
            raise Refused("no files added")
        p = self._pending(ws, req, req["pending"])
        p.files.update(dict.fromkeys(fresh, "add"))
        conn.send_msg("Ok", {"pending": p.number, "arc_file_list": fresh})

    def _edit(self, conn, req):
        ws = self._workspace(req)
        arcs, unmatched = self._select(ws, req["path_list"], self.files)
        for entry in unmatched:
            conn.send_msg("Warning", f"{entry} -- no such file")
        arcs = [a for a in arcs if not any(p.workspace == ws for p, _ in self._opened(a))]
        if not arcs:
            raise Refused("no files to edit")
        p = self._pending(ws, req, req["pending"])
        p.files.update(dict.fromkeys(arcs, "edit"))
        conn.send_msg("Recv", {"pending": p.number, "arc_file_list": arcs})

    def _status(self, conn, req):
        ws = self._workspace(req)
        known = set(self.files) | {a for p in self.pendings.values() for a in p.files}
        arcs, unmatched = self._select(ws, req["path_list"], known)
        for entry in unmatched:
            conn.send_msg("Warning", f"{entry} -- no such file")
        conn.send_msg("Ok", [self._status_item(ws, arc) for arc in arcs])

    def _status_item(self, ws, arc):
        item = {"arc_file": arc, "client_file": self.local(ws, arc)}
        opened = self._opened(arc)
        for p, op in opened:
            if p.workspace == ws:
                item.update(self_edit_pending=p.number, self_edit_op=op)
        others = [(p, op) for p, op in opened if p.workspace != ws]
        if others:
            item["other_edit_pending_list"] = [p.number for p, _ in others]
            item["other_edit_op_list"] = [op for _, op in others]
            item["other_edit_host_item_list"] = [
                {"id": p.number, "user": p.user, "host": p.host, "workspace": p.workspace} for p, _ in others]
        versions = self.files.get(arc)
        if versions:
            last = versions[-1]
            item["version_count"] = len(versions)
            if (ws, arc) in self.have:
                item["mod_time"] = self.have[(ws, arc)][1]
            item.update(version=last.number, hash=last.content, size=len(self.blobs[last.content]),
                        change=last.change, submit_time=last.time, last_is_deleted=False)
        return item

    def _submit(self, conn, req):
        ws = self._workspace(req)
        mine = [p for p in self.pendings.values() if p.workspace == ws]
        if req["pending"] != -1:
            mine = [self._pending(ws, req, req["pending"])]
        opened = {a for p in mine for a in p.files}
        arcs = sorted(opened) if not req["path_list"] else self._select(ws, req["path_list"], opened)[0]
        if not arcs:
            raise Refused("no files to submit")
        conn.send_msg("Recv", [{"id": i + 1, "file": a} for i, a in enumerate(arcs)])
        ids = self._recv_json(conn, list, len(arcs))
        stored = [cid in self.blobs for cid in ids]
        conn.send_msg("Ok", "content ids received")
        conn.send_msg("Recv", stored)
        times, bad = [], []
        for i, arc in enumerate(arcs):
            id_hash = self._recv_json(conn, dict)
            if id_hash.get("id") != i + 1 or id_hash.get("hash") != ids[i]:
                raise ProtocolError(f"IdHash {id_hash} does not name file {i + 1} with its content id")
            if not stored[i] and not self._recv_upload(conn, ids[i], arc, bad):
                return
            times.append(id_hash["modified"])
        if bad:
            raise Refused(bad[0])
        change = self._number()
        for arc, cid, modified in zip(arcs, ids, times):
            versions = self.files.setdefault(arc, [])
            versions.append(Version(len(versions) + 1, cid, change, now_ms()))
            self.have[(ws, arc)] = (len(versions), modified)
            for p, _ in self._opened(arc):
                del p.files[arc]
        self.pendings = {n: p for n, p in self.pendings.items() if p.files or n in self.shelves}
        conn.send_msg("Recv", {"change": change, "op": "submit", "path_list": arcs})

    def _sync(self, conn, req):
        ws = self._workspace(req)
        if req["change_list"]:
            wanted = set(req["change_list"])
            arcs = sorted(a for a, vs in self.files.items() if any(v.change in wanted for v in vs))
        else:
            arcs = self._select(ws, req["path_list"], self.files)[0]
        listed = []
        for arc in arcs:
            last = self.files[arc][-1]
            have = self.have.get((ws, arc))
            if have and have[0] == last.number and not req["force"]:
                continue
            listed.append(SyncFile(len(listed) + 1, arc, self.local(ws, arc), last.number,
                                   have[1] if have else None, len(self.blobs[last.content]), last.content))
        if not listed:
            conn.send_msg("Ok", "file(s) up-to-date.")
            return
        conn.send_msg("Recv", sync_file_list_b64(listed))
        marks = [False] * len(listed) if req["force"] else self._recv_json(conn, list, len(listed))
        for f, marked in zip(listed, marks):
            conn.send_msg("Recv", str(f.id))
            if not marked:
                conn.send_file(self.blobs[f.hash])
        # The client's worker reports each placed file's new local time.
        for f, marked in zip(listed, marks):
            if not marked:
                self.have[(ws, f.arc_file)] = (f.version, int(conn.recv_send()))

    def _shelve_add(self, conn, req):
        ws = self._workspace(req)
        p = self._pending(ws, req, req["pending"])
        accepted = [a for a in dict.fromkeys(req["arc_list"]) if a.startswith(DEPOT) and not a.endswith("/")]
        refused = [a for a in req["arc_list"] if a not in accepted]
        if refused:
            conn.send_msg("Warning", refused)
        if not accepted:
            raise Refused("no files to shelve")
        conn.send_msg("Recv", accepted)
        ids = self._recv_json(conn, list, len(accepted))
        stored = [None if cid is None else cid in self.blobs for cid in ids]
        conn.send_msg("Ok", "content ids received")
        conn.send_msg("Recv", stored)
        bad = []
        for k, arc in enumerate(accepted):
            if stored[k] is False:
                index_path = self._recv_json(conn, dict)
                if index_path != {"index": k, "path": arc}:
                    raise ProtocolError(f"IndexPath {index_path} does not name file {k} ({arc})")
                if not self._recv_upload(conn, ids[k], arc, bad):
                    return
        if bad:
            raise Refused(bad[0])
        shelf = self.shelves.setdefault(p.number, {})
        shelf.update((arc, cid) for arc, cid in zip(accepted, ids) if cid is not None)
        conn.send_msg("Recv", [f"{arc} -- shelved in pending {p.number}" for arc in accepted if arc in shelf])

    def _shelve_get(self, conn, req):
        self._workspace(req)
        shelf = self.shelves.get(req["pending"])
        if not shelf:
            raise Refused(f"pending {req['pending']} has no shelved files")
        if not req["arc_list"]:
            names = sorted(shelf)
        else:
            names = []
            for entry in req["arc_list"]:
                prefix, folder = _selector(entry)
                hits = sorted(a for a in shelf if (a.startswith(prefix) if folder else a == prefix))
                names += hits or [None]
            names = list(dict.fromkeys(names))
        conn.send_msg("Recv", names)
        for k, arc in enumerate(names):
            if arc is not None:
                conn.send_msg("Recv", {"index": k, "path": arc})
                conn.send_file(self.blobs[shelf[arc]])

    # --- pieces of the exchanges ----------------------------------------------------

    @staticmethod
    def _recv_json(conn, kind, length=None):
        value = json.loads(conn.recv_send())
        if not isinstance(value, kind) or (length is not None and len(value) != length):
            raise ProtocolError(f"expected a {kind.__name__} of {length} entries, got {value!r}")
        return value

    def _recv_upload(self, conn, cid, arc, bad):
        """One uploaded content and the client's check byte; False when the client gave up.
        Content that does not match its id is noted in `bad` and refused once the client
        has sent everything (it reads no reply before that)."""
        data = conn.recv_file()
        if conn.recv_raw() != b"\0":
            return False
        if content_id(data) == cid:
            self.blobs[cid] = data
        else:
            bad.append(f"{arc} -- content does not match its content id")
        return True
