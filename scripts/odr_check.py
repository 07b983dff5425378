#!/usr/bin/env python3
"""Fails when a class or struct name is defined (with a body) twice in one namespace.

    odr_check.py [--root DIR] [--exceptions FILE] [DIR...]

Reads every .h, .hpp, .cc, .cpp and .c file below the given folders of the
root (default: the product's folders of this checkout) and keys each class,
struct and union definition by its namespace and name:

- a definition inside an anonymous namespace or in a .c file belongs to its
  file, and a local class to its block, so equal names there are two things;
- a nested class is keyed by its enclosing classes;
- a specialisation ("struct hash<Foo>") is keyed with its template arguments;
- "typedef struct { ... } Name;" defines Name;
- a function-like macro whose body defines a class named by a parameter
  ("#define DECLARE(NAME) class NAME ...") defines that class where it is used;
- definitions in two branches of one #if/#elif/#else do not meet, and
  "#if 0" text is skipped.

Forward declarations, elaborated type names ("struct stat st;"), enums and
text in comments and literals are not definitions.

Exit status 0 when every name is defined once (or is a known exception),
1 otherwise; each duplicate is printed with the places of its definitions.

The exceptions file holds one name a line with the files that may define it,
"zolt::Name path/a.h path/b.cc"; "#" starts a comment. A listed name is
still reported when a file that is not listed defines it. An entry whose name
is no longer defined twice is reported as a note, so that it can go.
"""

import argparse
import bisect
import os
import re
import sys

PRODUCT_DIRS = ["include", "lib", "mirx", "ulmo", "platform", "daemons", "shells", "tools",
                "watchdogs", "nss"]
SUFFIXES = (".h", ".hpp", ".cc", ".cpp", ".c")
CLASS_KEYS = ("class", "struct", "union")
DEFAULT_EXCEPTIONS = os.path.join("scripts", "odr_exceptions.txt")

_TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<str>"[^"\n]*"|'[^'\n]*')
  | (?P<num>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<id>[A-Za-z_]\w*)
  | (?P<op>::|->|\[\[|\]\]|.)
