"""End to end against the demo server: the bytes submitted from one workspace come
back identical through sync into another and through shelve get."""

import os
import stat
import uuid

import pytest

DemoServer = pytest.importorskip("rir_demo").DemoServer

CONTENT = {
    "readme.txt": b"hello\n",
    "empty": b"",
    "same as readme.txt": b"hello\n",
    "deep/down/big.bin": os.urandom(200_000),  # many frames, incompressible
    "deep/text with \u00e9.txt": "line\r\n\u00e9\u20ac\n".encode() * 5000,
}


def read_only(path):
    return not os.stat(path).st_mode & stat.S_IWUSR


def test_submitted_bytes_come_back_through_sync_and_shelve_get(rir_module, tmp_path):
    first, second = tmp_path / "first", tmp_path / "second"
    for name, data in CONTENT.items():
        (first / name).parent.mkdir(parents=True, exist_ok=True)
        (first / name).write_bytes(data)
    server = DemoServer({"first": first, "second": second}).start()
    user = f"u-{uuid.uuid4().hex[:8]}"
    mine = rir_module.YX(server.address, user, "first", "")
    mine.login("pw")
    theirs = rir_module.YX(server.address, user, "second", "")

    added = mine.add([f"{first}/"])
    arcs = sorted(f"//demo/{name}" for name in CONTENT)
    assert sorted(added["files"]) == arcs
    assert sorted(mine.submit(pending=added["pending"])["file_list"]) == arcs
    assert all(read_only(first / name) for name in CONTENT)

    synced = theirs.sync(["//demo/..."])
    assert sorted((s["arc"], s["local"], s["version"]) for s in synced) == sorted(
        (f"//demo/{name}", f"{second}/{name}", "1") for name in CONTENT)
    for name, data in CONTENT.items():
        assert (second / name).read_bytes() == data
        assert read_only(second / name)
    assert theirs.sync(["//demo/..."]) == []  # up to date
    status = theirs.status(["//demo/..."])
    assert sorted((s["arc_file"], s["current version"], s["size"]) for s in status) == sorted(
        (f"//demo/{name}", 1, len(data)) for name, data in CONTENT.items())

    big = first / "deep/down/big.bin"
    pending = mine.edit([str(big)])["pending"]
    changed = os.urandom(50_000) + CONTENT["deep/down/big.bin"]
    big.write_bytes(changed)
    mine.shelve_add(pending, [str(big)])
    got = theirs.shelve_get(pending, ["//demo/deep/down/big.bin"], shelve_override=True)
    assert got == [{"arc": "//demo/deep/down/big.bin", "local": f"{second}/deep/down/big.bin"}]
    assert (second / "deep/down/big.bin").read_bytes() == changed
    assert not read_only(second / "deep/down/big.bin")
    assert not list(second.rglob("*.yxt*"))
    server.wait()
