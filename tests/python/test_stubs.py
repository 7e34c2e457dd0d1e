"""The type stubs shipped in the wheel say what the module is: every method of
the method table with its parameter names, order, kinds, defaults and required
flags, the constructor, the properties and `hash`, and nothing that does not
exist at run time. The table is read from the C++ rows; the built module
confirms that the rows read are the ones it has."""

import ast
import importlib.machinery
import os
import re
import types
from pathlib import Path

import pytest
from peer.harness import REPO

STUB = REPO / "src" / "python" / "rir-stubs" / "__init__.pyi"
SOURCES = REPO / "src" / "python"

# The annotation each argument kind has in the stubs, and its default when the row gives none.
KINDS = {
    "text": ("str", ""),
    "opt_text": ("str | None", None),
    "text_list": ("Sequence[str]", []),
    "int_list": ("Sequence[SupportsIndex]", []),
    "boolean": ("bool", False),
    "integer": ("SupportsIndex", 0),
}

_TOKEN = re.compile(r'\s+|//[^\n]*|/\*.*?\*/|\'(?:[^\'\\]|\\.)+\'|("(?:[^"\\]|\\.)*")|(-?\d+)|([A-Za-z_][\w:]*)|(.)',
                    re.S)


def _tokens(text):
    out = []
    for m in _TOKEN.finditer(text):
        literal, number, name, punct = m.groups()
        if literal is not None:
            value = ast.literal_eval(literal)
            if out and out[-1][0] == "str":  # adjacent literals are one text
                out[-1] = ("str", out[-1][1] + value)
            else:
                out.append(("str", value))
        elif number is not None:
            out.append(("int", int(number)))
        elif name is not None:
            out.append(("name", name))
        elif punct is not None:
            out.append(("punct", punct))
    return out


def _parse_items(toks, i, close):
    """The values separated by commas from toks[i] up to `close`, and the index after it."""
    items = []
    while toks[i] != ("punct", close):
        value, i = _parse_value(toks, i)
        items.append(value)
        if toks[i] == ("punct", ","):
            i += 1
    return items, i + 1


def _parse_value(toks, i):
    kind, value = toks[i]
    if (kind, value) == ("punct", "{"):
        return _parse_items(toks, i + 1, "}")
    if kind == "name" and toks[i + 1] == ("punct", "("):
        args, j = _parse_items(toks, i + 2, ")")
        return (value, args), j
    return value, i + 1


def _rows(maker):
    """Every `maker<&body>(...)` row of the module's sources, in source order per file:
    (name, params as [(param, kind, default)], required)."""
    rows = []
    for path in sorted(SOURCES.glob("*.cpp")):
        toks = _tokens(path.read_text())
        for i in range(len(toks) - 3):
            if toks[i] == ("name", maker) and toks[i + 1] == ("punct", "<") and toks[i + 2] == ("punct", "&"):
                j = toks.index(("punct", "("), i)
                args, _ = _parse_items(toks, j + 1, ")")
                name = args[0]
                rest = args[2:] if maker == "function" else args[3:]
                params = []
                for kind, pargs in (rest[0] if rest else []):
                    default = pargs[1] if len(pargs) > 1 else KINDS[kind][1]
                    params.append((pargs[0], kind, default))
                required = rest[1] if len(rest) > 1 else 0
                rows.append((path.name, name, params, required))
    return rows


def _method_rows():
    rows = [r[1:] for r in _rows("method") if r[0] == "methods.cpp"]
    assert rows, "no method rows found in methods.cpp"
    return rows


def _function_row(name):
    found = [r[1:] for r in _rows("function") if r[1] == name]
    assert len(found) == 1, f"function row {name!r}: {found}"
    return found[0]


def _stub():
    return ast.parse(STUB.read_text())


def _stub_class(tree):
    (cls,) = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "YX"]
    return cls


def _decorators(fn):
    return [ast.unparse(d) for d in fn.decorator_list]


def _signature(fn, receiver):
    """(params as [(name, annotation, default or REQUIRED)]) of a stub def, after checking
    that every parameter may come by position or by keyword."""
    a = fn.args
    assert not (a.posonlyargs or a.kwonlyargs or a.vararg or a.kwarg), f"{fn.name}: every parameter by position or keyword"
    args = a.args
    if receiver:
        assert args and args[0].arg == receiver, f"{fn.name}: first parameter {receiver}"
        args = args[1:]
    defaults = [REQUIRED] * (len(args) - len(a.defaults)) + [ast.literal_eval(d) for d in a.defaults]
    return [(p.arg, ast.unparse(p.annotation), d) for p, d in zip(args, defaults)]


