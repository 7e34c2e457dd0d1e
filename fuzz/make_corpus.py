#!/usr/bin/env python3
"""Writes the starting corpus of every fuzz target into fuzz/corpus/<target>/.

The starting inputs are the protocol's own examples, built with the test peer's wire
code (tests/python/peer), which knows the format from the wire rules alone.
Only the inputs named here are (re)written; other files in the corpus folders,
such as the regression cases of past findings, are left alone.

    /usr/bin/python3 fuzz/make_corpus.py
"""

import json
import os
import random
import struct
import sys

import zstandard

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))

from peer.records import INNER_ABSENT, SyncFile, sync_file_list  # noqa: E402
from peer.wire import (  # noqa: E402
    MARK_FILE, MARK_MESSAGE, blake3_hex, end_frame, envelope, frame_header, frame_stream,
)

CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def zstd_stream(data):
    """One zstd frame as the client's streaming compressor makes it (level 1, no size)."""
    c = zstandard.ZstdCompressor(level=1).compressobj()
    return c.compress(data) + c.flush()


def text_content(n):
    line = b"the quick brown fox jumps over the lazy dog 0123456789\n"
    return (line * (n // len(line) + 1))[:n]


# --- frames: byte 0 = bit 0 file content, bit 1 assembled script ---------------

RAW_MESSAGE, RAW_FILE, SCRIPT_MESSAGE, SCRIPT_FILE = 0, 1, 2, 3
# Bit 2 with bits 3-7 choosing the size: the bytes arrive in pieces (fuzz/frames.cpp kPieceSizes).
PIECE_SIZES = [1, 2, 3, 5, 7, 9, 10, 11, 13, 17, 64, 127, 128, 129, 137, 138, 139, 146, 147, 500, 1000, 4095,
               4096, 4097, 8191, 8192, 8193, 8201, 8202, 8203, 16384, 65535]


def in_pieces(mode, size):
    return mode | 4 | PIECE_SIZES.index(size) << 3


def script_data(payload, times=1):
    return bytes([(times - 1) << 2]) + struct.pack(">H", len(payload)) + payload


SCRIPT_END = bytes([1])


def script_fault(fault, operand):
    return bytes([2 | fault << 2, operand])


def frames():
    ok = envelope("Ok", "")
    recv = envelope("Recv", json.dumps({"pending": 7, "arc_file_list": ["//proj/a.txt"]}))
    write("frames", "message-envelope", bytes([RAW_MESSAGE]) + frame_stream(ok.encode()))
    write("frames", "message-two-envelopes",
          bytes([RAW_MESSAGE]) + frame_stream(recv.encode()) + frame_stream(envelope("Ok", "done").encode()))
    write("frames", "message-empty", bytes([RAW_MESSAGE]) + frame_stream(b""))
    big = envelope("Recv", "x" * 8200).encode()
    write("frames", "message-8192-and-more", bytes([RAW_MESSAGE]) + frame_stream(big))
    # A data frame of 0 bytes changes neither digest nor total.
    write("frames", "message-zero-frame",
          bytes([RAW_MESSAGE]) + frame_header(MARK_MESSAGE, 0, 0) + frame_stream(ok.encode()))
    write("frames", "message-upper-digest",
          bytes([RAW_MESSAGE]) + end_frame(MARK_MESSAGE, blake3_hex(b"").upper(), 0))
    write("frames", "message-wrong-total", bytes([RAW_MESSAGE]) + end_frame(MARK_MESSAGE, blake3_hex(b""), 1))
    write("frames", "message-size-8193", bytes([RAW_MESSAGE]) + frame_header(MARK_MESSAGE, 0, 8193))
    write("frames", "message-is-end-2", bytes([RAW_MESSAGE]) + frame_header(MARK_MESSAGE, 2, 1) + b"x")
    write("frames", "message-file-mark", bytes([RAW_MESSAGE]) + frame_header(MARK_FILE, 0, 1) + b"x")
    write("frames", "message-not-utf8", bytes([RAW_MESSAGE]) + frame_stream(b"\xff\xfe"))
    write("frames", "message-cut-after-header", bytes([RAW_MESSAGE]) + frame_header(MARK_MESSAGE, 0, 5))

    small = zstd_stream(b"hello, world\n")
    write("frames", "file-small", bytes([RAW_FILE]) + frame_stream(small, MARK_FILE))
    write("frames", "file-empty", bytes([RAW_FILE]) + frame_stream(zstd_stream(b""), MARK_FILE))
    write("frames", "file-no-content", bytes([RAW_FILE]) + frame_stream(b"", MARK_FILE))
    write("frames", "file-small-frames", bytes([RAW_FILE]) + frame_stream(zstd_stream(text_content(5000)), MARK_FILE, 7))
    write("frames", "file-two-streams",
          bytes([RAW_FILE]) + frame_stream(small, MARK_FILE) + frame_stream(zstd_stream(b"second"), MARK_FILE))
    write("frames", "file-message-mark", bytes([RAW_FILE]) + frame_stream(small, MARK_MESSAGE))
    cut = small[:-3]
    write("frames", "file-cut-zstd", bytes([RAW_FILE]) + frame_stream(cut, MARK_FILE))

    # Scripts: the harness computes digests, so mutations keep reaching the decoder.
    write("frames", "script-message", bytes([SCRIPT_MESSAGE]) + script_data(ok.encode()) + SCRIPT_END)
    write("frames", "script-message-faults",
          bytes([SCRIPT_MESSAGE]) + script_data(ok.encode()) + script_fault(0, 5) + script_data(b"x")
          + script_fault(1, 0) + script_fault(2, 3) + script_fault(3, 0))
    for name, content in [("script-file-text", text_content(70000)),
                          ("script-file-128k", bytes(range(256)) * 512),
                          ("script-file-256k-text", text_content(262144)),
                          ("script-file-64k", text_content(65536)),
                          ("script-file-empty", b"")]:
        z = zstd_stream(content)
        script = b"".join(script_data(z[i:i + 4000]) for i in range(0, len(z), 4000))
        write("frames", name, bytes([SCRIPT_FILE]) + script + SCRIPT_END)
    two = zstd_stream(b"first frame ") + zstd_stream(b"second frame")
    write("frames", "script-file-two-zstd-frames", bytes([SCRIPT_FILE]) + script_data(two) + SCRIPT_END)

    # Pieces: frames cut across receives, and streams longer than the read buffer.
    write("frames", "chunked-message-two-envelopes",
          bytes([in_pieces(RAW_MESSAGE, 7)]) + frame_stream(recv.encode()) + frame_stream(envelope("Ok", "").encode()))
    write("frames", "chunked-message-8192-and-more", bytes([in_pieces(RAW_MESSAGE, 8203)]) + frame_stream(big))
    write("frames", "chunked-file-small-frames",
          bytes([in_pieces(RAW_FILE, 10)]) + frame_stream(zstd_stream(text_content(5000)), MARK_FILE, 7))
    long_line = envelope("Recv", "y" * 1000).encode()
    write("frames", "chunked-script-long-message",
          bytes([in_pieces(SCRIPT_MESSAGE, 139)]) + script_data(b"[", 1) + script_data(b" " * 1000, 64)
          + script_data(long_line) + SCRIPT_END)
    raw = zstd_stream(random.Random(1).randbytes(3000))
    write("frames", "chunked-script-file-long",
          bytes([in_pieces(SCRIPT_FILE, 4097)]) + script_data(raw, 30) + script_data(b"", 8) + SCRIPT_END)


# --- envelopes -------------------------------------------------------------------

def envelopes():
    cases = {
        "object": '{"mf":"Ok","detail":"x"}',
        "object-reversed": '{"detail":"x","mf":"Ok"}',
        "array": '["Recv","[1,2]"]',
        "flag-object": '{"mf":{"Recv":null},"detail":"3"}',
        "extra-key": '{"mf":"Error","extra":[1,[2,{"a":null}]],"detail":"bad"}',
        "white-space": ' {"mf" : "Info" ,\r\n\t"detail" : ""} \n',
        "escapes": '{"mf":"Warning","detail":"a\\"\\\\\\n\\u001b/\\ud83d\\ude00\u00e9"}',
        "wrong-case": '{"mf":"ok","detail":"x"}',
        "missing-detail": '{"mf":"Ok"}',
        "duplicate": '{"mf":"Ok","mf":"Ok","detail":"x"}',
        "trailing": '{"mf":"Ok","detail":"x"}x',
        "short-array": '["Ok"]',
        "empty": "",
    }
    for name, text in cases.items():
        write("envelope", name, text)
    for flag in ("Close", "Debug", "Send", "DialogOk", "DialogError", "DialogInfo", "DialogWarning"):
        write("envelope", "flag-" + flag, envelope(flag, "d"))


# --- records and payloads: byte 0 picks the reader (order of fuzz/records.cpp) ---

READERS = [
    "UserQueryItem", "UserQueryItem[]", "GroupQueryItem", "GroupQueryItem[]",
    "PrivilegeQueryItem", "PrivilegeQueryItem[]", "WorkspaceItem", "WorkspaceItem[]",
    "SerInfo", "FindItem[]", "ChangeInfo[]", "PendingFileInfo[]", "ChangeFileInfo[]",
    "StatusItem[]", "EditInfo", "AddInfo", "DeleteInfo", "EraseInfo", "PendingInfo",
    "InfoHeader", "HistoryInfo", "IdPath[]", "IndexPath",
    "text[]", "bool[]", "optional bool[]", "optional text[]", "i64[]", "change_edit pair",
    "ls pairs", "revert pairs", "text[][]", "sync id", "change_new decimal",
]


def records():
    user = {"name": "bob", "fullname": "Bob B", "email": "b@x", "desc": "", "group": "dev",
            "user": "root", "host": "h", "time": 1700000000000}
    group = {"name": "dev", "email": "d@x", "desc": "", "group": "", "user": "root", "host": "h", "time": 1}
    privilege = {"id": 3, "group_name": "dev", "permission": "write", "path": "//proj/", "comment": "",
                 "user": "root", "host": "h", "time": 2}
    workspace = {"id": 1, "name": "ws", "root": "C:/ws/", "mapping": "//proj/... --> ./...\n-//proj/private/...",
                 "description": "", "lock": 1, "user": "bob", "host": "h", "time": 3}
    ser_info = {"ser_version": "1.0", "ip_port": "127.0.0.1:9000", "arc_root": "/arc", "hash_data_root": "/data",
                "login_expired_time": 600, "login_failed_tolerance": 5, "login_failed_sleep": 18446744073709551615,
                "password_min_length": 8, "server_online_time": "3 days"}
    host = {"id": 1, "user": "eve", "host": "h2", "workspace": "ws2"}
    status = {"arc_file": "//proj/a.txt", "client_file": "C:/ws/a.txt", "self_edit_pending": 4,
              "self_edit_op": "edit", "other_edit_pending_list": [], "other_edit_op_list": ["add"],
              "other_edit_host_item_list": [host], "other_lock_pending": None, "other_lock_host_item": host,
              "version_count": 2, "mod_time": 5, "version": 2, "hash": "ab", "size": 10, "change": 9,
              "submit_time": 6, "last_is_deleted": False}
    history = {"file": "//proj/a.txt", "history_version": [
        {"version": 1}, {"version": 2, "op": "edit", "time": 7, "submitted_user": "bob", "submitted_host": "h",
                         "submitted_workspace": "ws", "size": 3, "change": 8, "desc": "d"}]}
    inputs = {
        "UserQueryItem": [user, list(user.values())],
        "UserQueryItem[]": [[user, list(user.values())], []],
        "GroupQueryItem": [group],
        "GroupQueryItem[]": [[group]],
        "PrivilegeQueryItem": [privilege],
        "PrivilegeQueryItem[]": [[privilege]],
        "WorkspaceItem": [workspace, list(workspace.values())],
        "WorkspaceItem[]": [[workspace]],
        "SerInfo": [ser_info],
        "FindItem[]": [[{"path": "//proj/a.txt", "latest_is_deleted": False}, ["//proj/b", True]]],
        "ChangeInfo[]": [[{"change": 1}, {"change": 2, "status": 1, "user": "bob", "host": "h", "workspace": "ws",
                                          "desc": "d", "time": 9}, [3, None, None, None, None, None, None]]],
        "PendingFileInfo[]": [[{"change": 4, "user": "bob", "host": "h", "workspace": "ws", "desc": None,
                                "file_list": ["//proj/a.txt"]}]],
        "ChangeFileInfo[]": [[{"change": 5, "user": "bob", "host": "h", "workspace": "ws", "time": 1,
                               "change_file_list": [{}, {"arc_file": "//proj/a", "version": 2, "op": "add"}]}]],
        "StatusItem[]": [[status], [{"arc_file": "//proj/a.txt"}], [],
                         [["//p/a", None, None, None, None, None, None, None, None, None, None, None, None, None,
                           None, None, None, None]]],
        "EditInfo": [{"pending": -1, "arc_file_list": ["//proj/a.txt"]}],
        "AddInfo": [{"pending": 3, "arc_file_list": []}],
        "DeleteInfo": [{"pending": 3, "delete_item_list": [{"arc_file": "//proj/a", "client_file": "C:/ws/a",
                                                            "mod_time": 1}, {"arc_file": "//proj/b"}]}],
        "EraseInfo": [{"process_erasing_path_list": ["//proj/"], "unable_to_deleted_file_list": []}],
        "PendingInfo": [{"new_pending": 2, "arc_file_list": ["//proj/a"]}],
        "InfoHeader": [{"change": 10, "op": "submit", "path_list": ["//proj/a"]}],
        "HistoryInfo": [history, {"file": "//proj/a", "history_version": []}],
        "IdPath[]": [[{"id": 0, "file": "//proj/a"}, [1, "//proj/b"]]],
        "IndexPath": [{"index": 3, "path": "//proj/a"}, [3, "//proj/a"]],
        "text[]": [["a", "\u00e9\U0001f600"]],
        "bool[]": [[True, False]],
        "optional bool[]": [[True, None, False]],
        "optional text[]": [["a", None]],
        "i64[]": [[1, -9223372036854775808, 9223372036854775807]],
        "change_edit pair": [[[1, 2], "moved"]],
        "ls pairs": [[["//proj/", ["a", "b/"]]]],
        "revert pairs": [[["//proj/a", None], ["//proj/b", "C:/ws/b"]]],
        "text[][]": [[["shelf", "//proj/a"], []]],
        "sync id": [" 7 ", "-1"],
        "change_new decimal": ["42", "+7", "-9223372036854775808", "9223372036854775808", "4 2"],
    }
    for name, values in inputs.items():
        index = READERS.index(name)
        for n, value in enumerate(values):
            text = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)
            file = name.replace("[]", "-list").replace(" ", "-") + "-" + str(n)
            write("records", file, bytes([index]) + text.encode("utf-8"))


# --- the sync file list and its Base64 text --------------------------------------

def sync_lists():
    full = SyncFile(-3, "//depot/ab", "/w/abc.txt", version=-1, mod_time=1700000000123, hash="f" * 40)
    lists = {
        "empty": sync_file_list([]),
        "minimal": sync_file_list([SyncFile(1, "", "")]),
        "full": sync_file_list([full]),
        "remove-inner-absent": sync_file_list([SyncFile(2, "//p/a", "/w/a", size=INNER_ABSENT, hash=INNER_ABSENT)]),
        "size-present": sync_file_list([SyncFile(2, "//p/a", "/w/a", size=12, hash="ab")]),
        "trailing-bytes": sync_file_list([SyncFile(1, "a", "b")]) + b"extra",
        "count-without-records": sync_file_list([], count=1),
        "huge-count": sync_file_list([SyncFile(1, "a", "b")], count=1 << 63),
        "two": sync_file_list([full, SyncFile(5, "//p/\u00e9", "/w/\u00e9")]),
    }
    for name, data in lists.items():
        write("sync_list", name, data)
    import base64
    for name in ("empty", "full", "two"):
        write("base64", "list-" + name, base64.b64encode(lists[name]))
    for name, text in {"empty": "", "one": "Zg==", "two": "Zm8=", "three": "Zm9v", "bits": "Zh==",
                       "no-padding": "Zg", "white-space": "Zm9v\n", "url-alphabet": "-_-_"}.items():
        write("base64", name, text)


# --- UTF-8 ------------------------------------------------------------------------

def utf8():
    cases = {
        "ascii": b"//proj/a.txt",
        "two-byte": "d\u00e9j\u00e0".encode(),
        "three-byte": "\u20ac\u3000\ufffd".encode(),
        "four-byte": "\U0001f600\U0010ffff".encode(),
        "overlong": b"\xc0\x80\xe0\x80\x80\xf0\x80\x80\x80",
        "surrogate": b"\xed\xa0\x80\xed\xbf\xbf",
        "above-max": b"\xf4\x90\x80\x80\xf5\x80",
        "truncated": b"a\xe2\x82",
        "stray-continuation": b"\x80\xbf",
    }
    for name, data in cases.items():
        write("utf8", name, data)


# --- mapping: root NUL mapping NUL server path NUL local path ---------------------

def mapping():
    cases = {
        "folder": ("C:/ws", "//proj/... --> /...", "//proj/a/b.txt", "C:\\ws\\a\\b.txt"),
        "exclusion": ("C:/ws/", "//proj/... --> ./...\n-//proj/private/...", "//proj/private/x",
                      "C:/ws/private/x"),
        "exclusion-with-local": ("/w", "//p/... --> /...\n-//p/tmp/... --> /tmp/...", "//p/tmp/a", "/w/tmp/a"),
        "later-wins": ("/w", "//p/... --> /a/...\r\n//p/... --> /b/...\n# comment\n\n", "//p/x", "/w/b/x"),
        "unusable-lines": ("/w", "a --> b --> c\n//alone\n--> /x\n-", "a", "b"),
        "dots": ("/w", "//p/x --> ./\n//p/y --> .\n//p/z --> ...\n//p/a.txt. --> ././a.txt", "//p/a.txt", "/w"),
        "every-occurrence": ("C:/w/", "//x/... --> ./...", "//x/y//x/z", "C:/w/yC:/w/z"),
        "unicode-space": ("/w", "\u3000//p/\u00e9/... --> /\u00e9/...\u2028", " //p/\u00e9/a ", "/w/\u00e9/a"),
        "empty": ("", "", "", ""),
    }
    for name, parts in cases.items():
        write("mapping", name, "\0".join(parts))


if __name__ == "__main__":
    frames()
    envelopes()
    records()
    sync_lists()
    utf8()
    mapping()
