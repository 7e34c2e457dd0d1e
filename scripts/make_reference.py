#!/usr/bin/env python3
"""Writes docs/reference.md: every method of rir.YX and the function rir.hash,
with its signature and defaults, what it sends, its result with an example made
by calling it against the demo server, and the failures it raises.

    scripts/make_reference.py [--check] [--output FILE]

The signatures come from the module's type stubs (src/python/rir-stubs/, which a
test keeps equal to the method table); the descriptions are the module's
docstrings; the sentences and failures are the table of
scripts/reference_table.py, which also holds the calls. The calls run in one
story against one demo server, in a temporary home; the output is the same on
every machine because the time zone is UTC, the demo's clock is fixed, local
file times are set, and the temporary folder, the host name and the server's
port are written as fixed texts. --check compares with the committed file and
fails when it differs.
"""

import argparse
import ast
import difflib
import os
import re
import socket
import sys
import tempfile
import time
from pathlib import Path
from pprint import pformat

REPO = Path(__file__).resolve().parent.parent
DEFAULT_OUTPUT = REPO / "docs" / "reference.md"

# What the examples show in place of what differs between machines and runs.
SHOWN_HOME = "/home/alice"
SHOWN_HOST = "alice-pc"
SHOWN_PORT = "40000"

# --- the signatures ---------------------------------------------------------------

STUBS = REPO / "src" / "python" / "rir-stubs" / "__init__.pyi"


def stub_signatures():
    """{name: signature text} from the module's type stubs, which a test keeps equal
    to the method table: every method of YX, its constructor as "YX", and hash."""
    out = {}
    for node in ast.parse(STUBS.read_text()).body:
        if isinstance(node, ast.ClassDef) and node.name == "YX":
            for fn in node.body:
                decorators = [ast.unparse(d) for d in getattr(fn, "decorator_list", [])]
                if not isinstance(fn, ast.FunctionDef) or "property" in decorators or \
                        any(d.endswith(".setter") for d in decorators):
                    continue
                if fn.name == "__new__":
                    out["YX"] = _signature("YX", fn)
                else:
                    static = "  # a static method" if "staticmethod" in decorators else ""
                    out[fn.name] = _signature(f"YX.{fn.name}", fn) + static
        elif isinstance(node, ast.FunctionDef):
            out[node.name] = _signature(f"rir.{node.name}", node)
    return out


def _signature(title, fn):
    params = fn.args.args
    defaults = [None] * (len(params) - len(fn.args.defaults)) + fn.args.defaults
    parts = []
    for p, default in zip(params, defaults):
        if p.arg in ("self", "cls"):
            continue
        text = p.arg + (f": {ast.unparse(p.annotation)}" if p.annotation else "")
        parts.append(text if default is None else f"{text} = {ast.unparse(default)}")
    # The stubs' TypedDicts exist for type checkers only; the result is a dict.
    returns = re.sub(r"\b_[A-Z]\w*", "dict", ast.unparse(fn.returns)) if fn.returns else "None"
    one_line = f"{title}({', '.join(parts)}) -> {returns}"
    if len(one_line) <= 92:
        return one_line
    return f"{title}(\n" + "".join(f"    {p},\n" for p in parts) + f") -> {returns}"


# --- running the story --------------------------------------------------------------

class Story:
    """The calls of the reference, run in order in one namespace; each shown step
    keeps its code, its result or exception, and the log lines it wrote."""

    def __init__(self, home, log_file, replacements):
        self.home, self.log_file, self.replacements = home, log_file, replacements
        self.namespace = {}
        self.examples = {}  # method -> list of (REPL lines, log lines, text of a plain Exception)

    def shown(self, text):
        for real, fixed in self.replacements:
            text = text.replace(real, fixed)
        return text

    def run(self, method, code):
        """Runs one step; a shown step keeps the lines of its REPL block, its log
        lines and the text of a plain Exception it raised."""
        real = code.replace(SHOWN_HOME, str(self.home))
        before = self.log_file.stat().st_size if self.log_file.exists() else 0
        tree = ast.parse(real)
        (stmt,) = tree.body
        lines, failure = [f">>> {code}"], None
        try:
            if isinstance(stmt, ast.Expr):
                value = eval(compile(ast.Expression(stmt.value), "<reference>", "eval"), self.namespace)
                if value is not None:  # as the interpreter shows it: None prints nothing
                    lines += pformat(value, width=96, sort_dicts=False).splitlines()
            else:
                exec(compile(tree, "<reference>", "exec"), self.namespace)
                if isinstance(stmt, ast.Assign) and len(stmt.targets) == 1 and isinstance(stmt.targets[0], ast.Name):
                    name = stmt.targets[0].id
                    if not isinstance(self.namespace[name], self.namespace["rir"].YX):
                        lines += [f">>> {name}"] + pformat(self.namespace[name], width=96,
                                                           sort_dicts=False).splitlines()
        except NameError:
            raise  # a mistake of the story, not an example
        except Exception as e:  # noqa: BLE001 - a failure is the example
            text = e.args[0] if len(e.args) == 1 else str(e)
            lines += ["Traceback (most recent call last):", "  ...", f"{type(e).__name__}: {text}"]
            if type(e) is Exception:
                failure = text
        with open(self.log_file, "rb") as f:
            f.seek(before)
            logged = f.read().decode("utf-8", "replace").splitlines()
        logged = [re.sub(r"^--[-\d]+--[:.\d]+--", "", line) for line in logged]
        if method is not None:
            self.examples.setdefault(method, []).append(
                ([self.shown(line) for line in lines], [self.shown(line) for line in logged],
                 None if failure is None else self.shown(failure)))


