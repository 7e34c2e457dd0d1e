"""Self-tests of the peer; none of them needs the module.

The client side here is written out again with plain sockets, struct and b3sum,
so that the peer is checked against an independent reading of the wire rules.
"""

import base64
import ctypes
import hashlib
import json
import os
import socket
import struct
import subprocess
import time

import pytest
import zstandard

import peer as p
from peer.harness import LogLines, run_fresh

# The official BLAKE3 test vector for empty input, first 64 bytes of output.
EMPTY_BLAKE3 = (
    "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"
    "e00f03e7b69af26b7faaf09fcd333050338ddfe085b8cc869ca98b206c08243a"
)


def b3sum_file(path):
    out = subprocess.run(["b3sum", "-l", "64", str(path)], capture_output=True, text=True, check=True)
    return out.stdout.split()[0]


# --- a small client -----------------------------------------------------------

def client_send(sock, mark, payload, chunk=8192):
    for i in range(0, len(payload), chunk):
        piece = payload[i:i + chunk]
        sock.sendall(struct.pack(">BBQ", mark, 0, len(piece)) + piece)
    digest = subprocess.run(["b3sum", "-l", "64", "--no-names"], input=payload,
                            capture_output=True, check=True).stdout.strip()
    sock.sendall(struct.pack(">BBQ", mark, 1, len(digest)) + digest + struct.pack(">Q", len(payload)))


def read_n(sock, n):
    buf = b""
    while len(buf) < n:
        part = sock.recv(n - len(buf))
        assert part, "server closed early"
        buf += part
    return buf


def client_recv(sock, mark):
    """(payload, data frame sizes); checks digest and total."""
    data, sizes = b"", []
    while True:
        m, end, size = struct.unpack(">BBQ", read_n(sock, 10))
        assert m == mark and end in (0, 1) and size <= 8192
        if end:
            digest = read_n(sock, size)
            (total,) = struct.unpack(">Q", read_n(sock, 8))
            break
        data += read_n(sock, size)
        sizes.append(size)
    assert total == len(data)
    want = subprocess.run(["b3sum", "-l", "64", "--no-names"], input=data,
                          capture_output=True, check=True).stdout.strip()
    assert digest == want
    return data, sizes


def connect(address):
    host, port = address.rsplit(":", 1)
    s = socket.create_connection((host, int(port)), timeout=20)
    return s


def closed_by_server(sock):
    """True when the server ends the connection without sending anything more."""
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True


# --- digests and records --------------------------------------------------------

def test_blake3_agrees_with_b3sum(tmp_path):
    assert p.blake3_hex(b"") == EMPTY_BLAKE3
    # Sizes around the BLAKE3 chunk (1024) and the peer's in-memory limit (1 MiB).
    for size in (1, 64, 1023, 1024, 1025, 8193, (1 << 20) + 3):
        data = os.urandom(size)
        f = tmp_path / f"d{size}"
        f.write_bytes(data)
        want = b3sum_file(f)
        assert p.blake3_hex(data) == want
        assert p.blake3_hex(data) == want  # remembered value is the same
        h = p.Blake3()
        for i in range(0, size, 8192):
            h.update(data[i:i + 8192])
        assert h.hexdigest() == want, size
    assert p.blake3_hex(b"a") != p.blake3_hex(b"b")