""", re.X | re.S)
_RAW_STRING = re.compile(r'(?:u8|[uUL])?R"([^()\\\s]{0,16})\(')
_DEFINE = re.compile(r"define\s+([A-Za-z_]\w*)\(([^)]*)\)(.*)", re.S)


class Definition:
    def __init__(self, key, path, line, branches):
        self.key = key            # (file or block owning it, or None; qualified name)
        self.path = path
        self.line = line
        self.branches = branches  # ((#if group, branch), ...) around it


def _blank(text):
    return "".join(ch if ch == "\n" else " " for ch in text)


def _in_number(text, i):
    """text[i] follows the start of a number literal ("0x7f'ff")."""
    j = i
    while j and (text[j - 1].isalnum() or text[j - 1] in "_.'"):
        j -= 1
    return j < i and text[j].isdigit()


def strip(text):
    """The code of a file with comments blanked, literals emptied and
    preprocessor directives cut out, lines kept; and the directives as
    (offset in the code, line, text after "#")."""
    out = []
    size = 0
    directives = []
    i, n, line = 0, len(text), 1
    line_start = True

    def emit(s):
        nonlocal size
        out.append(s)
        size += len(s)

    while i < n:
        c = text[i]
        if c == "\n":
            emit(c)
            line += 1
            line_start = True
            i += 1
        elif line_start and c in " \t":
            emit(c)
            i += 1
        elif line_start and c == "#":
            # To the first line end not escaped by a backslash; comments dropped.
            j, first, words = i + 1, line, []
            while j < n and text[j] != "\n":
                if text.startswith("/*", j):
                    k = text.find("*/", j + 2)
                    k = n if k < 0 else k + 2
                    line += text.count("\n", j, k)
                    j = k
                elif text.startswith("//", j):
                    while j < n and text[j] != "\n":
                        j += 1
                elif text.startswith("\\\n", j):
                    words.append(" ")
                    line += 1
                    j += 2
                else:
                    words.append(text[j])
                    j += 1
            directives.append((size, first, "".join(words).strip()))
            emit("\n" * (line - first))
            i = j
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            k = text.find("*/", i + 2)
            k = n if k < 0 else k + 2
            blank = _blank(text[i:k])
            line += blank.count("\n")
            emit(blank)
            line_start = False
            i = k
        else:
            line_start = False
            m = _RAW_STRING.match(text, i) if c in "uULR" else None
            if m and not (i and (text[i - 1].isalnum() or text[i - 1] == "_")):
                end = text.find(")" + m.group(1) + '"', m.end())
                k = n if end < 0 else end + len(m.group(1)) + 2
                blank = _blank(text[i:k])
                line += blank.count("\n")
                emit('""' + blank[2:])
                i = k
            elif c == "'" and _in_number(text, i):
                emit(c)  # a digit separator
                i += 1
            elif c in "\"'":
                j = i + 1
                while j < n and text[j] not in (c, "\n"):
                    j += 2 if text[j] == "\\" else 1
                j = min(j, n)
                emit(c + " " * (j - i - 1) + (c if j < n and text[j] == c else ""))
                i = j + 1 if j < n and text[j] == c else j
            else:
                emit(c)
                i += 1
    return "".join(out), directives


def tokens(code):
    """(kind, text, offset, line) of each token of stripped code."""
    line = 1
    for m in _TOKEN.finditer(code):
        if m.lastgroup == "ws":
            line += m.group().count("\n")
        else:
            yield m.lastgroup, m.group(), m.start(), line


class Conditionals:
    """Which branch of which #if group each offset of a file's code lies in."""

    def __init__(self, directives):
        self.offsets, self.states = [], []
        stack = []  # [group, branch, skipped]
        groups = 0
        for offset, _line, directive in directives:
            words = directive.split()
            if not words:
                continue
            if words[0] in ("if", "ifdef", "ifndef"):
                groups += 1
                stack.append([groups, 0, words[0] == "if" and words[1:] in (["0"], ["(0)"])])
            elif words[0] in ("elif", "else") and stack:
                stack[-1][1] += 1
                stack[-1][2] = False
            elif words[0] == "endif" and stack:
                stack.pop()
            else:
                continue
            self.offsets.append(offset)
            self.states.append((tuple((g, b) for g, b, _ in stack), any(s for _, _, s in stack)))

    def at(self, offset):
        """(branches, skipped) at an offset."""
        k = bisect.bisect_right(self.offsets, offset) - 1
        return self.states[k] if k >= 0 else ((), False)


def _after_balanced(toks, i, limit):
    """The index after the bracket that closes toks[i], or None before limit."""
    pairs = {"(": ")", "<": ">", "[": "]", "{": "}"}
    open_, close = toks[i][1], pairs[toks[i][1]]
    depth = 0
    for j in range(i, limit):
        t = toks[j][1]
        if t == open_:
            depth += 1
        elif t == close:
            depth -= 1
            if depth == 0:
                return j + 1
        elif open_ == "<" and t in (";", "{", "}"):
            return None
    return None


