"""Importing the module: its surface, the once-per-process rule, the data folder and log file."""

import shutil
import subprocess

import pytest

from peer.harness import module_path


def test_surface(rir_module):
    rir = rir_module
    assert rir.__all__ == ["YX", "hash"]
    assert rir.__doc__ == "A Python module for yurvex client."
    assert not hasattr(rir, "InternalFault")
    assert rir.YX.__name__ == "YX"
    assert rir.YX.__module__ == "rir"
    assert rir.YX.__text_signature__ == "(port, user, workspace, password, /)"
    with pytest.raises(TypeError):
        class Sub(rir.YX):
            pass


TABLE_ORDER = """
    new_with_default connect add delete edit erase change_new change_edit change_delete change_list
    change_list_status changelist_query find group_add group_delete group_edit group_query group_list
    history info lock login logout ls pending pendinglist_query privilege_add privilege_edit
    privilege_delete_by_id privilege_query_by_id privilege_list revert shelve_add shelve_query
    shelve_delete shelve_get status submit sync unlock user_add user_delete user_edit user_query
    user_list workspace_add workspace_delete workspace_edit workspace_query workspace_list
""".split()


def test_method_table_order_and_docstrings(rir_module):
    YX = rir_module.YX
    methods = [name for name, v in vars(YX).items() if callable(v) and not name.startswith("__")]
    assert {"new_with_default", "connect", "login", "logout"} <= set(methods)
    assert methods == [m for m in TABLE_ORDER if m in methods]
    assert YX.new_with_default.__text_signature__ == "()"
    assert YX.new_with_default.__doc__ == "use default login session"
    assert YX.connect.__text_signature__ == "($self)"
    assert YX.connect.__doc__ == "connect to server"
    assert YX.login.__text_signature__ == "(self, passwd, /)"
    assert YX.login.__doc__ == "login"
    assert YX.logout.__text_signature__ == "(self, /)"
    assert YX.logout.__doc__ == "logout"
    h = rir_module.hash
    assert h.__name__ == "hash"
    assert h.__text_signature__ == "(file_path, method, /)"
    assert h.__doc__ == ("get file's hash value, method can be 'sha1', 'sha256', 'sha512', 'hash', "
                         "default is 'sha256'\ndefault:\n    file_path = \"\"\n    method = \"sha256\"")
    for prop in ("port", "user", "workspace"):
        assert vars(YX)[prop].__doc__ == ""


def test_only_the_entry_point_is_exported(rir_module):
    # Another extension in the process must not bind to anything of ours.
    if shutil.which("nm") is None:
        pytest.skip("nm not available")
    out = subprocess.run(["nm", "-D", "--defined-only", str(module_path())], capture_output=True, text=True,
                         check=True).stdout
    assert [line.split()[-1] for line in out.splitlines()] == ["PyInit_rir"]


def test_second_import_fails_and_the_logger_stays(fresh_python):
    run = fresh_python("""
        import sys
        import rir
        first = sys.modules.pop("rir")
        try:
            import rir
        except ImportError as e:
            print("ImportError", e)
        print(first.__all__)
    """)
    assert run.rc == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].startswith("ImportError ")
    assert lines[1] == "['YX', 'hash']"


def test_missing_folders_are_created_and_an_existing_log_is_appended(fresh_python, tmp_path):
    config = tmp_path / "a" / "b" / "config"
    run = fresh_python("import rir", env={"XDG_CONFIG_HOME": str(config)})
    assert run.rc == 0, run.stderr
    log = config / "yx" / "rir.log"
    assert log.is_file()
    log.write_text("earlier line\n")
    run = fresh_python("import rir", env={"XDG_CONFIG_HOME": str(config)})
    assert run.rc == 0, run.stderr
    assert log.read_text() == "earlier line\n"


def test_home_config_is_the_fallback(fresh_python, tmp_path):
    run = fresh_python("import rir", env={"XDG_CONFIG_HOME": "relative/ignored", "HOME": str(tmp_path)})
    assert run.rc == 0, run.stderr
    assert (tmp_path / ".config" / "yx" / "rir.log").is_file()


FAULT_PROBE = """
    import sys
    try:
        try:
            import rir
        except Exception as e:
            print("caught by except Exception", type(e).__name__)
    except BaseException as e:
        t = type(e)
        print(t.__name__, t.__bases__[0].__name__, issubclass(t, Exception))
        print(e.args[0])
    try:
        import rir
    except ImportError:
        print("ImportError")
"""


@pytest.mark.parametrize("setup, text", [
    ("yx-file", "failed to initialize log: "),
    ("no-dir", "failed to get config dir"),
    ("parent-file", "failed to create log path "),
    # The byte that is not UTF-8 must not turn the fault into a UnicodeDecodeError.
    ("not-utf-8", "failed to create log path /proc/\ufffd/yx, "),
])
def test_initialisation_faults(fresh_python, tmp_path, setup, text):
    config = tmp_path / "config"
    env = {"XDG_CONFIG_HOME": str(config)}
    if setup == "yx-file":
        config.mkdir()
        (config / "yx").write_text("not a folder")
    elif setup == "no-dir":
        env = {"XDG_CONFIG_HOME": "", "HOME": ""}
    elif setup == "not-utf-8":
        env = {"XDG_CONFIG_HOME": "/proc/\udcff"}  # the byte 0xff in the child's environment
    else:
        config.write_text("a file where a folder belongs")
        env = {"XDG_CONFIG_HOME": str(config / "sub")}
    run = fresh_python(FAULT_PROBE, env=env)
    assert run.rc == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == "InternalFault BaseException False"
    assert lines[1].startswith(text)
    if setup == "parent-file":
        assert lines[1].startswith(f"failed to create log path {config / 'sub' / 'yx'}, make sure you have write "
                                   "permission to the path.: ")
    assert lines[2] == "ImportError"
    assert lines[1] in run.stderr


LOG_PROBE = """
    from peer import CODES, Peer, reply
    import rir
    srv = Peer([reply(CODES["sync"], ("Ok", "nothing to sync: probe"))])
    print("result", rir.YX(srv.address, "u", "w", "").sync(["//p/..."]), flush=True)
    srv.wait()
"""


@pytest.mark.parametrize("setting, on_stdout", [(None, True), ("1", True), ("", True), ("0", False)])
def test_log_lines_on_standard_output_unless_turned_off(fresh_python, setting, on_stdout):
    run = fresh_python(LOG_PROBE, env={"RIR_LOG_STDOUT": setting})
    assert run.rc == 0, run.stderr
    (logged,) = (run.data_dir / "rir.log").read_text().splitlines()
    assert logged.endswith("--INFO nothing to sync: probe")
    assert run.stdout.splitlines() == ([logged] if on_stdout else []) + ["result []"]
