"""docs/reference.md is what scripts/make_reference.py makes now from the method
table and real calls against the demo server."""

import os
import subprocess
import sys

from peer.harness import REPO, build_dir, module_built

import pytest


def test_the_reference_is_up_to_date(tmp_path):
    if not module_built():
        pytest.skip("rir not built")
    env = dict(os.environ, RIR_BUILD_DIR=str(build_dir()), PYTHONDONTWRITEBYTECODE="1")
    run = subprocess.run([sys.executable, str(REPO / "scripts" / "make_reference.py"), "--check"], env=env,
                         capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert run.returncode == 0, run.stderr[-6000:]