REQUIRED = object()


def _expected(params, required):
    return [(name, KINDS[kind][0], REQUIRED if n < required else default)
            for n, (name, kind, default) in enumerate(params)]


def test_methods_match_the_method_table(rir_module):
    YX = rir_module.YX
    rows = _method_rows()
    runtime = [name for name, v in vars(YX).items() if callable(getattr(YX, name)) and not name.startswith("__")]
    assert [r[0] for r in rows] == runtime, "the rows read are the module's methods, in table order"

    stub_methods = [n for n in _stub_class(_stub()).body
                    if isinstance(n, ast.FunctionDef) and not n.name.startswith("__")
                    and not any(d == "property" or d.endswith(".setter") for d in _decorators(n))]
    assert [m.name for m in stub_methods] == runtime
    for (name, params, required), fn in zip(rows, stub_methods):
        static = isinstance(vars(YX)[name], staticmethod)
        assert _decorators(fn) == (["staticmethod"] if static else []), name
        assert _signature(fn, None if static else "self") == _expected(params, required), name
        assert fn.returns is not None, f"{name}: a return type"


def test_constructor_properties_and_hash_match_their_definitions(rir_module):
    tree = _stub()
    cls = _stub_class(tree)
    assert "final" in _decorators(cls), "YX cannot be subclassed"

    (new,) = [n for n in cls.body if isinstance(n, ast.FunctionDef) and n.name == "__new__"]
    _, params, required = _function_row("YX")
    assert _signature(new, "cls") == _expected(params, required)
    assert ast.unparse(new.returns) == "YX"

    getsets = re.findall(r'\{"(\w+)", get_field, (set_field|nullptr)', (SOURCES / "yx.cpp").read_text())
    runtime = [n for n, v in vars(rir_module.YX).items() if type(v).__name__ == "getset_descriptor"
               and not n.startswith("__")]
    assert [g[0] for g in getsets] == runtime
    props = {}
    for n in cls.body:
        if isinstance(n, ast.FunctionDef) and n.name in runtime:
            props.setdefault(n.name, []).append(_decorators(n))
    assert props == {name: [["property"]] + ([[f"{name}.setter"]] if setter == "set_field" else [])
                     for name, setter in getsets}
    for n in cls.body:
        if isinstance(n, ast.FunctionDef) and n.name in runtime:
            assert ast.unparse(n.returns) == ("str" if _decorators(n) == ["property"] else "None")

    (hash_fn,) = [n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == "hash"]
    _, params, required = _function_row("hash")
    assert _signature(hash_fn, None) == _expected(params, required)
    assert ast.unparse(hash_fn.returns) == "str"


def test_only_what_exists_at_run_time(rir_module):
    tree = _stub()
    public = set()
    for n in tree.body:
        if isinstance(n, (ast.FunctionDef, ast.ClassDef)):
            public.add(n.name)
        elif isinstance(n, ast.Assign):
            public.update(t.id for t in n.targets if isinstance(t, ast.Name))
    public = {n for n in public if not n.startswith("_") or n == "__all__"}
    assert public == {n for n in vars(rir_module) if not n.startswith("_")} | {"__all__"}
    (all_node,) = [n for n in tree.body if isinstance(n, ast.Assign) and ast.unparse(n.targets[0]) == "__all__"]
    assert ast.literal_eval(all_node.value) == rir_module.__all__

    members = {n.name for n in _stub_class(tree).body if isinstance(n, ast.FunctionDef)}
    assert {m for m in members if not m.startswith("__")} == {m for m in vars(rir_module.YX) if not m.startswith("__")}



# --- results: what the calls return has the shapes the stubs give -------------------

def _typeddicts(tree):
    """{name: {key: (annotation node, required)}} of the stubs' functional TypedDicts."""
    out = {}
    for n in tree.body:
        if isinstance(n, ast.Assign) and isinstance(n.value, ast.Call) and ast.unparse(n.value.func) == "TypedDict":
            fields = {}
            for k, v in zip(n.value.args[1].keys, n.value.args[1].values):
                required = not (isinstance(v, ast.Subscript) and ast.unparse(v.value) == "NotRequired")
                fields[k.value] = (v if required else v.slice, required)
            out[n.targets[0].id] = fields
    return out