def run_story(table):
    """Imports the module in a fresh home with UTC times, starts the demo server and
    runs the story."""
    os.environ["TZ"] = "UTC"
    time.tzset()
    with tempfile.TemporaryDirectory(prefix="rir-reference-") as tmp:
        home = Path(tmp).resolve()
        os.environ["HOME"] = str(home)
        os.environ["XDG_CONFIG_HOME"] = str(home / ".config")
        os.environ["RIR_LOG_STDOUT"] = "0"
        sys.path[:0] = [os.environ.get("RIR_BUILD_DIR", str(REPO / "build"))]
        import rir

        for ws in table.WORKSPACES:
            (home / ws).mkdir()
        with demo_server({ws: home / ws for ws in table.WORKSPACES}, table.clock()) as server:
            replacements = [(str(home), SHOWN_HOME), (server.address, f"127.0.0.1:{SHOWN_PORT}")]
            host = socket.gethostname()
            story = Story(home, home / ".config" / "yx" / "rir.log", replacements)
            story.replacements += [(f"'{host}'", f"'{SHOWN_HOST}'"), (f'"{host}"', f'"{SHOWN_HOST}"')]
            story.namespace.update(rir=rir, address=server.address, **table.helpers(home))
            for method, code in table.STORY:
                story.run(method, code)
        return story


def demo_server(workspaces, clock):
    """The demo server (built beside the module) with the story's clock."""
    from rir_demo import DemoServer

    return DemoServer(workspaces, clock=clock)


# --- writing the reference ----------------------------------------------------------

def render(table, story, signatures, module):
    out = [table.INTRO.strip(), ""]
    module_texts = [".*".join(map(re.escape, t.split("{}"))) for t in table.MODULE_TEXTS]
    for title, blurb, names in table.GROUPS:
        out += [f"## {title}", ""] + ([blurb.strip(), ""] if blurb.strip() else [])
        for name in names:
            out += render_method(table, story, signatures, module, name, module_texts)
    out += demo_choices()
    return "\n".join(out).rstrip() + "\n"


def demo_choices():
    """The demo server's own account of what it keeps and what it decides, from its docstring."""
    doc = sys.modules["rir_demo"].__doc__
    start = doc.index("What it keeps")
    return ["## The demo server's own choices", "",
            "What the examples above show of the server's side is the demo server's: what it keeps, and the",
            "choices it makes where the real service is unknown, as its docstring (`help(rir_demo)`) gives them.",
            "", doc[start:].strip().replace("<", "\\<"), ""]  # "<user>" is no HTML tag


def _docstring(module, name):
    if name == "hash":
        return module.hash.__doc__
    if name == "YX":
        return module.YX.__doc__
    return getattr(module.YX, name).__doc__


def render_method(table, story, signatures, module, name, module_texts):
    entry = table.METHODS[name]
    out = [f"### `{name}`", "", "```python", signatures[name], "```", ""]
    doc = _docstring(module, name)
    if doc and "\n" in doc:
        out += ["Docstring:", "", "```text"] + doc.split("\n") + ["```", ""]
    elif doc:
        out += [f"Docstring: `{doc}`", ""]
    out += [f"**Sends.** {entry['sends']}", "", f"**Returns.** {entry['returns']}", ""]
    examples = story.examples[name]
    out += ["**Example.**", ""]
    for lines, logged, failure in examples:
        out += ["```python"] + lines + ["```", ""]
        if logged:
            out += ["Log lines of that call:", "", "```"] + logged + ["```", ""]
        if failure is not None and not any(re.fullmatch(t, failure) for t in module_texts):
            out += [f"*Demo:* the text {failure!r} is the demo server's.", ""]
    if "the server's answer" in entry["returns"]:
        out += ["*Demo:* the texts of the result are the demo server's.", ""]
    if entry.get("demo"):
        out += [f"*Demo:* {entry['demo']}", ""]
    raises = entry.get("raises", [])
    if raises:
        out += ["**Raises.**", ""] + [f"- {r}" for r in raises] + [""]
    return [line for i, line in enumerate(out) if not (line == "" and i > 0 and out[i - 1] == "")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="fail when the committed file differs")
    parser.add_argument("--output", type=Path, default=DEFAULT_OUTPUT)
    args = parser.parse_args()

    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import reference_table as table

    signatures = stub_signatures()
    story = run_story(table)
    module = story.namespace["rir"]
    check_table(signatures, module, table)
    text = render(table, story, signatures, module)
    if args.check:
        old = args.output.read_text() if args.output.exists() else ""
        if old != text:
            sys.stderr.write(f"{args.output} is not what {Path(__file__).name} makes now; run it and commit the result\n")
            sys.stderr.writelines(difflib.unified_diff(old.splitlines(True), text.splitlines(True), "committed", "now"))
            return 1
        return 0
    args.output.parent.mkdir(parents=True, exist_ok=True)
    args.output.write_text(text)
    return 0


def check_table(signatures, module, table):
    """The reference covers every method of the module, each with a call."""
    methods = [n for n, v in vars(module.YX).items() if callable(v) and not n.startswith("__")]
    if set(signatures) != {"YX", "hash", *methods}:
        raise SystemExit(f"the stubs give {sorted(signatures)}, the module has {methods}")
    covered = [n for _, _, names in table.GROUPS for n in names]
    missing = set(signatures) - set(covered)
    untried = set(covered) - {method for method, _ in table.STORY}
    if missing or untried:
        raise SystemExit(f"the reference misses {sorted(missing)}; no call of {sorted(untried)}")


if __name__ == "__main__":
    sys.exit(main())