def class_head(toks, k, brace):
    """When the class key toks[k] begins a definition whose body opens at
    toks[brace], its name as (name, template arguments), ("", "") when it is
    unnamed; otherwise None."""
    i = k + 1
    while i < brace:  # attributes, alignment and export macros before the name
        t = toks[i][1]
        if t == "[[":
            while i < brace and toks[i][1] != "]]":
                i += 1
            i += 1
        elif t in ("alignas", "__attribute__", "__declspec") and toks[i + 1][1] == "(":
            i = _after_balanced(toks, i + 1, brace)
            if i is None:
                return None
        elif (toks[i][0] == "id" and toks[i][1].isupper() and toks[i + 1][0] == "id"
              and toks[i + 1][1] != "final"):
            i += 1  # "class ZOLT_API Name"
        else:
            break
    if i == brace:
        return "", ""
    parts, args = [], ""
    while True:
        if toks[i][0] != "id":
            return None
        parts.append(toks[i][1])
        i += 1
        args = ""
        if toks[i][1] == "<":
            j = _after_balanced(toks, i, brace + 1)
            if j is None:
                return None
            args = "".join(t[1] for t in toks[i:j])
            i = j
        if toks[i][1] != "::":
            break
        i += 1
    if toks[i][1] == "final":
        i += 1
    if i == brace:
        return "::".join(parts), args
    if toks[i][1] != ":" or any(t[1] in (";", "=", "{", "}") for t in toks[i + 1:brace]):
        return None  # not a base clause
    return "::".join(parts), args


def class_macros(path):
    """The function-like macros of a file whose body defines a class named by
    a parameter, as {macro: parameter index}."""
    with open(path, encoding="utf-8", errors="replace") as f:
        _code, directives = strip(f.read())
    found = {}
    for _offset, _line, directive in directives:
        m = _DEFINE.match(directive)
        if not m:
            continue
        params = [p.strip() for p in m.group(2).split(",")]
        body = [t[1] for t in tokens(m.group(3))]
        for k in range(len(body) - 2):
            if body[k] in CLASS_KEYS and body[k + 1] in params and body[k + 2] in ("{", ":", "final"):
                found[m.group(1)] = params.index(body[k + 1])
                break
    return found


def _macro_argument(toks, i, index):
    """The token list of argument `index` of the macro call at toks[i], and
    the index after the call."""
    end = _after_balanced(toks, i + 1, len(toks)) or len(toks)
    args, depth = [[]], 0
    for t in toks[i + 2:end - 1]:
        if t[1] == "," and depth == 0:
            args.append([])
            continue
        depth += t[1] in ("(", "[", "{")
        depth -= t[1] in (")", "]", "}")
        args[-1].append(t)
    return (args[index] if index < len(args) else []), end


def scan_file(path, rel, macros=None):
    """The class definitions of one file (named `rel` in the results);
    `macros` as class_macros gives them for every file."""
    macros = macros or {}
    with open(path, encoding="utf-8", errors="replace") as f:
        code, directives = strip(f.read())
    conds = Conditionals(directives)
    toks = [t for t in tokens(code) if not conds.at(t[2])[1]]
    toks.append(("eof", "", len(code), 0))
    defs = []
    scopes = []  # (kind, name, typedef'd unnamed class); kinds: ns, anon, class, block, extern
    blocks = 0

    def record(name, args, line, offset):
        owner = rel if rel.endswith(".c") else None
        names = []
        for kind, sname, _ in scopes:
            if kind == "anon":
                owner = owner or rel
            elif kind == "block":
                owner = "%s, block %d" % (rel, sname)
                names = []
                continue
            if kind != "extern":
                names.append(sname or "(anonymous)")
        defs.append(Definition((owner, "::".join(names + [name]) + args), rel, line,
                               conds.at(offset)[0]))

    stmt = 0  # first token of the current statement
    i = 0
    while i < len(toks) - 1:
        kind, text, offset, line = toks[i]
        if (text in macros and toks[i + 1][1] == "(" and not (scopes and scopes[-1][0] == "block")
                and not (i and toks[i - 1][1] in (".", "->", "::"))):
            arg, i = _macro_argument(toks, i, macros[text])
            if len(arg) == 1 and arg[0][0] == "id":
                record(arg[0][1], "", line, offset)
            stmt = i
            continue
        if text == ";":
            stmt = i + 1
        elif text == "}":
            if scopes:
                closed = scopes.pop()
                if closed[2]:  # typedef struct { ... } Name;
                    j = i + 1
                    while toks[j][1] in ("*", "&", "const", "volatile"):
                        j += 1
                    if toks[j][0] == "id":
                        record(toks[j][1], "", toks[j][3], toks[j][2])
            stmt = i + 1
        elif text == "{":
            while i - stmt >= 2 and toks[stmt + 1][1] == ":" and toks[stmt][1] in (
                    "public", "private", "protected"):
                stmt += 2  # an access label
            words = [t[1] for t in toks[stmt:i]]
            ns = max((k for k, w in enumerate(words) if w == "namespace"), default=-1)
            if ns >= 0 and all(toks[stmt + k][0] == "id" or w == "::"
                               for k, w in enumerate(words[ns + 1:], ns + 1)):
                name = "".join(words[ns + 1:])  # "namespace a::b {" is one scope
                scopes.append(("ns" if name else "anon", name, False))
            elif len(words) >= 2 and words[-2] == "extern" and toks[i - 1][0] == "str":
                scopes.append(("extern", "", False))
            else:
                found = None
                for k in range(i - 1, stmt - 1, -1):
                    if toks[k][1] in CLASS_KEYS:
                        if k > stmt and toks[k - 1][1] == "enum":
                            break
                        found = class_head(toks, k, i)
                        if found is not None:
                            break
                if found is not None:
                    if found[0]:
                        record(found[0], found[1], line, offset)
                    scopes.append(("class", found[0], not found[0] and words[:1] == ["typedef"]))
                else:
                    blocks += 1
                    scopes.append(("block", blocks, False))
            stmt = i + 1
        i += 1
    return defs


