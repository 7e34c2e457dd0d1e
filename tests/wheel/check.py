"""The installed wheel as a user gets it: check.py VENV BUILD

VENV is a fresh virtual environment (no system site packages) with the wheel
installed, BUILD the wheel's CMake build folder. Checks that every extension
of the wheel needs only the C library's shared objects and exports only its
initialisation function, that the wheel's zstd takes worker threads, that mypy
--strict reads the stubs (the typed example passes, a wrong argument fails),
runs the typed example against the demo server from a folder outside the
checkout with the environment's interpreter, under an OpenSSL configuration
that breaks every digest of a libcrypto that reads it, and makes the method
reference again from the installed wheel alone. Prints "N passed, N failed".
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
VENV = Path(sys.argv[1]).resolve()
BUILD = Path(sys.argv[2]).resolve()
PYTHON = VENV / "bin" / "python"
# The C library's own: libc, libm, the dynamic loader (libpthread and libdl are part of libc).
ALLOWED = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}
OUTSIDE = Path(tempfile.mkdtemp(prefix="rir-wheel-"))


def run(cmd, **kw):
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True, **kw)


def site_packages():
    out = run([PYTHON, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"], check=True)
    return Path(out.stdout.strip())


def check_extensions():
    sos = sorted(site_packages().rglob("*.so"))
    assert any(p.name.startswith("rir.cpython-311") for p in sos), f"no module among {sos}"
    for so in sos:
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run(["readelf", "-d", so], check=True).stdout)
        assert set(needed) <= ALLOWED, f"{so.name} needs {needed}"
        defined = run(["nm", "-D", "--defined-only", so], check=True).stdout.split()[2::3]
        assert defined == ["PyInit_" + so.name.split(".")[0]], f"{so.name} exports {defined}"
        print(f"  {so.relative_to(site_packages())}: NEEDED {' '.join(needed)}")


def check_zstd_workers():
    build = run(["cmake", "--build", BUILD, "--target", "zstd_workers"])
    assert build.returncode == 0, build.stdout + build.stderr
    out = run([BUILD / "zstd_workers"])
    assert out.returncode == 0, out.stderr
    print("  " + out.stdout.strip())


def mypy(script):
    return run([sys.executable, "-m", "mypy", "--strict", "--python-executable", PYTHON,
                "--cache-dir", OUTSIDE / "mypy-cache", script], cwd=OUTSIDE)


def check_types():
    ok = mypy(REPO / "examples" / "typed_client.py")
    assert ok.returncode == 0, ok.stdout + ok.stderr
    wrong = mypy(REPO / "tests" / "wheel" / "wrong_argument.py")
    assert wrong.returncode == 1 and 'Argument "force" to "sync" of "YX" has incompatible type "int"' in wrong.stdout, \
        wrong.stdout + wrong.stderr


def user_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env.update(HOME=str(OUTSIDE / "home"), XDG_CONFIG_HOME=str(OUTSIDE / "home" / ".config"))
    return env


def demo_in_venv():
    return run([PYTHON, "-c", "import rir_demo"], cwd=OUTSIDE, env=user_env()).returncode == 0


# Activates a provider that does not exist: a libcrypto that loads this fails every digest.
BROKEN_OPENSSL_CONF = """openssl_conf = openssl_init
config_diagnostics = 1
[openssl_init]
providers = provider_sect
[provider_sect]
missing = missing_sect
[missing_sect]
activate = 1
"""


def check_exchange():
    root = OUTSIDE / "ws"
    root.mkdir()
    conf = OUTSIDE / "openssl.cnf"
    conf.write_text(BROKEN_OPENSSL_CONF)
    # The demo server from the wheel when it carries it, else from the wheel's build folder.
    if demo_in_venv():
        server_cmd, env = [PYTHON], user_env()
    else:
        server_cmd, env = [sys.executable], dict(user_env(), PYTHONPATH=str(BUILD))
    server = subprocess.Popen(
        [*server_cmd, "-c", "import sys; from rir_demo import DemoServer\n"
         f"s = DemoServer({{'ws': {str(root)!r}}}).start(); print(s.address, flush=True); sys.stdin.read()\n"
         "print(' '.join(e.result for e in s.wait()))"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=OUTSIDE, env=env)
    # A copy, so that nothing of the checkout is on the client's sys.path.
    example = shutil.copy(REPO / "examples" / "typed_client.py", OUTSIDE)
    try:
        address = server.stdout.readline().strip()
        client = run([PYTHON, example, address, "ws", root], cwd=OUTSIDE,
                     env=dict(user_env(), OPENSSL_CONF=str(conf)), timeout=120)
    finally:
        served, _ = server.communicate("", timeout=60)
    assert client.returncode == 0, client.stdout + client.stderr
    assert "//demo/typed.txt version 1 of 1" in client.stdout, client.stdout
    assert served.split() == ["login", "workspace_query", "add", "workspace_query", "submit", "status", "sync",
                              "logout"], served
    where = run([PYTHON, "-c", "import rir; print(rir.__file__)"], cwd=OUTSIDE, env=user_env()).stdout
    assert where.startswith(str(VENV)), where


def check_every_method():
    # The reference made again from the installed wheel alone (its module and its demo
    # server, every method with a real call) is the committed one.
    made = run([PYTHON, REPO / "scripts" / "make_reference.py", "--check"], cwd=OUTSIDE,
               env=dict(user_env(), RIR_BUILD_DIR=str(site_packages())), timeout=300)
    assert made.returncode == 0, made.stdout + made.stderr


def main():
    passed = failed = 0
    for check in (check_extensions, check_zstd_workers, check_types, check_exchange, check_every_method):
        try:
            check()
            passed += 1
            print(f"wheel: {check.__name__} passed")
        except Exception:
            failed += 1
            print(f"wheel: {check.__name__} FAILED\n{traceback.format_exc()}")
    shutil.rmtree(OUTSIDE, ignore_errors=True)
    print(f"wheel: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
