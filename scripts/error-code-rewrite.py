#!/usr/bin/env python3
"""Rewrites raise sites from the old (category, id) pair to the typed error code.

    error::fire(error::kScript, error::script::no_value, {w})  ->  error::fire(error::script::no_value, {w})
    fire(kInternal, internal::not_done)                         ->  fire(internal::not_done)
    {"1 / 0", error::kMath, error::math::zero_divide}           ->  {"1 / 0", error::math::zero_divide}

A category argument is dropped only where the argument after it names ids of that category
and no other (error::script::x, or a ternary of two of them); a pair whose id is a variable,
or names another category's id, is left for the compiler to refuse. Unit test tables that
kept the pair as two fields (`uint32_t category, id;`, read as `c.category, c.id`) get one
`error::Code code;` field. The files it changes are formatted with clang-format.

Usage: scripts/error-code-rewrite.py [FILE ...]   (no files: every C++ source of the tree)
Run it again after a rebase, or on a branch written against the old pair.
"""
import pathlib
import re
import subprocess
import sys

CATEGORIES = {
    "kThrow": "throw_", "kNote": "note", "kSyntax": "syntax", "kScript": "script",
    "kMath": "math", "kAccess": "access", "kReserved1": "reserved1",
    "kReserved2": "reserved2", "kUser": "user", "kInternal": "internal",
}
NAMESPACES = "|".join(sorted(set(CATEGORIES.values()), key=len, reverse=True))
CATEGORY_ARG = re.compile(r"(?<=[({,])(\s*)(?:error::)?(" + "|".join(CATEGORIES) + r")\b\s*,\s*")
ID_NAME = re.compile(r"(?<![\w:])(?:error::)?(" + NAMESPACES + r")::[A-Za-z_]\w*")
SKIP = ("build/", "runtime-core/error-ids.h", "scripts/")


def next_argument(text, start):
    """The argument that starts at `start`, up to its top-level ',', ')' or '}'."""
    depth, i = 0, start
    while i < len(text):
        ch = text[i]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif ch == "," and depth == 0:
            break
        elif ch in "\"'":
            i += 1
            while i < len(text) and text[i] != ch:
                i += 2 if text[i] == "\\" else 1
        i += 1
    return text[start:i]


def rewrite(text, is_test):
    out, last = [], 0
    for m in CATEGORY_ARG.finditer(text):
        if m.start() < last:
            continue
        argument = next_argument(text, m.end())
        names = {n.group(1) for n in ID_NAME.finditer(argument)}
        if names != {CATEGORIES[m.group(2)]}:
            continue
        out.append(text[last:m.start()])
        out.append(m.group(1))
        last = m.end()
    out.append(text[last:])
    text = "".join(out)
    if not is_test:
        return text
    # Test tables: the two fields of a pair become one code.
    text = re.sub(r"\buint32_t category, id;", "error::Code code;", text)
    text = re.sub(r"\b(\w+)\.category, \1\.id\b", r"\1.code", text)
    return text


def main(argv):
    root = pathlib.Path(__file__).resolve().parent.parent
    if argv:
        files = [pathlib.Path(a).resolve() for a in argv]
    else:
        files = [p for p in root.rglob("*") if p.suffix in (".cpp", ".h")]
    changed = []
    for path in files:
        rel = path.relative_to(root).as_posix()
        if rel.startswith(SKIP):
            continue
        text = path.read_text()
        new = rewrite(text, rel.startswith("tests/"))
        if new != text:
            path.write_text(new)
            changed.append(str(path))
    if changed:
        subprocess.run(["clang-format", "-i", *changed], check=True)
    print(f"{len(changed)} files rewritten")


if __name__ == "__main__":
    main(sys.argv[1:])
