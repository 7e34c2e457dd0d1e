"""Workspace mappings as the server reads them: the mapping text parsed into
rules, paths converted between server form ("//...") and local form, and the
selector test ("//a/b/" names every path below it, "//a/b" only itself)."""

from dataclasses import dataclass
from typing import List, Optional

# Unicode White_Space, the set the client trims.
_WHITE = "\t\n\v\f\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"


def normalize(text):
    """Trimmed of white space at both ends, every backslash a slash."""
    return text.strip(_WHITE).replace("\\", "/")


@dataclass
class Rule:
    local: Optional[str]
    arc: str
    include: bool


def _side(part):
    return part.strip(_WHITE).rstrip(".")


def parse_mapping(root, mapping):
    """The rules of a mapping text; lines that say nothing usable are skipped,
    and of two lines with the same server side the later one stands."""

    def local_side(part):
        while part.startswith("./"):
            part = part[2:]
        return root + normalize(part)

    rules = []
    for line in mapping.split("\n"):
        line = line.strip(_WHITE)
        if not line or line.startswith("#"):
            continue
        parts = [_side(p) for p in line.split("-->")]
        if line.startswith("-"):
            if line.startswith("-->") or len(parts) > 2:
                continue
            local = local_side(parts[1]) if len(parts) == 2 else None
            rules.append(Rule(local, normalize(parts[0][1:]), False))
        elif len(parts) == 2:
            rules.append(Rule(local_side(parts[1]), normalize(parts[0]), True))
    kept, seen = [], set()
    for rule in reversed(rules):
        if rule.arc not in seen:
            seen.add(rule.arc)
            kept.append(rule)
    return kept[::-1]


def selector_matches(entry, selector):
    entry, selector = normalize(entry), normalize(selector)
    if not entry or not selector or not entry.startswith(selector):
        return False
    return entry == selector or selector.endswith("/")


def _convert(path, rules: List[Rule], to_local):
    path = normalize(path)
    for rule in reversed(rules):
        key, replacement = (rule.arc, rule.local) if to_local else (rule.local, rule.arc)
        if not key or replacement is None and rule.include:
            continue
        if key == path or (key.endswith("/") and selector_matches(path, key)):
            if not rule.include:
                return None
            return path.replace(key, replacement)
    return None


def arc_to_local(arc, rules):
    """The local path of a server path, or None when the workspace does not map it."""
    return _convert(arc, rules, True)


def local_to_arc(local, rules):
    """The server path of a local path, or None when the workspace does not map it."""
    return _convert(local, rules, False)
