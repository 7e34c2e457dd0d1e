"""Where the built module is, its per-process home, the log reader and fresh
interpreters: the pieces behind the pytest fixtures, usable without pytest."""

import atexit
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import textwrap
import tempfile
from dataclasses import dataclass
from pathlib import Path

TESTS_DIR = Path(__file__).resolve().parent.parent
REPO = TESTS_DIR.parent.parent
MODULE_FILE = "rir" + sysconfig.get_config_var("EXT_SUFFIX")


def build_dir():
    """$RIR_BUILD_DIR, or <repo>/build."""
    return Path(os.environ.get("RIR_BUILD_DIR") or REPO / "build").resolve()


def module_path():
    return build_dir() / MODULE_FILE


def module_built():
    return module_path().is_file()


def home_env(home):
    """The variables that make `home` the module's data root: HOME, and
    XDG_CONFIG_HOME as its ".config" (the data folder is <XDG_CONFIG_HOME>/yx)."""
    home = Path(home)
    return {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config")}


_LOG_LINE = re.compile(r"^--\d{4}-\d\d-\d\d--\d\d:\d\d:\d\d\.\d{3}--([A-Z]+) (.*)$")


class LogLines:
    """New lines of a log file since the mark (taken when the reader is made)."""

    def __init__(self, path):
        self.path = Path(path)
        self.mark()

    def _size(self):
        try:
            return self.path.stat().st_size
        except FileNotFoundError:
            return 0

    def mark(self):
        """Moves the start to the present end of the file."""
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
        """The new records as (level, message); a line that does not start a
        record continues the message before it."""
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
    """Runs `code` (dedented) in a new interpreter with its own home; the build
    folder and the tests folder (for `peer`) are on its sys.path. A None value
    in `env` removes that variable."""
    if home is None:
        home = Path(tempfile.mkdtemp(prefix="rir-fresh-"))
        # Callers read what the run left in its home; it goes when the tests end.
        atexit.register(shutil.rmtree, home, ignore_errors=True)
    full_env = dict(os.environ)
    full_env.update(home_env(home))
    full_env["PYTHONPATH"] = os.pathsep.join([str(build_dir()), str(TESTS_DIR)])
    full_env["PYTHONDONTWRITEBYTECODE"] = "1"
    for key, value in (env or {}).items():
        if value is None:
            full_env.pop(key, None)
        else:
            full_env[key] = value
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], env=full_env, capture_output=True,
        text=True, errors="replace", timeout=timeout, cwd=cwd,
    )
    return FreshRun(proc.returncode, proc.stdout, proc.stderr, Path(home))
