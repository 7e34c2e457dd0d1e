"""The service's state and one handler per command. Each handler reads the
request record, answers on the connection and raises `Refused` for a request it
turns down (answered with `Error` and the text)."""

import fnmatch
import hashlib
import re
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional

from .mapping import arc_to_local, local_to_arc, normalize, parse_mapping, selector_matches
from .wire import COMMANDS, ProtocolError, sync_file_list

DEFAULT_MAPPING = "//demo/... --> /..."
PERMISSIONS = ("NoAcess", "Access", "Read", "Edit", "Write", "Admin")
SUBMITTED, PENDING = 1, 0


class Refused(Exception):
    """A request the server answers with `Error` and the text."""


def content_id(data):
    """SHA-512 over "xq <n>\\0" and the bytes, then n in hex: the id content is stored by."""
    h = hashlib.sha512(b"xq %d\0" % len(data))
    h.update(data)
    return h.hexdigest() + format(len(data), "x")


def now_ms():
    return int(time.time() * 1000)


@dataclass
class Account:
    name: str
    fullname: str = ""
    email: str = ""
    desc: str = ""
    groups: str = ""
    passwd: Optional[str] = None  # None: any non-empty password
    user: str = ""
    host: str = ""
    time: int = 0

    def item(self):
        return {"name": self.name, "fullname": self.fullname, "email": self.email, "desc": self.desc,
                "group": self.groups, "user": self.user, "host": self.host, "time": self.time}


@dataclass
class Group:
    name: str
    email: str = ""
    desc: str = ""
    groups: str = ""
    user: str = ""
    host: str = ""
    time: int = 0

    def item(self):
        return {"name": self.name, "email": self.email, "desc": self.desc, "group": self.groups,
                "user": self.user, "host": self.host, "time": self.time}


@dataclass
class Privilege:
    id: int
    group_name: str
    permission: str
    path: str
    comment: str
    user: str
    host: str
    time: int

    def item(self):
        return dict(self.__dict__)


@dataclass
class Workspace:
    id: int
    name: str
    root: str
    mapping: str
    desc: str
    lock: int
    user: str
    host: str
    time: int
    rules: list = field(default_factory=list)

    def __post_init__(self):
        self.remap()

    def remap(self):
        self.rules = parse_mapping(self.root, self.mapping)

    def item(self):
        return {"id": self.id, "name": self.name, "root": self.root, "mapping": self.mapping,
                "description": self.desc, "lock": self.lock, "user": self.user, "host": self.host,
                "time": self.time}


@dataclass
class Version:
    number: int
    op: str  # "add", "edit" or "delete"
    content: Optional[str]  # content id; None for a deletion
    size: Optional[int]
    change: int


@dataclass
class Change:
    """A pending change (its opened files and the versions they were opened at)
    or a submitted one (the versions it made)."""

    number: int
    status: int
    user: str
    host: str
    workspace: str
    desc: str
    time: int
    opened: Dict[str, str] = field(default_factory=dict)  # server path -> action, while pending
    made: List[tuple] = field(default_factory=list)  # (server path, version, action), once submitted

    def info(self):
        return {"change": self.number, "status": self.status, "user": self.user, "host": self.host,
                "workspace": self.workspace, "desc": self.desc, "time": self.time}


def _page(items, max_number, offset, descending):
    items = list(reversed(items)) if descending else list(items)
    offset = max(offset, 0)
    return items[offset:offset + max_number] if max_number >= 0 else items[offset:]


