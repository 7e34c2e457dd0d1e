"""The type stubs shipped in the wheel say what the module is: every method of
the method table with its parameter names, order, kinds, defaults and required
flags, the constructor, the properties and `hash`, and nothing that does not
exist at run time. The table is read from the C++ rows; the built module
confirms that the rows read are the ones it has."""

import ast
import re
from pathlib import Path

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


def _parse_args(toks, i):
    """The arguments of a call whose "(" is at toks[i]: values, and the index after ")"."""
    args, i = [], i + 1
    while toks[i] != ("punct", ")"):
        value, i = _parse_value(toks, i)
        args.append(value)
        if toks[i] == ("punct", ","):
            i += 1
    return args, i + 1


def _parse_value(toks, i):
    kind, value = toks[i]
    if (kind, value) == ("punct", "{"):
        items, i = [], i + 1
        while toks[i] != ("punct", "}"):
            item, i = _parse_value(toks, i)
            items.append(item)
            if toks[i] == ("punct", ","):
                i += 1
        return items, i + 1
    if kind == "name" and toks[i + 1] == ("punct", "("):
        args, j = _parse_args(toks, i + 1)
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
                args, _ = _parse_args(toks, j)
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