def _mismatch(value, ann, typeddicts, where):
    """Why `value` is not of the stub annotation `ann`, or None when it is."""
    text = ast.unparse(ann)
    if isinstance(ann, ast.BinOp):  # X | Y
        left = _mismatch(value, ann.left, typeddicts, where)
        return left and _mismatch(value, ann.right, typeddicts, where)
    if isinstance(ann, ast.Subscript):
        outer = ast.unparse(ann.value)
        if outer == "list":
            if type(value) is not list:
                return f"{where}: {value!r} is not a list"
            return next((m for i, v in enumerate(value) if (m := _mismatch(v, ann.slice, typeddicts, f"{where}[{i}]"))),
                        None)
        assert outer == "tuple", text
        items = ann.slice.elts
        if type(value) is not tuple or len(value) != len(items):
            return f"{where}: {value!r} is not a {len(items)}-tuple"
        return next((m for i, (v, a) in enumerate(zip(value, items))
                     if (m := _mismatch(v, a, typeddicts, f"{where}[{i}]"))), None)
    if text in typeddicts:
        fields = typeddicts[text]
        if type(value) is not dict:
            return f"{where}: {value!r} is not a dict"
        keys = list(value)
        missing = [k for k, (_, required) in fields.items() if required and k not in value]
        if missing or not set(keys) <= set(fields) or keys != [k for k in fields if k in value]:
            return f"{where}: keys {keys} against {text} {list(fields)}"
        return next((m for k in keys if (m := _mismatch(value[k], fields[k][0], typeddicts, f"{where}[{k!r}]"))),
                    None)
    expected = {"str": str, "int": int, "bool": bool, "None": type(None), "YX": None}[text]
    if expected is None:
        return None if type(value).__name__ == "YX" else f"{where}: {value!r} is not a YX"
    return None if type(value) is expected else f"{where}: {value!r} is not {text}"


def _called(stmt):
    """The name of the method or function that a story step calls at its top, if any."""
    node = stmt.value if isinstance(stmt, (ast.Expr, ast.Assign)) else None
    if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute):
        return node.func.attr
    return None


def test_results_have_the_shapes_of_the_stubs(rir_module, tmp_path, monkeypatch):
    # The calls of the reference's story, against the demo server: every method returns
    # values of its stub's return type, dict keys in the stub's order.
    rir_demo = pytest.importorskip("rir_demo")
    # Login stores of its own: the story's default login is its own login.
    (tmp_path / ".config" / "yx").mkdir(parents=True)
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / ".config"))
    loader = importlib.machinery.SourceFileLoader("reference_table", str(REPO / "scripts" / "reference_table.py"))
    table = types.ModuleType(loader.name)
    loader.exec_module(table)

    tree = _stub()
    typeddicts = _typeddicts(tree)
    returns = {n.name: n.returns for n in _stub_class(tree).body if isinstance(n, ast.FunctionDef)
               and not n.name.startswith("__") and "property" not in _decorators(n)
               and not any(d.endswith(".setter") for d in _decorators(n))}
    returns.update({n.name: n.returns for n in tree.body if isinstance(n, ast.FunctionDef)})

    for ws in table.WORKSPACES:
        (tmp_path / ws).mkdir()
    server = rir_demo.DemoServer({ws: tmp_path / ws for ws in table.WORKSPACES}, clock=table.clock()).start()
    namespace = dict(rir=rir_module, address=server.address, os=os, Path=Path, home=tmp_path,
                     port=server.address.rsplit(":", 1)[1], **table.helpers(tmp_path))
    seen = set()
    try:
        for _, code in table.STORY:
            stmt = ast.parse(code.replace("/home/alice", str(tmp_path))).body[0]
            try:
                if isinstance(stmt, ast.Expr):
                    value = eval(compile(ast.Expression(stmt.value), "<story>", "eval"), namespace)
                else:
                    exec(compile(ast.Module([stmt], []), "<story>", "exec"), namespace)
                    value = namespace[stmt.targets[0].id] if isinstance(stmt, ast.Assign) else None
            except Exception:  # noqa: BLE001 - the story's failures are its own examples
                continue
            name = _called(stmt)
            if name in returns:
                mismatch = _mismatch(value, returns[name], typeddicts, name)
                assert mismatch is None, mismatch
                seen.add(name)
    finally:
        server.wait(check=False)
    assert seen == set(returns), f"never returned a value: {sorted(set(returns) - seen)}"