class Service:
    """Everything the server knows, for the life of the server."""

    def __init__(self, workspaces, users=None, clock=None, address=""):
        self.clock = clock or now_ms
        self.address = address
        self.started = self.clock()
        self.open = users is None  # any user may log in with a non-empty password
        self.accounts: Dict[str, Account] = {}
        for name, passwd in (users or {}).items():
            self.accounts[name] = Account(name, name, passwd=passwd, user="demo", host="demo", time=self.started)
        self.groups: Dict[str, Group] = {}
        self.privileges: Dict[int, Privilege] = {}
        self.workspaces: Dict[str, Workspace] = {}
        for name, root in workspaces.items():
            root = str(root).replace("\\", "/").rstrip("/")
            self.workspaces[name] = Workspace(len(self.workspaces) + 1, name, root, DEFAULT_MAPPING,
                                              "demo workspace", 0, "demo", "demo", self.started)
        self.last_ids = {"workspace": len(self.workspaces), "privilege": 0, "change": 0, "ticket": 0}
        self.tickets: Dict[str, str] = {}  # ticket -> user
        self.blobs: Dict[str, bytes] = {}  # content id -> bytes
        self.files: Dict[str, List[Version]] = {}  # server path -> its versions, oldest first
        self.changes: Dict[int, Change] = {}
        self.shelves: Dict[int, Dict[str, str]] = {}  # pending -> server path -> content id
        self.locks: Dict[str, int] = {}  # server path -> the pending change that holds its lock
        self.have: Dict[tuple, tuple] = {}  # (workspace, server path) -> (version, local time)

    # --- one request ------------------------------------------------------------

    def serve(self, conn, exchange):
        """Serves the connection's request, naming its command in `exchange.result`."""
        code, req = conn.recv_request()
        name = COMMANDS.get(code)
        exchange.result = name or f"0x{code:02x}"
        handler = getattr(self, "do_" + name, None) if name else None
        try:
            if handler is None:
                raise Refused(f"command 0x{code:02x} is not served here")
            if name != "login" and self.tickets.get(req.get("uid")) != req.get("user"):
                raise Refused("please log in first")
            handler(conn, req)
        except Refused as e:
            conn.send_msg("Error", str(e))
        except (LookupError, TypeError) as e:
            # A request record without a field the command reads, or with one of another
            # kind: the client hears of it, and the exchange is recorded as a fault.
            conn.send_msg("Error", f"the demo server cannot serve this request: {type(e).__name__} {e}")
            raise

    def _next(self, kind):
        self.last_ids[kind] += 1
        return self.last_ids[kind]

    def _stamp(self, req):
        return {"user": req["user"], "host": req["host"], "time": self.clock()}

    # --- workspaces and paths -----------------------------------------------------

    @staticmethod
    def _find(table, key, what):
        found = table.get(key)
        if found is None:
            raise Refused(f"{what} {key} doesn't exist")
        return found

    @staticmethod
    def _fresh(table, name, what):
        """`name` for a new record of `table`."""
        if not name:
            raise Refused(f"{what} name is empty")
        if name in table:
            raise Refused(f"{what} {name} already exists")
        return name

    def _update(self, record, req, fields):
        """The request's values of `fields` that are given (not None) and its stamp into `record`."""
        for key in fields:
            if req[key] is not None:
                setattr(record, key, req[key])
        record.__dict__.update(self._stamp(req))

    def _workspace(self, req, key="workspace"):
        return self._find(self.workspaces, req.get(key, ""), "workspace")

    def local(self, ws, arc):
        return arc_to_local(arc, ws.rules)

    @staticmethod
    def _pattern(req):
        try:
            return re.compile(req.get("rgx") or "")
        except re.error as e:
            raise Refused(f"rgx {req['rgx']} -- {e}") from None

    def _arc(self, ws, entry):
        """The server form of a path entry (a server path, or a local one the workspace maps);
        "..." at the end names a folder as "/" does."""
        entry = normalize(entry)
        if entry.endswith("..."):
            entry = entry.rstrip(".")
        if entry.startswith("//"):
            return entry
        if ws is None:
            return None
        return local_to_arc(entry, ws.rules)

    def _select(self, ws, req, entries, candidates):
        """The candidates that the entries name (sorted, filtered by the request's rgx and,
        given a workspace, by its mapping), and the entries that name none."""
        pattern = self._pattern(req)
        if ws is not None:
            candidates = [c for c in candidates if self.local(ws, c) is not None]
        chosen, unmatched = set(), []
        for entry in entries:
            arc = self._arc(ws, entry)
            hits = {c for c in candidates if selector_matches(c, arc) and pattern.search(c)} if arc else set()
            if not hits:
                unmatched.append(entry)
            chosen |= hits
        return sorted(chosen), unmatched

    def _warn_unmatched(self, conn, unmatched, what="no such file"):
        for entry in unmatched:
            conn.send_msg("Warning", f"{entry} -- {what}")

    # --- files --------------------------------------------------------------------

    def _live(self):
        """Server paths whose latest version is not a deletion."""
        return {a for a, vs in self.files.items() if vs[-1].op != "delete"}

    def _pendings(self, ws=None):
        return [c for c in self.changes.values() if c.status == PENDING and (ws is None or c.workspace == ws.name)]

    def _opened(self, arc):
        """(pending change, action) of every pending change that holds the file."""
        return [(c, c.opened[arc]) for c in self._pendings() if arc in c.opened]

    def _opened_in(self, ws, arc):
        return next((c for c, _ in self._opened(arc) if c.workspace == ws.name), None)

    def _new_change(self, ws, req, desc, status=PENDING):
        number = self._next("change")
        self.changes[number] = Change(number, status, req["user"], req["host"], ws.name, desc, self.clock())
        return self.changes[number]

    def _pending(self, ws, req, number):
        """The workspace's pending change `number`; -1 is its default one (its lowest), made when missing."""
        if number == -1:
            mine = self._pendings(ws)
            return min(mine, key=lambda c: c.number) if mine else self._new_change(ws, req, "")
        c = self.changes.get(number)
        if c is None or c.status != PENDING or c.workspace != ws.name:
            raise Refused(f"pending {number} doesn't belong to workspace {ws.name}")
        return c

    def _holder(self, c):
        return {"id": c.number, "user": c.user, "host": c.host, "workspace": c.workspace}

    def _locked_by_other(self, ws, arc):
        """The pending change of another workspace that holds the file's lock, or None."""
        c = self.changes.get(self.locks.get(arc))
        return c if c is not None and c.workspace != ws.name else None

    def _lock_texts(self, ws, arcs):
        """One text per file locked by another workspace, None for the others."""
        texts = []
        for arc in arcs:
            c = self._locked_by_other(ws, arc)
            texts.append(None if c is None else f"{arc} -- locked by {c.user} in workspace {c.workspace}")
        return texts

    def _drop_empty(self, numbers):
        """Pending changes emptied by a submit go, unless they hold a shelf or a lock."""
        for n in numbers:
            c = self.changes.get(n)
            if c and c.status == PENDING and not c.opened and n not in self.shelves and n not in self.locks.values():
                del self.changes[n]

    # --- login --------------------------------------------------------------------

    def do_login(self, conn, req):
        user, passwd = req["user"], req["passwd"]
        if not passwd:
            if self.tickets.get(req["uid"]) != user:
                raise Refused("password required")
            conn.send_msg("Ok", f"{user} is still logged in")
            return
        account = self.accounts.get(user)
        if account is None and not self.open or account is not None and account.passwd not in (None, passwd):
            raise Refused("wrong user or password")
        if account is None:
            self.accounts[user] = Account(user, user, **self._stamp(req))
        ticket = f"demo-ticket-{self._next('ticket')}"
        self.tickets[ticket] = user
        conn.send_msg("Ok", ticket)

    def do_logout(self, conn, req):
        del self.tickets[req["uid"]]
        conn.send_msg("Ok", f"{req['user']} logged out")

    def do_info(self, conn, req):
        online = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(self.started / 1000))
        conn.send_msg("Ok", {
            "ser_version": "rir-demo 1", "ip_port": self.address, "arc_root": "//",
            "hash_data_root": "(memory)", "login_expired_time": 0, "login_failed_tolerance": 0,
            "login_failed_sleep": 0, "password_min_length": 1, "server_online_time": online})

    # --- users ----------------------------------------------------------------------

    def _account(self, req):
        return self._find(self.accounts, req["username"], "user")

    def do_user_add(self, conn, req):
        name = self._fresh(self.accounts, req["username"], "user")
        self.accounts[name] = Account(name, req["fullname"] or "", req["email"] or "", req["desc"] or "",
                                      req["groups"] or "", req["passwd"], **self._stamp(req))
        conn.send_msg("Ok", f"user {name} added")

    def do_user_edit(self, conn, req):
        account = self._account(req)
        if req["new_passwd"] is not None:
            if account.passwd is not None and req["passwd"] != account.passwd:
                raise Refused(f"wrong password for user {account.name}")
            account.passwd = req["new_passwd"]
        self._update(account, req, ("fullname", "email", "desc", "groups"))
        conn.send_msg("Ok", f"user {account.name} edited")

    def do_user_delete(self, conn, req):
        account = self._account(req)
        del self.accounts[account.name]
        self.tickets = {t: u for t, u in self.tickets.items() if u != account.name}
        conn.send_msg("Ok", f"user {account.name} deleted")

    def do_user_query(self, conn, req):
        conn.send_msg("Ok", self._account(req).item())

    def do_user_list(self, conn, req):
        conn.send_msg("Ok", [a.item() for _, a in sorted(self.accounts.items())])

    # --- groups ---------------------------------------------------------------------

    def _group(self, req):
        return self._find(self.groups, req["grp_name"], "group")

    def do_group_add(self, conn, req):
        name = self._fresh(self.groups, req["grp_name"], "group")
        self.groups[name] = Group(name, req["email"] or "", req["desc"] or "", req["groups"] or "",
                                  **self._stamp(req))
        conn.send_msg("Ok", f"group {name} added")

    def do_group_edit(self, conn, req):
        group = self.groups.get(req["grp_name"])
        if group is None:
            conn.send_msg("Warning", f"group {req['grp_name']} doesn't exist, nothing edited")
            return
        self._update(group, req, ("email", "desc", "groups"))
        conn.send_msg("Ok", f"group {group.name} edited")

    def do_group_delete(self, conn, req):
        group = self._group(req)
        del self.groups[group.name]
        self.privileges = {i: p for i, p in self.privileges.items() if p.group_name != group.name}
        conn.send_msg("Ok", f"group {group.name} deleted")

    def do_group_query(self, conn, req):
        conn.send_msg("Ok", self._group(req).item())

    def do_group_list(self, conn, req):
        conn.send_msg("Ok", [g.item() for _, g in sorted(self.groups.items())])

    # --- privileges -----------------------------------------------------------------

    def _privilege(self, req):
        return self._find(self.privileges, req["id"], "privilege")

    def _check_privilege(self, group_name, permission, path):
        if group_name not in self.groups:
            raise Refused(f"group {group_name} doesn't exist")
        if permission not in PERMISSIONS:
            raise Refused(f"permission {permission} is not one of {', '.join(PERMISSIONS)}")
        if not path.startswith("//"):
            raise Refused(f"{path} -- not a server path")

    def do_privilege_add(self, conn, req):
        self._check_privilege(req["group_name"], req["permission"], req["path"])
        number = self._next("privilege")
        self.privileges[number] = Privilege(number, req["group_name"], req["permission"], req["path"],
                                            req["comment"], **self._stamp(req))
        conn.send_msg("Ok", f"privilege {number} added")

    def do_privilege_edit(self, conn, req):
        p = self._privilege(req)
        # An empty text leaves its field as it is.
        merged = {k: req[k] or getattr(p, k) for k in ("group_name", "permission", "path", "comment")}
        self._check_privilege(merged["group_name"], merged["permission"], merged["path"])
        p.__dict__.update(merged, **self._stamp(req))
        conn.send_msg("Ok", f"privilege {p.id} edited")

    def do_privilege_delete_by_id(self, conn, req):
        p = self._privilege(req)
        del self.privileges[p.id]
        conn.send_msg("Ok", f"privilege {p.id} deleted")

    def do_privilege_query_by_id(self, conn, req):
        conn.send_msg("Ok", self._privilege(req).item())

    def do_privilege_list(self, conn, req):
        conn.send_msg("Ok", [p.item() for _, p in sorted(self.privileges.items())])

    # --- workspace records ------------------------------------------------------------

    def do_workspace_add(self, conn, req):
        name = self._fresh(self.workspaces, req["name"], "workspace")
        self.workspaces[name] = Workspace(self._next("workspace"), name, req["root"], req["mapping"], req["desc"],
                                          req["lock"], **self._stamp(req))
        conn.send_msg("Ok", f"workspace {name} added")

    def do_workspace_edit(self, conn, req):
        ws = self._workspace(req, "name")
        new_name = req["new_name"]
        if new_name and new_name != ws.name:
            if new_name in self.workspaces:
                raise Refused(f"workspace {new_name} already exists")
            old = ws.name
            del self.workspaces[old]
            ws.name = new_name
            self.workspaces[new_name] = ws
            for c in self.changes.values():
                if c.workspace == old:
                    c.workspace = new_name
            self.have = {((new_name if w == old else w), a): v for (w, a), v in self.have.items()}
        # Empty texts and a lock of -1 leave their fields as they are.
        given = dict(req, root=req["root"] or None, mapping=req["mapping"] or None, desc=req["desc"] or None,
                     lock=None if req["lock"] == -1 else req["lock"])
        self._update(ws, given, ("root", "mapping", "desc", "lock"))
        ws.remap()
        conn.send_msg("Ok", f"workspace {ws.name} edited")

    def do_workspace_delete(self, conn, req):
        ws = self._workspace(req, "name")
        if any(c.opened for c in self._pendings(ws)):
            raise Refused(f"workspace {ws.name} has opened files")
        del self.workspaces[ws.name]
        self.have = {k: v for k, v in self.have.items() if k[0] != ws.name}
        conn.send_msg("Ok", f"workspace {ws.name} deleted")

    def do_workspace_query(self, conn, req):
        conn.send_msg("Ok", self._workspace(req, "name").item())

    def do_workspace_list(self, conn, req):
        items = [w.item() for w in sorted(self.workspaces.values(), key=lambda w: w.id)]
        conn.send_msg("Ok", _page(items, req["max_number"], req["offset"], req["descending"]))

    # --- changes ----------------------------------------------------------------------

    def do_change_new(self, conn, req):
        c = self._new_change(self._workspace(req), req, req["desc"])
        conn.send_msg("Ok", str(c.number))

    def do_change_edit(self, conn, req):
        changes = [self._find(self.changes, n, "change") for n in req["change_list"]]
        if not changes:
            raise Refused("no changes to edit")
        for c in changes:
            c.desc = req["desc"]
        conn.send_msg("Ok", [[c.number for c in changes], req["desc"]])

    def do_change_delete(self, conn, req):
        ws = self._workspace(req)
        doomed = [self._pending(ws, req, n) for n in req["change_list"]]
        if not doomed:
            raise Refused("no pending changes to delete")
        for c in doomed:
            if c.opened:
                raise Refused(f"pending {c.number} has opened files, revert them first")
            if c.number in self.shelves:
                raise Refused(f"pending {c.number} has shelved files, delete them first")
        for c in doomed:
            del self.changes[c.number]
            self.locks = {a: n for a, n in self.locks.items() if n != c.number}
        conn.send_msg("Ok", [c.number for c in doomed])

    def do_change_list(self, conn, req):
        status = SUBMITTED if req["status"] == SUBMITTED else PENDING
        picked = [n for n, c in sorted(self.changes.items())
                  if c.status == status and all(not req[k] or req[k] == getattr(c, a) for k, a in (
                      ("query_user", "user"), ("query_workspace", "workspace"), ("query_host", "host")))]
        conn.send_msg("Ok", _page(picked, req["max_number"], req["offset"], req["descending"]))

    def do_change_list_status(self, conn, req):
        # A number the server does not know gets its number alone.
        conn.send_msg("Ok", [self.changes[n].info() if n in self.changes else {"change": n}
                             for n in req["change_list"]])

    def _change_files(self, c):
        if c.status == SUBMITTED:
            return [{"arc_file": a, "version": v, "op": op} for a, v, op in c.made]
        out = []
        for arc, op in sorted(c.opened.items()):
            versions = self.files.get(arc)
            out.append({"arc_file": arc, "version": versions[-1].number if versions else None, "op": op})
        return out

    def do_changelist_query(self, conn, req):
        items = []
        for n in req["change_list"]:
            c = self.changes.get(n)
            if c is not None:
                info = c.info()
                del info["status"]
                items.append({**info, "change_file_list": self._change_files(c)})
        conn.send_msg("Ok", items)

    def do_pendinglist_query(self, conn, req):
        wanted = req["pending_list"]
        picked = [c for c in self._pendings() if not wanted or c.number in wanted]
        conn.send_msg("Ok", [{"change": c.number, "user": c.user, "host": c.host, "workspace": c.workspace,
                              "desc": c.desc, "time": c.time, "file_list": sorted(c.opened)}
                             for c in sorted(picked, key=lambda c: c.number)])

    def do_pending(self, conn, req):
        ws = self._workspace(req)
        picked = self._mine(None, ws, req, req["pendinglist"]) if req["path_list"] or req["pendinglist"] else {}
        if not picked:
            raise Refused("no files to move")
        target = self._pending(ws, req, req["new_pending"]) if req["new_pending"] != -1 else \
            self._new_change(ws, req, "")
        for arc, source in picked.items():
            target.opened[arc] = source.opened.pop(arc)
            if self.locks.get(arc) == source.number:
                self.locks[arc] = target.number
        conn.send_msg("Ok", {"new_pending": target.number, "arc_file_list": list(picked)})

    # --- the file tree ------------------------------------------------------------------

    def do_find(self, conn, req):
        pattern = self._pattern(req)
        folder = self._arc(None, req["path"]) or "//"
        if not folder.endswith("/") and folder in self.files:
            under = {folder}
        else:
            under = {a for a in self.files if selector_matches(a, folder.rstrip("/") + "/")}
        picked = [a for a in sorted(under)
                  if (req["include_deleted"] or self.files[a][-1].op != "delete") and pattern.search(a)
                  and fnmatch.fnmatchcase(a.rsplit("/", 1)[-1], req["name"] or "*")]
        picked = _page(picked, req["max_number"], 0, req["descending"])
        conn.send_msg("Ok", [{"path": a, "latest_is_deleted": self.files[a][-1].op == "delete"} for a in picked])

    def do_history(self, conn, req):
        arc = req["file"]
        versions = self.files.get(arc)
        if not versions:
            raise Refused(f"{arc} -- no such file")
        out = []
        for v in versions:
            c = self.changes[v.change]
            out.append({"version": v.number, "op": v.op, "time": c.time, "submitted_user": c.user,
                        "submitted_host": c.host, "submitted_workspace": c.workspace, "size": v.size,
                        "change": c.number, "desc": c.desc})
        conn.send_msg("Ok", {"file": arc, "history_version": _page(out, req["max_number"], req["offset"],
                                                                    req["descending"])})

    def do_erase(self, conn, req):
        erased, kept = [], []
        for entry in req["arc_path_list"]:
            arcs, unmatched = self._select(None, req, [entry], self.files)
            kept += unmatched
            for arc in arcs:
                if self._opened(arc) or arc in self.locks:
                    kept.append(arc)
                else:
                    erased.append(arc)
        erased, kept = list(dict.fromkeys(erased)), list(dict.fromkeys(kept))  # entries may overlap
        for arc in erased:
            del self.files[arc]
        gone = set(erased)
        self.have = {k: v for k, v in self.have.items() if k[1] not in gone}
        conn.send_msg("Recv", {"process_erasing_path_list": erased, "unable_to_deleted_file_list": kept})

    def _list_folder(self, folder, req):
        """(path, names) of one ls entry: files and, with ls_dir, folders below the folder."""
        live = set(self.files) if req["indel"] else self._live()
        below = sorted(a for a in live if a.startswith(folder))
        if req["recur"]:
            if req["ls_dir"]:
                folders = {a[:i + 1] for a in below for i in range(len(folder), len(a)) if a[i] == "/"}
                return folder, sorted(folders)
            return folder, below
        names = set()
        for a in below:
            rest = a[len(folder):]
            if ("/" in rest) == bool(req["ls_dir"]):
                names.add(rest.split("/", 1)[0])
        return folder, sorted(names)

    def do_ls(self, conn, req):
        ws = self.workspaces.get(req["workspace"])
        pattern = self._pattern(req)
        out = []
        for entry in req["path_list"] or ["//"]:
            arc = self._arc(ws, entry)
            if arc and not arc.endswith("/") and arc in self.files:
                parent, name = arc.rsplit("/", 1)
                out.append((parent + "/", [name]))
                continue
            folder = (arc or "").rstrip("/") + "/"
            path, names = self._list_folder(folder, req)
            names = [n for n in names if pattern.search(n if req["recur"] else path + n)]
            if not arc or not names and not any(a.startswith(folder) for a in self.files):
                conn.send_msg("Warning", f"{entry} -- no such folder")
                continue
            out.append((path, names))
        conn.send_msg("Recv", [list(pair) for pair in out])

    # --- opened files -------------------------------------------------------------------

    def do_add(self, conn, req):
        ws = self._workspace(req)
        pattern = self._pattern(req)
        fresh = []
        live = self._live()
        for arc in dict.fromkeys(req["arc_file_list"]):
            if not arc.startswith("//") or arc.endswith("/") or self.local(ws, arc) is None:
                conn.send_msg("Warning", f"{arc} -- not a file of workspace {ws.name}")
            elif arc in live or self._opened(arc):
                conn.send_msg("Warning", f"{arc} -- already under control")
            elif pattern.search(arc):
                fresh.append(arc)
        if not fresh:
            raise Refused("no files added")
        c = self._pending(ws, req, req["pending"])
        c.opened.update(dict.fromkeys(fresh, "add"))
        conn.send_msg("Ok", {"pending": c.number, "arc_file_list": fresh})

    def _open_existing(self, conn, req, action):
        """Opens the live files the request names in a pending change of the workspace;
        files already opened there are left out. (pending, server paths)."""
        ws = self._workspace(req)
        arcs, unmatched = self._select(ws, req, req["path_list"], self._live())
        self._warn_unmatched(conn, unmatched)
        arcs = [a for a in arcs if self._opened_in(ws, a) is None]
        if not arcs:
            raise Refused(f"no files to {action}")
        c = self._pending(ws, req, req["pending"])
        c.opened.update(dict.fromkeys(arcs, action))
        return ws, c, arcs

    def do_edit(self, conn, req):
        _, c, arcs = self._open_existing(conn, req, "edit")
        conn.send_msg("Recv", {"pending": c.number, "arc_file_list": arcs})

    def do_delete(self, conn, req):
        ws, c, arcs = self._open_existing(conn, req, "delete")
        items = [{"arc_file": a, "client_file": self.local(ws, a), "mod_time": self.have.get((ws.name, a), (0, None))[1]}
                 for a in arcs]
        conn.send_msg("Recv", {"pending": c.number, "delete_item_list": items})

    def _mine(self, conn, ws, req, numbers):
        """The workspace's files opened in the pending changes `numbers` (all of its own for
        none) that the request's path list names (all for an empty list) and its rgx matches:
        {server path: pending change}. Entries that name none are warned about, when `conn`
        is given (a command that reads one reply only takes no warning)."""
        sources = [self._pending(ws, req, n) for n in numbers] or self._pendings(ws)
        opened = {a: c for c in sources for a in c.opened}
        if req["path_list"]:
            arcs, unmatched = self._select(ws, req, req["path_list"], opened)
            if conn is not None:
                self._warn_unmatched(conn, unmatched, "not opened in this workspace")
        else:
            pattern = self._pattern(req)
            arcs = sorted(a for a in opened if pattern.search(a))
        return {a: opened[a] for a in arcs}

    def do_revert(self, conn, req):
        ws = self._workspace(req)
        picked = self._mine(conn, ws, req, req["pending_list"])
        if not picked:
            raise Refused("no files to revert")
        pairs = []
        for arc, c in sorted(picked.items()):
            pairs.append([arc, c.opened.pop(arc)])
            if self.locks.get(arc) == c.number:
                del self.locks[arc]
        conn.send_msg("Ok", pairs)

    # --- locks ----------------------------------------------------------------------

    def _lock_targets(self, conn, ws, req):
        known = self._live() | {a for c in self._pendings() for a in c.opened}
        arcs, unmatched = self._select(ws, req, req["path_list"], known) if req["path_list"] else ([], [])
        self._warn_unmatched(conn, unmatched)
        for n in req["pending_list"]:
            arcs += sorted(self._pending(ws, req, n).opened)
        return list(dict.fromkeys(arcs))

    def do_lock(self, conn, req):
        ws = self._workspace(req)
        done = []
        for arc in self._lock_targets(conn, ws, req):
            other = self._locked_by_other(ws, arc)
            if other is not None:
                conn.send_msg("Warning", f"{arc} -- locked by {other.user} in workspace {other.workspace}")
                continue
            c = self._opened_in(ws, arc) or self._pending(ws, req, -1)
            self.locks[arc] = c.number
            done.append(f"{arc} -- locked in pending {c.number}")
        if not done:
            raise Refused("no files locked")
        conn.send_msg("Ok", done)

    def do_unlock(self, conn, req):
        ws = self._workspace(req)
        done = []
        for arc in self._lock_targets(conn, ws, req):
            holder = self.changes.get(self.locks.get(arc))
            if holder is None:
                conn.send_msg("Warning", f"{arc} -- not locked")
            elif holder.workspace != ws.name and not req["force"]:
                conn.send_msg("Warning", f"{arc} -- locked by {holder.user} in workspace {holder.workspace}")
            else:
                del self.locks[arc]
                done.append(f"{arc} -- unlocked")
        if not done:
            raise Refused("no files unlocked")
        conn.send_msg("Ok", done)

    # --- status -----------------------------------------------------------------------

    def do_status(self, conn, req):
        ws = self._workspace(req)
        known = set(self.files) | {a for c in self._pendings() for a in c.opened}
        arcs, unmatched = self._select(ws, req, req["path_list"], known)
        self._warn_unmatched(conn, unmatched)
        conn.send_msg("Ok", [self._status_item(ws, arc) for arc in arcs])

    def _status_item(self, ws, arc):
        item = {"arc_file": arc, "client_file": self.local(ws, arc)}
        opened = self._opened(arc)
        for c, op in opened:
            if c.workspace == ws.name:
                item.update(self_edit_pending=c.number, self_edit_op=op)
        others = [(c, op) for c, op in opened if c.workspace != ws.name]
        if others:
            item["other_edit_pending_list"] = [c.number for c, _ in others]
            item["other_edit_op_list"] = [op for _, op in others]
            item["other_edit_host_item_list"] = [self._holder(c) for c, _ in others]
        holder = self.changes.get(self.locks.get(arc))
        if holder is not None and holder.workspace == ws.name:
            item["self_lock_pending"] = holder.number
        elif holder is not None:
            item.update(other_lock_pending=holder.number, other_lock_host_item=self._holder(holder))
        versions = self.files.get(arc)
        if versions:
            last = versions[-1]
            item["version_count"] = len(versions)
            if (ws.name, arc) in self.have:
                item["mod_time"] = self.have[(ws.name, arc)][1]
            item.update(version=last.number, hash=last.content, size=last.size, change=last.change,
                        submit_time=self.changes[last.change].time, last_is_deleted=last.op == "delete")
        return {k: v for k, v in item.items() if v is not None}

    # --- sync -------------------------------------------------------------------------

    def _sync_targets(self, ws, req):
        """{server path: the version to sync to} of the files the request names."""
        if req["change_list"]:
            wanted = set(req["change_list"])
            pattern = self._pattern(req)
            targets = {}
            for arc, versions in self.files.items():
                hits = [v for v in versions if v.change in wanted]
                if hits and pattern.search(arc):
                    targets[arc] = hits[-1]
            return targets
        arcs, _ = self._select(ws, req, req["path_list"], self.files)
        return {a: self.files[a][-1] for a in arcs}

    def do_sync(self, conn, req):
        ws = self._workspace(req)
        listed = []
        for arc, v in sorted(self._sync_targets(ws, req).items()):
            local = self.local(ws, arc)
            opened = self._opened_in(ws, arc)
            if local is None:
                continue
            if opened is not None:
                conn.send_msg("Warning", f"{arc} -- opened for {opened.opened[arc]}, not synced")
                continue
            have = self.have.get((ws.name, arc))
            removal = v.op == "delete"
            # Forced, every live file comes again; a removal only ever for a copy the workspace holds.
            if not have and removal or have and have[0] == v.number and not req["force"]:
                continue
            listed.append((len(listed) + 1, arc, local, v.number, have[1] if have else None, v.size,
                           None if removal else v.content))
        if not listed:
            conn.send_msg("Ok", "file(s) up-to-date.")
            return
        conn.send_msg("Recv", sync_file_list(listed))
        marks = [False] * len(listed) if req["force"] else conn.recv_json(list, len(listed))
        placed = []
        for entry, marked in zip(listed, marks):
            conn.send_msg("Recv", str(entry[0]))
            if marked:
                continue
            if entry[6] is None:
                self.have.pop((ws.name, entry[1]), None)
            else:
                conn.send_file(self.blobs[entry[6]])
                placed.append(entry)
        # The client's worker reports each placed file's new local time, in list order.
        for entry in placed:
            self.have[(ws.name, entry[1])] = (entry[3], int(conn.recv_send()))

    # --- uploads ----------------------------------------------------------------------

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

    def _hash_step(self, conn, ws, arcs, length):
        """The content ids of the files, refused when another workspace holds a lock on one;
        answers which of them the server already stores."""
        ids = conn.recv_json(list, length)
        locked = self._lock_texts(ws, arcs)
        if any(locked):
            conn.send_msg("Error", locked)
            return None
        conn.send_msg("Ok", "content ids received")
        return ids

    def do_submit(self, conn, req):
        ws = self._workspace(req)
        opened = self._mine(conn, ws, req, [req["pending"]] if req["pending"] != -1 else [])
        arcs = list(opened)
        if not arcs:
            raise Refused("no files to submit")
        sources = {c.number: c for c in opened.values()}
        own_locks = [a for a in arcs if self.locks.get(a) in sources]
        if own_locks:
            conn.send_msg("Info", own_locks)
        uploads = [a for a in arcs if opened[a].opened[a] != "delete"]
        conn.send_msg("Recv", [{"id": i + 1, "file": a} for i, a in enumerate(uploads)])
        ids = self._hash_step(conn, ws, uploads, len(uploads))
        if ids is None:
            return
        stored = [cid in self.blobs for cid in ids]
        conn.send_msg("Recv", stored)
        times, bad = {}, []
        for i, arc in enumerate(uploads):
            id_hash = conn.recv_json(dict)
            if id_hash.get("id") != i + 1 or id_hash.get("hash") != ids[i]:
                raise ProtocolError(f"IdHash {id_hash} does not name file {i + 1} with its content id")
            if not stored[i] and not self._recv_upload(conn, ids[i], arc, bad):
                return
            times[arc] = id_hash["modified"]
        if bad:
            raise Refused(bad[0])
        desc = req["desc"] or next((c.desc for _, c in sorted(sources.items()) if c.desc), "")
        change = self._new_change(ws, req, desc, SUBMITTED)
        cids = dict(zip(uploads, ids))
        for arc in arcs:
            source = opened[arc]
            op = source.opened.pop(arc)
            versions = self.files.setdefault(arc, [])
            op = "add" if op != "delete" and (not versions or versions[-1].op == "delete") else op
            cid = cids.get(arc)
            versions.append(Version(len(versions) + 1, op, cid, None if cid is None else len(self.blobs[cid]),
                                    change.number))
            change.made.append((arc, len(versions), op))
            if arc in times:
                self.have[(ws.name, arc)] = (len(versions), times[arc])
            else:
                self.have.pop((ws.name, arc), None)
            if self.locks.get(arc) == source.number:
                del self.locks[arc]
        self._drop_empty(sources)
        conn.send_msg("Recv", {"change": change.number, "op": "submit", "path_list": arcs})

    # --- shelves ----------------------------------------------------------------------

    def do_shelve_add(self, conn, req):
        ws = self._workspace(req)
        pattern = self._pattern(req)
        accepted, refused = [], []
        for arc in dict.fromkeys(req["arc_list"]):
            ok = arc.startswith("//") and not arc.endswith("/") and self.local(ws, arc) is not None
            (accepted if ok and pattern.search(arc) else refused).append(arc)
        if refused:
            conn.send_msg("Warning", refused)
        if not accepted:
            raise Refused("no files to shelve")
        c = self._pending(ws, req, req["pending"])
        conn.send_msg("Recv", accepted)
        ids = self._hash_step(conn, ws, accepted, len(accepted))
        if ids is None:
            return
        stored = [None if cid is None else cid in self.blobs for cid in ids]
        conn.send_msg("Recv", stored)
        bad = []
        for k, arc in enumerate(accepted):
            if stored[k] is False:
                index_path = conn.recv_json(dict)
                if index_path != {"index": k, "path": arc}:
                    raise ProtocolError(f"IndexPath {index_path} does not name file {k} ({arc})")
                if not self._recv_upload(conn, ids[k], arc, bad):
                    return
        if bad:
            raise Refused(bad[0])
        shelf = self.shelves.setdefault(c.number, {})
        shelf.update((arc, cid) for arc, cid in zip(accepted, ids) if cid is not None)
        if not shelf:
            del self.shelves[c.number]
        conn.send_msg("Recv", [f"{arc} -- shelved in pending {c.number}" for arc in accepted if arc in shelf])

    def do_shelve_query(self, conn, req):
        pattern = self._pattern(req)
        conn.send_msg("Recv", [sorted(a for a in self.shelves.get(n, {}) if pattern.search(a))
                               for n in req["pending_list"]])

    def _shelved(self, req, shelf):
        """The shelved paths the request's list names (all of them for an empty list),
        with None for each entry that names none."""
        if not req["arc_list"]:
            return sorted(shelf)
        names = []
        for entry in req["arc_list"]:
            arc = self._arc(None, entry) or entry
            hits = sorted(a for a in shelf if selector_matches(a, arc))
            names += hits or [None]
        return list(dict.fromkeys(names))

    def _shelf(self, req):
        shelf = self.shelves.get(req["pending"])
        if not shelf:
            raise Refused(f"pending {req['pending']} has no shelved files")
        return shelf

    def do_shelve_delete(self, conn, req):
        self._workspace(req)
        shelf = self._shelf(req)
        gone = [a for a in self._shelved(req, shelf) if a is not None]
        for arc in gone:
            del shelf[arc]
        if not shelf:
            del self.shelves[req["pending"]]
            self._drop_empty([req["pending"]])
        conn.send_msg("Recv", [f"{arc} -- deleted from the shelf of pending {req['pending']}" for arc in gone])

    def do_shelve_get(self, conn, req):
        self._workspace(req)
        shelf = self._shelf(req)
        names = self._shelved(req, shelf)
        conn.send_msg("Recv", names)
        for k, arc in enumerate(names):
            if arc is not None:
                conn.send_msg("Recv", {"index": k, "path": arc})
                conn.send_file(self.blobs[shelf[arc]])
