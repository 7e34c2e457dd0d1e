"""Helpers the module's tests share: comparing Python results and requests,
reading errors, and the file facts the transfer tests look at."""

import os
import socket
import stat

import pytest

from peer import CODES, reply

# Every write permission bit: a file left read-only has none of them.
WRITE_BITS = stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH


def typed(value):
    """`value` with every leaf paired with its type and every dict as its item
    list, so that comparing two of them checks key order and tells True from 1."""
    if isinstance(value, dict):
        return ("dict", [(k, typed(v)) for k, v in value.items()])
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [typed(v) for v in value])
    return (type(value).__name__, value)


def host_name():
    """The host name as requests carry it (trimmed)."""
    return socket.gethostname().strip()


def identity(user="bob", uid=""):
    """The start of every request record's JSON, up to the fields of its own."""
    return '{"user":"%s","host":"%s","uid":"%s"' % (user, host_name(), uid)


def raises_text(call):
    """The arguments of the plain `Exception` that `call()` raises."""
    with pytest.raises(Exception) as e:
        call()
    assert type(e.value) is Exception
    return e.value.args


def client(rir, srv, workspace="ws"):
    """A client of the peer `srv` for bob, with no ticket."""
    return rir.YX(srv.address, "bob", workspace, "")


def check_result(rir, peer, method, args, answer, expected):
    """`method(*args)` against a server that answers its request with the
    envelope `answer` gives `expected`, types and key order included."""
    p = peer(reply(CODES[method], answer))
    got = getattr(rir.YX(p.address, "bob", "ws", ""), method)(*args)
    assert typed(got) == typed(expected)
    p.wait()


def check_failure(rir, peer, log_lines, method, args, answer, text):
    """`method(*args)` against a server that answers its request with the
    envelope `answer` raises `Exception(text)` and logs nothing."""
    p = peer(reply(CODES[method], answer))
    assert raises_text(lambda: getattr(rir.YX(p.address, "bob", "ws", ""), method)(*args)) == (text,)
    p.wait()
    assert log_lines() == []


def threads():
    """The threads of this process."""
    return len(os.listdir("/proc/self/task"))


def mtime_ms(path):
    return os.stat(path).st_mtime_ns // 1_000_000


def set_mtime_ms(path, ms):
    os.utime(path, ns=(ms * 1_000_000, ms * 1_000_000))
