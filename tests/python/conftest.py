"""Fixtures for the module's tests and the peer.

The module initialises once per process and keeps its data folder under
$XDG_CONFIG_HOME, so the whole test process gets a fresh temporary home before
anything imports it; cases that need a process of their own run through
`fresh_python`.
"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import textwrap
from dataclasses import dataclass
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
MODULE_FILE = "rir" + sysconfig.get_config_var("EXT_SUFFIX")

if str(HERE) not in sys.path:
    sys.path.insert(0, str(HERE))

from peer import Peer  # noqa: E402


def build_dir():
    return Path(os.environ.get("RIR_BUILD_DIR") or REPO / "build").resolve()


def module_built():
    return (build_dir() / MODULE_FILE).is_file()


def _require_module():
    if not module_built():
        pytest.skip(f"rir not built ({build_dir() / MODULE_FILE} missing)")


def _home_env(home):
    """The environment variables that give the module `home` as its data root."""
    home = Path(home)
    return {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config")}


_home = None


def pytest_configure(config):
    # Before collection, so that even a test module importing the module at its
    # top gets the temporary home.
    global _home
    if "rir" in sys.modules:
        raise RuntimeError("rir was imported before the test home was set up")
    _home = Path(tempfile.mkdtemp(prefix="rir-test-home-"))
    os.environ.update(_home_env(_home))


def pytest_unconfigure(config):
    if _home is not None:
        shutil.rmtree(_home, ignore_errors=True)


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
def data_dir(rir_module, rir_home):
    """The module's data folder ("yx" under XDG_CONFIG_HOME)."""
    return Path(os.environ["XDG_CONFIG_HOME"]) / "yx"


_LOG_LINE = re.compile(r"^--\d{4}-\d\d-\d\d--\d\d:\d\d:\d\d\.\d{3}--([A-Z]+) (.*)$")


class LogLines:
    """New lines of "rir.log" since the mark (taken when the fixture starts)."""

    def __init__(self, path):
        self.path = path
        self.mark()

    def _size(self):
        try:
            return self.path.stat().st_size
        except FileNotFoundError:
            return 0

    def mark(self):
        self._offset = self._size()

    def __call__(self):
        """The raw new lines, without their line ends."""
        try:
            with open(self.path, "rb") as f:
                f.seek(self._offset)
                data = f.read()
        except FileNotFoundError:
            return []
        return data.decode("utf-8").splitlines()

    def records(self):
        """The new records as (level, message); a line that does not start a record
        continues the message before it."""
        out = []
        for line in self():
            m = _LOG_LINE.match(line)
            if m:
                out.append([m.group(1), m.group(2)])
            elif out:
                out[-1][1] += "\n" + line
            else:
                out.append([None, line])
        return [tuple(r) for r in out]

    def messages(self, level=None):
        """The messages of the new records, only those at `level` ("WARN" ...) if given."""
        return [m for lv, m in self.records() if level is None or lv == level]


@pytest.fixture
def log_lines(data_dir):
    """Reads what the module logged since the test started: `log_lines()` gives raw
    lines, `.records()` (level, message) pairs, `.messages(level)` messages;
    `.mark()` moves the start to the present end of the file."""
    return LogLines(data_dir / "rir.log")


@dataclass
class FreshRun:
    rc: int
    stdout: str
    stderr: str
    home: Path

    @property
    def data_dir(self):
        return self.home / ".config" / "yx"


def run_fresh(code, env=None, timeout=120, home=None, cwd=None):
    """Runs `code` (dedented) in a new interpreter with its own temporary home; the build
    folder and the tests folder (for `peer`) are on its sys.path. A None value
    in `env` removes that variable."""
    if home is None:
        home = Path(tempfile.mkdtemp(prefix="rir-fresh-"))
    full_env = dict(os.environ)
    full_env.update(_home_env(home))
    full_env["PYTHONPATH"] = os.pathsep.join([str(build_dir()), str(HERE)])
    full_env["PYTHONDONTWRITEBYTECODE"] = "1"
    for key, value in (env or {}).items():
        if value is None:
            full_env.pop(key, None)
        else:
            full_env[key] = value
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], env=full_env, capture_output=True, text=True,
        timeout=timeout, cwd=cwd,
    )
    return FreshRun(proc.returncode, proc.stdout, proc.stderr, Path(home))


@pytest.fixture
def fresh_python(tmp_path):
    """`fresh_python(code, env=None, timeout=120)` runs `code` in a fresh interpreter
    with its own home (under this test's tmp_path) and returns rc, stdout, stderr,
    home and data_dir."""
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
    connection is served by the n-th handler; returns a `Peer` (address, wait()).
    A peer the test never waited for is waited for at teardown, and its failures fail it."""
    started = []

    def start(*handlers, timeout=10.0, strict=True):
        if len(handlers) == 1 and isinstance(handlers[0], (list, tuple)):
            handlers = handlers[0]
        p = Peer(handlers, timeout=timeout, strict=strict)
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
