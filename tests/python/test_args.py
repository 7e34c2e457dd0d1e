"""Argument parsing and conversion, through the registered methods and `hash`."""

import hashlib
import sys

import pytest


@pytest.fixture
def files(tmp_path):
    out = {}
    for name, data in [("empty", b""), ("b255", bytes(range(255))), ("b4096", b"x" * 4096),
                       ("big", bytes(range(256)) * 300)]:
        (tmp_path / name).write_bytes(data)
        out[name] = (str(tmp_path / name), data)
    return out


def content_id(data):
    return hashlib.sha512(b"xq %d\0" % len(data) + data).hexdigest() + format(len(data), "x")


def test_hash_by_each_method(rir_module, files):
    h = rir_module.hash
    for path, data in files.values():
        assert h(path) == hashlib.sha256(data).hexdigest()
        assert h(path, "sha1") == hashlib.sha1(data).hexdigest()
        assert h(method="sha512", file_path=path) == hashlib.sha512(data).hexdigest()
        assert h(path, method="hash") == content_id(data)
    assert h(files["b255"][0], "hash").endswith("ff")
    assert h(files["b4096"][0], "hash").endswith("1000")


@pytest.mark.parametrize("args, text", [
    ((), " doesn't exist"),
    (("/no/such/file",), "/no/such/file doesn't exist"),
    (("/no/such/file", "bogus"), "/no/such/file doesn't exist"),
    (("/", "sha256"), "/ -- is not a file"),
])
def test_hash_errors(rir_module, args, text):
    with pytest.raises(Exception) as e:
        rir_module.hash(*args)
    assert type(e.value) is Exception and e.value.args == (text,)


@pytest.mark.parametrize("method", ["SHA256", "sha-256", "md5", ""])
def test_hash_unknown_method(rir_module, files, method):
    with pytest.raises(Exception) as e:
        rir_module.hash(files["empty"][0], method)
    assert e.value.args == ("unknown hash method",)


@pytest.mark.parametrize("call, message", [
    (lambda rir: rir.hash(5), "^argument 'file_path': "),
    (lambda rir: rir.hash("f", b"sha1"), "^argument 'method': "),
    (lambda rir: rir.hash("a", "b", "c"), "^hash\\(\\)"),
    (lambda rir: rir.hash(path="a"), "^hash\\(\\) .*'path'"),
    (lambda rir: rir.hash("a", file_path="a"), "^argument for hash\\(\\) given by name \\('file_path'\\)"),
    (lambda rir: rir.YX(5), "^argument 'port': "),
    (lambda rir: rir.YX("", "", "", None), "^argument 'password': "),
    (lambda rir: rir.YX("", "", "", "", ""), "^YX\\(\\)"),
    (lambda rir: rir.YX(host="x"), "^YX\\(\\) .*'host'"),
    (lambda rir: rir.YX().login(5), "^argument 'passwd': "),
    (lambda rir: rir.YX().login(None), "^argument 'passwd': "),
    (lambda rir: rir.YX().login("a", "b"), "^YX\\.login\\(\\)"),
    (lambda rir: rir.YX().login(password="a"), "^YX\\.login\\(\\) .*'password'"),
    (lambda rir: rir.YX().login("a", passwd="b"), "given by name \\('passwd'\\) and position"),
    (lambda rir: rir.YX().logout(1), ""),
    (lambda rir: rir.YX().connect(1), ""),
    (lambda rir: rir.YX.new_with_default(1), ""),
    (lambda rir: rir.YX.login(5, "pw"), ""),
    (lambda rir: rir.YX.logout("not a client"), ""),
    (lambda rir: rir.YX.__dict__["port"].__get__(5), ""),
])
def test_type_errors(rir_module, call, message):
    with pytest.raises(TypeError, match=message):
        call(rir_module)


def test_encoding_errors_are_not_prefixed(rir_module):
    with pytest.raises(UnicodeEncodeError):
        rir_module.hash("\udc80")
    with pytest.raises(UnicodeEncodeError):
        rir_module.YX().login("\udc80")


def test_keywords_and_str_subclasses(rir_module, files):
    class Text(str):
        pass

    path, data = files["big"]
    assert rir_module.hash(file_path=Text(path), method=Text("sha1")) == hashlib.sha1(data).hexdigest()
    yx = rir_module.YX(port=Text("h:1"), user="u")
    assert (yx.port, yx.user) == ("h:1", "u")


class LyingLength:
    """A sequence whose length is only a hint, and a wrong one."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return sys.maxsize

    def __getitem__(self, i):
        return self.items[i]


# The other kinds of argument, through the methods that take them once they are
# registered. The address has no port, so an accepted call fails in the
# command (plain Exception) and a refused one with the conversion's error.
KIND_CASES = [
    ("add", dict(path_list="a"), TypeError, "^argument 'path_list': "),
    ("add", dict(path_list=["a", 1]), TypeError, "^argument 'path_list': "),
    ("add", dict(path_list={"a": 1}), TypeError, "^argument 'path_list': "),
    ("add", dict(path_list=None), TypeError, "^argument 'path_list': "),
    ("add", dict(path_list=("a",)), None, None),
    ("add", dict(path_list=LyingLength(["a"])), None, None),
    ("add", dict(pending=True), None, None),
    ("add", dict(pending=2 ** 63), OverflowError, None),
    ("add", dict(pending=-2 ** 63), None, None),
    ("sync", dict(path_list=["a"], force=1), TypeError, "^argument 'force': "),
    ("sync", dict(path_list=["a"], force=True), None, None),
    ("sync", dict(change_list=[2 ** 63]), OverflowError, None),
    ("sync", dict(change_list=[1.0]), TypeError, "^argument 'change_list': "),
    ("find", dict(max_number=3.0), TypeError, "^argument 'max_number': "),
    ("workspace_edit", dict(lock=2 ** 63), OverflowError, None),
    ("group_add", dict(grp_name="g", email=5), TypeError, "^argument 'email': "),
    ("group_add", dict(grp_name="g", email=None), None, None),
]


@pytest.mark.parametrize("method, kwargs, error, match", KIND_CASES)
def test_argument_kinds(rir_module, method, kwargs, error, match):
    if not hasattr(rir_module.YX, method):
        pytest.skip(f"YX.{method} is not registered yet")
    call = getattr(rir_module.YX("no-port", "u", "ws", ""), method)
    if error is None:
        with pytest.raises(Exception) as e:
            call(**kwargs)
        assert type(e.value) is Exception
    else:
        with pytest.raises(error, match=match):
            call(**kwargs)


def test_a_sequence_that_calls_back_meets_the_hold(rir_module):
    if not hasattr(rir_module.YX, "add"):
        pytest.skip("no method with a list argument is registered yet")
    yx = rir_module.YX("no-port", "u", "ws", "")
    seen = []

    class Reentrant:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i:
                raise IndexError
            for inner in (lambda: yx.login(""), lambda: setattr(yx, "port", "x")):
                try:
                    inner()
                except RuntimeError as e:
                    seen.append(str(e))
            seen.append(yx.port)  # a shared hold beside another is fine
            return "path"

    with pytest.raises(Exception):
        yx.add(Reentrant())
    assert seen == ["Already borrowed", "Already borrowed", "no-port"]
    yx.port = "free-again"