def _apart(a, b):
    """Two definitions in different branches of one #if group of one file."""
    if a.path != b.path:
        return False
    mine = dict(a.branches)
    return any(g in mine and mine[g] != br for g, br in b.branches)


def duplicates(root, dirs):
    """{printed name: [Definition, ...]} of the names defined more than once."""
    paths = []
    for d in dirs:
        for base, subdirs, files in os.walk(os.path.join(root, d)):
            subdirs.sort()
            paths += [os.path.join(base, f) for f in sorted(files) if f.endswith(SUFFIXES)]
    macros = {}
    for path in paths:
        macros.update(class_macros(path))
    by_key = {}
    for path in paths:
        for d in scan_file(path, os.path.relpath(path, root), macros):
            by_key.setdefault(d.key, []).append(d)
    found = {}
    for (owner, name), items in by_key.items():
        if any(not _apart(a, b) for k, a in enumerate(items) for b in items[k + 1:]):
            found[name if owner is None else "%s (in %s)" % (name, owner)] = items
    return found


def read_exceptions(path):
    """{name: files that may define it} from an exceptions file."""
    known = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if words:
                known[words[0]] = set(words[1:])
    return known


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="the checkout")
    parser.add_argument("--exceptions", help="known duplicates (default: the root's %s)"
                        % DEFAULT_EXCEPTIONS)
    parser.add_argument("dirs", nargs="*", help="folders of the root (default: the product's)")
    args = parser.parse_args(argv)
    dirs = args.dirs or [d for d in PRODUCT_DIRS if os.path.isdir(os.path.join(args.root, d))]
    exceptions = args.exceptions
    if exceptions is None:
        exceptions = os.path.join(args.root, DEFAULT_EXCEPTIONS)
        if not os.path.exists(exceptions):
            exceptions = ""
    known = read_exceptions(exceptions) if exceptions else {}

    found = duplicates(args.root, dirs)
    failed = 0
    for name in sorted(found):
        items = found[name]
        places = ["%s:%d" % (d.path, d.line) for d in items]
        if name in known and {d.path for d in items} <= known[name]:
            print("known exception: %s defined %d times (%s)" % (name, len(items), ", ".join(places)))
            continue
        failed += 1
        print("%s defined %d times:" % (name, len(items)))
        for place in places:
            print("  " + place)
    for name in sorted(set(known) - set(found)):
        print("note: %s is defined once now; its entry in %s can go" % (name, exceptions))
    if failed:
        print("%d class name(s) defined more than once in one namespace" % failed)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
