"""Data the server side builds for many tests: command codes, the workspace
record, the binary sync file list, digests of test content."""

import base64
import struct
from dataclasses import dataclass
from typing import Optional

from .hashing import blake3_hex, content_id  # noqa: F401  (re-exported)

CODES = {
    "add": 0x01, "change_new": 0x02, "change_edit": 0x03, "change_delete": 0x04,
    "change_list": 0x05, "change_list_status": 0x06, "changelist_query": 0x07,
    "delete": 0x08, "edit": 0x09, "erase": 0x0A, "find": 0x0B,
    "group_add": 0x0C, "group_delete": 0x0D, "group_edit": 0x0E, "group_query": 0x0F,
    "group_list": 0x10, "history": 0x11, "info": 0x12, "lock": 0x14,
    "login": 0x15, "connect": 0x15, "logout": 0x16, "ls": 0x17, "pending": 0x18,
    "pendinglist_query": 0x19, "privilege_add": 0x1A, "privilege_delete_by_id": 0x1B,
    "privilege_edit": 0x1C, "privilege_query_by_id": 0x1D, "privilege_list": 0x1E,
    "revert": 0x1F, "shelve_add": 0x20, "shelve_query": 0x21, "shelve_delete": 0x22,
    "shelve_get": 0x23, "status": 0x24, "submit": 0x25, "sync": 0x26, "unlock": 0x27,
    "user_add": 0x28, "user_delete": 0x29, "user_edit": 0x2A, "user_query": 0x2B,
    "user_list": 0x2C, "workspace_add": 0x2D, "workspace_delete": 0x2E,
    "workspace_edit": 0x2F, "workspace_query": 0x30, "workspace_list": 0x31,
}


def workspace_item(root, mapping, name="ws", id=1, description="", lock=0,
                   user="bob", host="host", time=0):
    """A workspace record as the server sends it (keys in their declared order)."""
    return {
        "id": id, "name": name, "root": root, "mapping": mapping,
        "description": description, "lock": lock, "user": user, "host": host, "time": time,
    }


# --- the sync file list: little-endian, fixed width ------------------------------

class _InnerAbsent:
    """A twice-optional value that is present with an absent inner value (tags 1, 0)."""

    def __repr__(self):
        return "INNER_ABSENT"

    def __reduce__(self):
        return "INNER_ABSENT"


INNER_ABSENT = _InnerAbsent()


def le_u64(n):
    return struct.pack("<Q", n)


def le_i64(n):
    return struct.pack("<q", n)


def enc_text(text):
    raw = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    return le_u64(len(raw)) + raw


def enc_optional(value, encode):
    return b"\0" if value is None else b"\1" + encode(value)


def enc_twice_optional(value, encode):
    if value is None:
        return b"\0"
    if value is INNER_ABSENT:
        return b"\1\0"
    return b"\1\1" + encode(value)


@dataclass
class SyncFile:
    """One entry of the sync file list. `hash` present (a text) means content follows;
    None or INNER_ABSENT means the local copy is to be removed."""

    id: int
    arc_file: str
    client_file: str
    version: Optional[int] = None
    mod_time: Optional[int] = None
    size: object = None
    hash: object = None

    def encode(self):
        return b"".join((
            le_i64(self.id),
            enc_text(self.arc_file),
            enc_text(self.client_file),
            enc_optional(self.version, le_i64),
            enc_optional(self.mod_time, le_i64),
            enc_twice_optional(self.size, le_u64),
            enc_twice_optional(self.hash, enc_text),
        ))


def sync_file_list(files, count=None):
    """The binary list; `count` overrides the record count for malformed cases."""
    return le_u64(len(files) if count is None else count) + b"".join(f.encode() for f in files)


def sync_file_list_b64(files, count=None):
    """The list as the Base64 text (standard alphabet, padded) the server sends."""
    return base64.b64encode(sync_file_list(files, count)).decode("ascii")