@pytest.mark.parametrize("size, tail", [(0, "0"), (255, "ff"), (300, "12c"), (4096, "1000")])
def test_content_id(size, tail):
    data = bytes(range(256)) * (size // 256) + bytes(range(size % 256))
    cid = p.content_id(data)
    assert cid == hashlib.sha512(b"xq " + str(size).encode() + b"\0" + data).hexdigest() + tail


def test_sync_file_list_layout():
    empty = p.SyncFile(0, "", "")
    assert len(empty.encode()) == 28
    full = p.SyncFile(7, "//a/b/c.tx", "/w/b/c.txt", version=3, mod_time=1700000000000,
                      hash="h" * 40)
    raw = full.encode()
    assert len(raw) == 113
    assert raw[:8] == struct.pack("<q", 7)
    assert raw[8:26] == struct.pack("<Q", 10) + b"//a/b/c.tx"
    assert raw[44:53] == b"\1" + struct.pack("<q", 3)
    assert raw[62:64] == b"\0\1" and raw[64] == 1  # size absent; hash present, inner present
    removal = p.SyncFile(1, "x", "y", hash=p.INNER_ABSENT, size=p.INNER_ABSENT)
    assert removal.encode().endswith(b"\1\0\1\0")
    listing = p.sync_file_list([empty, full])
    assert listing[:8] == struct.pack("<Q", 2) and len(listing) == 8 + 28 + 113
    assert base64.b64decode(p.sync_file_list_b64([empty, full])) == listing
    assert p.sync_file_list([], count=3) == struct.pack("<Q", 3)


def test_compact_json_rules():
    text = "a\nb\tc\x01d\x7fe\u00e9/\"\\\x1b\b\f\r"
    assert p.json_string(text) == '"a\\nb\\tc\\u0001d\x7fe\u00e9/\\"\\\\\\u001b\\b\\f\\r"'
    # Agrees with the standard library's reading of the same rules on every code point below 0x800.
    sample = "".join(chr(c) for c in range(0x800) if not 0xD800 <= c < 0xE000)
    assert p.json_string(sample) == json.dumps(sample, ensure_ascii=False)
    rec = {"user": "bob", "ids": [-1, 0, 9223372036854775807], "f": False, "t": True, "n": None}
    assert p.compact_json(rec) == '{"user":"bob","ids":[-1,0,9223372036854775807],"f":false,"t":true,"n":null}'
    assert p.envelope("Send", 'x"y') == '{"mf":"Send","detail":"x\\"y"}'
    assert p.request_bytes(0x17, {"a": "b"}) == b'\x02\x17{"a":"b"}'


def test_frames_layout():
    assert p.frame_stream(b"") == struct.pack(">BBQ", 0, 1, 128) + EMPTY_BLAKE3.encode() + bytes(8)
    stream = p.frame_stream(b"x" * 8193, mark=1)
    assert stream[:10] == struct.pack(">BBQ", 1, 0, 8192)
    assert stream[8202:8212] == struct.pack(">BBQ", 1, 0, 1)
    assert stream[8213:8223] == struct.pack(">BBQ", 1, 1, 128)
    assert stream[-8:] == struct.pack(">Q", 8193) and len(stream) == 8223 + 128 + 8


# --- exchanges through the forked peer --------------------------------------------

def test_round_trip_of_messages_and_file_streams(peer):
    upload = os.urandom(40000) + b"abc" * 50000  # several frames once compressed
    download = os.urandom(30000)
    long_detail = "\u00e9" * 9000  # 18000 bytes of UTF-8: three frames

    def handler(conn):
        code, record, text = conn.recv_request()
        assert code == 0x26 and record == {"user": "bob", "paths": ["a\\b"], "n": -1}
        conn.send_msg("Warning", "careful")
        conn.send_msg("Recv", {"k": [1, 2]})
        assert conn.recv_send() == long_detail
        assert conn.recv_raw() == b"\x01"
        assert conn.recv_file() == upload
        conn.send_file(download)
        conn.send_msg("Ok", long_detail)
        return "done"

    srv = peer(handler)
    with connect(srv.address) as s:
        client_send(s, 0, b"\x02\x26" + b'{"user":"bob","paths":["a\\\\b"],"n":-1}')
        assert client_recv(s, 0)[0] == b'{"mf":"Warning","detail":"careful"}'
        assert json.loads(client_recv(s, 0)[0]) == {"mf": "Recv", "detail": '{"k":[1,2]}'}
        client_send(s, 0, p.envelope("Send", long_detail).encode())
        client_send(s, 0, b"\x01")
        comp = zstandard.ZstdCompressor(level=1).compress(upload)
        client_send(s, 1, comp, chunk=5000)  # the client's frames follow its reads
        data, sizes = client_recv(s, 1)
        assert len(sizes) > 1 and all(n == 8192 for n in sizes[:-1])
        assert zstandard.ZstdDecompressor().decompressobj().decompress(data) == download
        env, sizes = client_recv(s, 0)
        assert sizes == [8192, 8192, len(env) - 16384]
        assert json.loads(env)["detail"] == long_detail
    (ex,) = srv.wait()
    assert ex.result == "done" and ex.failure is None and ex.trailing == b""
    assert ex.request.code == 0x26 and ex.request.record["paths"] == ["a\\b"]
    assert ex.details == [long_detail]
    assert ex.raws == [b"\x01"] and ex.files == [upload]
    assert ex.events[-1].compressed_size == len(comp)
    assert ex.events[-1].frames == [5000] * (len(comp) // 5000) + [len(comp) % 5000]


def test_prelude_then_command_on_second_connection(peer):
    srv = peer(p.workspace_reply("/w", "//depot/... ./...", name="ws1"),
               p.reply(0x09, ("Warning", "w"), ("Ok", "{}")))
    with connect(srv.address) as s:
        client_send(s, 0, p.request_bytes(0x30, {"user": "u", "name": "ws1"}))
        env = json.loads(client_recv(s, 0)[0])
        assert env["mf"] == "Ok"
        assert json.loads(env["detail"]) == p.workspace_item("/w", "//depot/... ./...", name="ws1")
    with connect(srv.address) as s:
        client_send(s, 0, p.request_bytes(0x09, {"user": "u"}))
        assert [json.loads(client_recv(s, 0)[0])["mf"] for _ in range(2)] == ["Warning", "Ok"]
    first, second = srv.wait()
    assert first.result["name"] == "ws1" and second.request.code == 0x09


def test_raw_bytes_reach_the_client_unchanged(peer):
    bad = struct.pack(">BBQ", 0, 0, 8193)

    def handler(conn):
        conn.recv_request()
        conn.send_bytes(bad)

    srv = peer(handler)
    with connect(srv.address) as s:
        client_send(s, 0, b"\x02\x12{}")
        assert read_n(s, 10) == bad
        assert closed_by_server(s)
    srv.wait()


def test_abort_resets_the_connection(peer):
    def handler(conn):
        conn.recv_request()
        conn.abort()

    srv = peer(handler)
    with connect(srv.address) as s:
        client_send(s, 0, b"\x02\x12{}")
        with pytest.raises(ConnectionResetError):
            s.recv(1)
    srv.wait()


def test_peer_answers_while_the_caller_holds_the_interpreter_lock(peer):
    # The module blocks in its network waits with the lock held; so does a libc
    # call through PyDLL. A peer on a thread of this interpreter could not answer.
    libc = ctypes.PyDLL(None, use_errno=True)
    libc.recv.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    libc.recv.restype = ctypes.c_ssize_t

    def handler(conn):
        conn.recv_request()
        time.sleep(0.3)
        conn.send_msg("Ok", "late")

    srv = peer(handler)
    with connect(srv.address) as s:
        s.settimeout(None)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, struct.pack("ll", 20, 0))
        client_send(s, 0, b"\x02\x12{}")
        want = p.frame_stream(p.envelope("Ok", "late").encode())
        buf = ctypes.create_string_buffer(len(want))
        got = libc.recv(s.fileno(), buf, len(want), socket.MSG_WAITALL)
        assert got == len(want), os.strerror(ctypes.get_errno())
        assert buf.raw == want
    srv.wait()


# --- failure reporting ------------------------------------------------------------

def failures_of(srv):
    with pytest.raises(p.PeerFailure) as info:
        srv.wait()
    return str(info.value)


def test_raising_handler_fails_and_closes_the_connection(peer):
    def handler(conn):
        conn.recv_request()
        assert 1 + 1 == 3, "scripted mismatch"

    srv = peer(handler)
    with connect(srv.address) as s:
        client_send(s, 0, b"\x02\x12{}")
        assert closed_by_server(s)
    text = failures_of(srv)
    assert "scripted mismatch" in text and "connection 1" in text


@pytest.mark.parametrize("scripted, made, expected", [
    (1, 2, "unexpected connection 2 (only 1 scripted): request 0x12"),
    (2, 1, "only 1 of 2 scripted connections arrived"),
    (0, 1, "unexpected connection 1 (only 0 scripted)"),
])
def test_wrong_number_of_connections_fails(peer, scripted, made, expected):
    srv = peer([p.reply(0x12, ("Ok", "x"))] * scripted)
    for _ in range(made):
        with connect(srv.address) as s:
            client_send(s, 0, b"\x02\x12{}")
            try:
                client_recv(s, 0)
            except AssertionError:
                pass  # the unscripted connection is closed without a reply
    assert expected in failures_of(srv)


@pytest.mark.parametrize("sent, expected", [
    (b'\x02\x12{"a": 1}', "request JSON is not compact"),
    (b'\x02\x12{"a":1,"a":2}', "duplicate key"),
    (b"\x03\x12{}", "not a request"),
    (b"\x02\x13{}", "request code 0x13, expected 0x12"),
])
def test_requests_that_break_the_rules_fail(peer, sent, expected):
    srv = peer(p.reply(0x12))
    with connect(srv.address) as s:
        client_send(s, 0, sent)
    assert expected in failures_of(srv)


def test_envelopes_from_the_client_must_be_compact(peer):
    def handler(conn):
        conn.recv_request()
        assert conn.recv_send() == "x"
        conn.recv_msg()

    srv = peer(handler)
    with connect(srv.address) as s:
        client_send(s, 0, b"\x02\x12{}")
        client_send(s, 0, b'{"mf":"Send","detail":"x"}')
        client_send(s, 0, b'{"detail":"x","mf":"Send"}')
    assert "envelope is not compact" in failures_of(srv)


GOOD_ZSTD = zstandard.ZstdCompressor(level=1).compress(b"content")


@pytest.mark.parametrize("payload, digest, expected", [
    (GOOD_ZSTD, "0" * 128, "nonequal file hash"),
    (GOOD_ZSTD, None, None),
    (b"not zstd", None, "Unknown frame descriptor"),
    (GOOD_ZSTD[:-2], None, "ended inside the zstd stream"),
    (GOOD_ZSTD + b"x", None, "after the end of the zstd stream"),
])
def test_file_streams_from_the_client_are_checked(peer, payload, digest, expected):
    def handler(conn):
        assert conn.recv_file() == b"content"

    srv = peer(handler)
    with connect(srv.address) as s:
        if digest is None:
            client_send(s, 1, payload)
        else:
            s.sendall(struct.pack(">BBQ", 1, 0, len(payload)) + payload
                      + p.end_frame(1, digest, len(payload)))
    if expected is None:
        assert srv.wait()[0].files == [b"content"]
    else:
        assert expected in failures_of(srv)


def test_silent_client_times_out_instead_of_hanging(peer):
    srv = peer(p.reply(0x12), timeout=0.5)
    start = time.monotonic()
    with connect(srv.address) as s:
        assert closed_by_server(s)  # the handler gives up and the peer closes
    text = failures_of(srv)
    assert "timed out" in text
    assert time.monotonic() - start < 5


# --- scripts broken off at a step -------------------------------------------------

def read_frames(sock):
    """Frames up to an end frame or the end of the connection, unchecked:
    (list of (mark, is_end, size), payload bytes, digest, total), digest and
    total None when no end frame came."""
    headers, data = [], b""
    while True:
        head = b""
        while len(head) < 10:
            part = sock.recv(10 - len(head))
            if not part:
                return headers, data, None, None
            head += part
        mark, end, size = struct.unpack(">BBQ", head)
        headers.append((mark, end, size))
        if size > 8192:
            return headers, data, None, None
        if end:
            digest = read_n(sock, size)
            return headers, data, digest, struct.unpack(">Q", read_n(sock, 8))[0]
        data += read_n(sock, size)


def b3(data):
    return subprocess.run(["b3sum", "-l", "64", "--no-names"], input=data,
                          capture_output=True, check=True).stdout.strip()


OK_ENVELOPE = b'{"mf":"Ok","detail":"x"}'
FILE_CONTENT = os.urandom(20000)  # three frames once compressed


@pytest.mark.parametrize("cut, fault, mark, seen", [
    # Cut at the server's own send, or at a receive: both aim at what the client reads next.
    (1, "close", 0, lambda h, d, dg, t: h == []),
    (0, "partial", 0, lambda h, d, dg, t: h == [(0, 0, len(OK_ENVELOPE))] and d == OK_ENVELOPE and dg is None),
    (1, "mark", 0, lambda h, d, dg, t: h == [(1, 0, len(OK_ENVELOPE))] and d == OK_ENVELOPE and dg is None),
    (0, "size", 0, lambda h, d, dg, t: h == [(0, 0, 8193)]),
    (1, "digest", 0, lambda h, d, dg, t: d == OK_ENVELOPE and t == len(d) and len(dg) == 128 and dg != b3(d)),
    (1, "junk", 0, lambda h, d, dg, t: dg == b3(d) and json.loads(d) == {"mf": "Ok", "detail": 7}),
    (2, "partial", 1, lambda h, d, dg, t: h == [(1, 0, 8192)] and dg is None),
    (2, "mark", 1, lambda h, d, dg, t: h == [(0, 0, 8192)] and dg is None),
    (2, "digest", 1, lambda h, d, dg, t: len(h) > 2 and {m for m, _, _ in h} == {1} and t == len(d)
        and dg != b3(d) and zstandard.ZstdDecompressor().decompressobj().decompress(d) == FILE_CONTENT),
])
def test_a_script_cut_at_a_step_sends_the_fault_in_its_place(peer, cut, fault, mark, seen):
    script = [[p.RecvRequest(0x12), p.SendMsg("Ok", "x"), p.SendFile(FILE_CONTENT), p.SendMsg("Ok", "after")]]
    assert p.steps_of(script) == ["request_0x12", "send_Ok", "send_file", "send_Ok"]
    srv = peer(p.handlers(script, cut=cut, fault=fault))
    with connect(srv.address) as s:
        client_send(s, 0, b"\x02\x12{}")
        if cut == 2:
            assert client_recv(s, 0)[0] == OK_ENVELOPE
        assert seen(*read_frames(s))
        assert closed_by_server(s)  # and nothing after the fault
    (ex,) = srv.wait()
    assert ex.result == f"{fault} at {script[0][cut].label}"


def test_a_whole_script_runs_and_checks_what_the_client_sent(peer):
    script = [
        [p.RecvRequest(0x30), p.SendMsg("Ok", {"root": "/w"})],
        [p.RecvRequest(0x25, check=lambda r: r == {"n": 1}), p.RecvMsg(expect="[1]"), p.SendMsg("Recv", "done"),
         p.RecvRaw(b"\x00"), p.RecvFile(b"up")],
    ]
    assert [p.noticed(script, k) for k in range(7)] == [True] * 5 + [False] * 2
    srv = peer(p.handlers(script))
    with connect(srv.address) as s:
        client_send(s, 0, b"\x02\x30{}")
        assert client_recv(s, 0)[0] == b'{"mf":"Ok","detail":"{\\"root\\":\\"/w\\"}"}'
    with connect(srv.address) as s:
        client_send(s, 0, b'\x02\x25{"n":1}')
        client_send(s, 0, b'{"mf":"Send","detail":"[1]"}')
        assert json.loads(client_recv(s, 0)[0]) == {"mf": "Recv", "detail": "done"}
        client_send(s, 0, b"\x00")
        client_send(s, 1, zstandard.ZstdCompressor(level=1).compress(b"up"))
    assert [ex.result for ex in srv.wait()] == ["done", "done"]

    srv = peer(p.handlers(script))
    with connect(srv.address) as s:
        client_send(s, 0, b"\x02\x30{}")
        client_recv(s, 0)
    with connect(srv.address) as s:
        client_send(s, 0, b'\x02\x25{"n":1}')
        client_send(s, 0, b'{"mf":"Send","detail":"[2]"}')
    assert "envelope detail '[2]', expected '[1]'" in failures_of(srv)


# --- the fixtures' helpers --------------------------------------------------------

def test_fresh_interpreter_has_its_own_home(tmp_path):
    run = run_fresh("import os, peer; print(os.environ['XDG_CONFIG_HOME']); print(os.environ['HOME'])",
                    home=tmp_path)
    assert run.rc == 0, run.stderr
    assert run.stdout.split() == [str(tmp_path / ".config"), str(tmp_path)]
    assert run.data_dir == tmp_path / ".config" / "yx"
    run = run_fresh("import os; print(os.environ.get('XDG_CONFIG_HOME'))", env={"XDG_CONFIG_HOME": None})
    assert run.stdout.strip() == "None"


def test_log_lines_reads_only_new_records(tmp_path):
    log = tmp_path / "rir.log"
    log.write_text("--2024-03-05--14:03:07.045--INFO old\n")
    lines = LogLines(log)
    with open(log, "a") as f:
        f.write("--2024-03-05--14:03:08.000--WARN a -- file doesn't exist\n"
                "--2024-03-05--14:03:08.001--ERROR two\nlines\n")
    assert lines.records() == [("WARN", "a -- file doesn't exist"), ("ERROR", "two\nlines")]
    assert lines.messages("WARN") == ["a -- file doesn't exist"]
    lines.mark()
    assert lines() == []


def test_refused_address_refuses():
    host, port = p.refused_address().rsplit(":", 1)
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection((host, int(port)), timeout=5)
