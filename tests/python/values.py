"""Helpers for comparing the module's Python results and requests."""

import socket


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
