"""Fixtures for the module's tests and the peer.

The module initialises once per process and keeps its data folder under
$XDG_CONFIG_HOME, so the whole test process gets a fresh temporary home before
anything imports it; cases that need a process of their own run through
`fresh_python`. Fixtures that need the module skip when it is not built.
"""

import os
import shutil
import sys
import tempfile
from pathlib import Path

import pytest

_HERE = str(Path(__file__).resolve().parent)
if _HERE not in sys.path:
    sys.path.insert(0, _HERE)

from peer import Peer  # noqa: E402
from peer.harness import LogLines, build_dir, home_env, module_built, module_path, run_fresh  # noqa: E402

# The build folder holds the demo server package (rir_demo) beside the module;
# on the path it imports nothing by itself.
if str(build_dir()) not in sys.path:
    sys.path.append(str(build_dir()))

_home = None


def pytest_configure(config):
    # Before collection, so that even a test module importing the module at its
    # top gets the temporary home.
    global _home
    if "rir" in sys.modules:
        raise RuntimeError("rir was imported before the test home was set up")
    _home = Path(tempfile.mkdtemp(prefix="rir-test-home-"))
    os.environ.update(home_env(_home))


def pytest_unconfigure(config):
    if _home is not None:
        shutil.rmtree(_home, ignore_errors=True)


def _require_module():
    if not module_built():
        pytest.skip(f"rir not built ({module_path()} missing)")


@pytest.fixture(scope="session")
def rir_home():
    """This test process's home: HOME, with XDG_CONFIG_HOME its ".config"."""
    return _home


@pytest.fixture(scope="session")
def rir_module(rir_home):
    """The module, imported once per test process with the temporary home."""
    _require_module()
    path = str(build_dir())
    if path not in sys.path:
        sys.path.insert(0, path)
    import rir

    return rir


@pytest.fixture
def data_dir(rir_module):
    """The module's data folder ("yx" under XDG_CONFIG_HOME)."""
    return Path(os.environ["XDG_CONFIG_HOME"]) / "yx"


@pytest.fixture
def log_lines(data_dir):
    """Reads what the module logged since the test started: `log_lines()` gives raw
    lines, `.records()` (level, message) pairs, `.messages(level)` messages;
    `.mark()` moves the start to the present end of the file."""
    return LogLines(data_dir / "rir.log")


@pytest.fixture
def fresh_python(tmp_path):
    """`fresh_python(code, env=None, timeout=120, cwd=None)` runs `code` in a fresh
    interpreter with its own home (under this test's tmp_path) and returns rc,
    stdout, stderr, home and data_dir."""
    _require_module()
    count = [0]

    def run(code, env=None, timeout=120, cwd=None):
        count[0] += 1
        home = tmp_path / f"fresh-home-{count[0]}"
        home.mkdir()
        return run_fresh(code, env=env, timeout=timeout, home=home, cwd=cwd)

    return run


@pytest.fixture
def peer():
    """`peer(h1, h2, ..., timeout=10, strict=True)` starts a scripted server whose n-th
    connection is served by the n-th handler (`peer(every=h)`: h serves every connection);
    returns a `Peer` (address, wait()).
    A peer the test never waited for is waited for at teardown, and its failures fail it."""
    started = []

    def start(*handlers, timeout=10.0, strict=True, every=None):
        if len(handlers) == 1 and isinstance(handlers[0], (list, tuple)):
            handlers = handlers[0]
        p = Peer(handlers, timeout=timeout, strict=strict, every=every)
        started.append(p)
        return p

    yield start
    errors = []
    for p in started:
        if p.waited:
            continue
        try:
            p.wait()
        except AssertionError as e:
            errors.append(str(e))
    if errors:
        pytest.fail("\n\n".join(errors), pytrace=False)
