#!/usr/bin/env python3
"""Writes WHERE.md: each global word of the language and the file that defines it.

    scripts/where-index.py [--check | --self-test] [SOURCE_DIR]

The words come from where start-up gets them:
- natives: their value in library/natives.zan, their row in a `Registration` table of
  evaluator/ (one per family file, parse's in natives.cpp) and the entry function it names;
- actions: their value in library/actions.zan, their row in `kActions`
  (evaluator/actions.cpp) and their slot in `ZAN_ACTION_SLOTS` (datatypes/action.h);
- routines: the named rows of every `routines::Routine` table of the C++ sources, with the
  entry function each names;
- datatypes and typesets: the `datatype::register_` calls of datatypes/ and the typeset
  table of datatypes/typeset.cpp; the few words C++ start-up sets itself
  (`word::make_global` followed by `context::set_word_value`);
- the boot sources (library/boot-sources.txt, in their order): each set-word at the top
  level of a file, each `set 'word` whose value is a function or an object made in place, less
  the words the top level then unsets.
A word set in several places lists each. With --check it writes nothing and fails when WHERE.md
differs from what it would write; --self-test checks the readers of Zan sources and of C++
tables on small cases.
"""
import os
import re
import sys

INDEX = "WHERE.md"
REGENERATE = "python3 scripts/where-index.py"

# --- Reading Zan sources ----------------------------------------------------------------------

OPEN, CLOSE, WORD, TEXT = "open", "close", "word", "text"
DELIMITERS = set(" \t\r\n[](){}\";")


def _quoted(text, i, line):
    """The end of the "..." string that starts at i (a ^ escapes the next character)."""
    i += 1
    while i < len(text) and text[i] not in '"\n':
        i += 2 if text[i] == "^" else 1
    if i >= len(text) or text[i] != '"':
        raise ValueError(f"line {line}: a string that does not end on its line")
    return i + 1


def _braced(text, i, line):
    """The end of the {...} string (nested braces, ^ escapes) that starts at i, and the lines
    it spans."""
    depth, start = 0, i
    while i < len(text):
        c = text[i]
        if c == "^":
            i += 2
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i + 1, text.count("\n", start, i)
        i += 1
    raise ValueError(f"line {line}: a {{ string that does not end")


def tokens(text):
    """The tokens of a Zan source as (kind, text, line): brackets and parens open and close,
    strings, characters and binaries are TEXT, everything else a WORD. Comments are left out."""
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c in " \t\r":
            i += 1
        elif c == ";":
            while i < n and text[i] != "\n":
                i += 1
        elif c in "[(":
            yield OPEN, c, line
            i += 1
        elif c in "])":
            yield CLOSE, c, line
            i += 1
        elif c == '"':
            end = _quoted(text, i, line)
            yield TEXT, text[i:end], line
            i = end
        elif c == "{":
            end, lines = _braced(text, i, line)
            yield TEXT, text[i:end], line
            line += lines
            i = end
        elif c in "#%" and i + 1 < n and text[i + 1] in '"{':
            # A character #"a", a binary #{...} or a file %"..." is one value.
            if text[i + 1] == '"':
                end = _quoted(text, i + 1, line)
                lines = 0
            else:
                end, lines = _braced(text, i + 1, line)
            yield TEXT, text[i:end], line
            line += lines
            i = end
        elif c == "#" and i + 1 < n and text[i + 1] in "[(":
            yield OPEN, text[i:i + 2], line
            i += 2
        elif c == "}":
            raise ValueError(f"line {line}: a }} with no {{")
        else:
            start = i
            while i < n and text[i] not in DELIMITERS:
                i += 1
            yield WORD, text[start:i], line


# A word is an operator made of slashes, the word %, or a name; a set path is no set-word.
NAME = r"(?:/+|%|[^\d'\":/#%$@][^/:@]*)"
SET_WORD = re.compile(f"^{NAME}:$")
LIT_WORD = re.compile(f"^'{NAME}$")
SET_PATH = re.compile(f"^{NAME}(?:/{NAME})+:$")
# The values that make a function or an object in place: `set 'word` at any depth defines
# a global word only when one of these follows (a `set` of some other value inside a
# function body is the function's business).
MAKERS = {"func", "function", "does", "has", "context", "object", "make"}
FUNCTIONS = {"func", "function", "does", "has"}


def _kind(toks, k):
    """What the expression at toks[k] makes: function, native, action, op, object, alias or
    value."""
    if k >= len(toks) or toks[k][0] != WORD:
        return "value"
    word = toks[k][1]
    if word in FUNCTIONS:
        return "function"
    if word in ("context", "object"):
        return "object"
    if word == "make" and k + 1 < len(toks):
        made = toks[k + 1][1]
        kinds = {"native!": "native", "action!": "action", "op!": "op", "object!": "object"}
        return kinds.get(made, "value")
    if word.startswith(":") and len(word) > 1:
        return "alias"
    return "value"


def _block_end(toks, k):
    """The index of the token that closes the block opened at toks[k]."""
    depth = 0
    for j in range(k, len(toks)):
        depth += {OPEN: 1, CLOSE: -1}.get(toks[j][0], 0)
        if depth == 0:
            return j
    raise ValueError(f"line {toks[k][2]}: a {toks[k][1]} left open")


def _fields(toks, k):
    """The set-words at the first level of the block opened at toks[k], as (word, line)."""
    fields, depth = [], 0
    for j in range(k, _block_end(toks, k)):
        depth += {OPEN: 1, CLOSE: -1}.get(toks[j][0], 0)
        if depth == 1 and toks[j][0] == WORD and SET_WORD.match(toks[j][1]):
            fields.append((toks[j][1][:-1], toks[j][2], _kind(toks, j + 1)))
    return fields


def _made_block(toks, k):
    """The index of the spec block when toks[k] starts `context [`, `object [` or
    `make object! [`, else None."""
    if k < len(toks) and toks[k][1] in ("context", "object"):
        k += 1
    elif k + 1 < len(toks) and toks[k][1] == "make" and toks[k + 1][1] == "object!":
        k += 2
    else:
        return None
    return k if k < len(toks) and toks[k][0] == OPEN else None


def events(text, contexts):
    """What a boot source does to the global words, in order: ("set", word, line, kind) and
    ("unset", word, line, None). `contexts` maps the words and paths set to an object at the
    top level to their fields, over the sources read so far: the set-words of a block given
    to `do bind [...] ctx` are globals unless they are fields of ctx."""
    toks = list(tokens(text))
    out, depth = [], 0
    for k, (kind, word, line) in enumerate(toks):
        if kind == OPEN:
            depth += 1
            continue
        if kind == CLOSE:
            depth -= 1
            if depth < 0:
                raise ValueError(f"line {line}: a {word} with no opening")
            continue
        if kind != WORD:
            continue
        if depth == 0 and (SET_WORD.match(word) or SET_PATH.match(word)):
            # a: b: value sets both with the kind of the value.
            j = k + 1
            while j < len(toks) and toks[j][0] == WORD and SET_WORD.match(toks[j][1]):
                j += 1
            spec = _made_block(toks, j)
            if spec is not None:
                contexts[word[:-1]] = {f[0] for f in _fields(toks, spec)}
            if SET_WORD.match(word):
                out.append(("set", word[:-1], line, _kind(toks, j)))
        elif word == "set" and k + 2 < len(toks) and toks[k + 1][0] == WORD and \
                LIT_WORD.match(toks[k + 1][1]):
            value = toks[k + 2]
            if depth == 0 or (value[0] == WORD and value[1] in MAKERS):
                out.append(("set", toks[k + 1][1][1:], line, _kind(toks, k + 2)))
        elif depth == 0 and word == "unset" and k + 1 < len(toks):
            target = toks[k + 1]
            if target[0] == WORD and LIT_WORD.match(target[1]):
                out.append(("unset", target[1][1:], line, None))
            elif target[0] == OPEN and target[1] == "[":
                for j in range(k + 2, _block_end(toks, k + 1)):
                    out.append(("unset", toks[j][1], line, None))
        elif depth == 0 and word == "do" and k + 2 < len(toks) and toks[k + 1][1] == "bind" \
                and toks[k + 2][0] == OPEN:
            close = _block_end(toks, k + 2)
            target = toks[close + 1][1] if close + 1 < len(toks) else None
            if target in contexts:
                out += [("set", w, n, kind) for w, n, kind in _fields(toks, k + 2)
                        if w not in contexts[target]]
    if depth != 0:
        raise ValueError(f"{depth} bracket(s) left open at the end")
    return out


def definitions(text, contexts=None):
    """The global words one source leaves defined, in order, as (word, line, kind)."""
    found = []
    for what, word, line, kind in events(text, {} if contexts is None else contexts):
        if what == "set":
            found.append((word, line, kind))
        else:
            found = [f for f in found if f[0] != word]
    return found


def slot_numbers(text, maker):
    """{word: slot} of the `word: make native! [[spec] N]` (or action!) values of a source."""
    toks = list(tokens(text))
    slots = {}
    for k in range(len(toks) - 3):
        if toks[k][0] == WORD and SET_WORD.match(toks[k][1]) and toks[k + 1][1] == "make" \
                and toks[k + 2][1] == maker and toks[k + 3][0] == OPEN:
            slots[toks[k][1][:-1]] = int(toks[_block_end(toks, k + 3) - 1][1])
    return slots


# --- Reading C++ tables -----------------------------------------------------------------------


def line_at(text, offset):
    return text.count("\n", 0, offset) + 1


def function_line(text, name):
    """The line where a function of that name is defined at the start of a line (the entry
    functions of natives and routines are), or None."""
    m = re.search(r"^[^\n;{}]*?\b" + re.escape(name) + r"\s*\((?:const )?int32_t\s*\*", text, re.M)
    return line_at(text, m.start()) if m else None


def rows_of(text, table):
    """The rows of the C++ array `table[] = { ... };` as (offset, row text): each `{...}` or
    `MACRO(...)` at the array's first level, strings and comments skipped."""
    m = re.search(re.escape(table) + r"\[\]\s*=\s*\{", text)
    if not m:
        return
    i, depth, start = m.end(), 1, None
    while depth:
        c = text[i]
        if c == '"':
            i += 1
            while text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif c == "/" and text[i + 1] == "/":
            i = text.index("\n", i)
        elif c in "{(":
            depth += 1
            if depth == 2:
                start = i
                while c == "(" and start > 0 and (text[start - 1].isalnum() or
                                                 text[start - 1] == "_"):
                    start -= 1
        elif c in "})":
            depth -= 1
            if depth == 1:
                yield start, text[start:i + 1].strip()
        i += 1


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def cpp_sources(root, folders):
    for top in folders:
        for folder, _, names in sorted(os.walk(os.path.join(root, top))):
            for name in sorted(names):
                if name.endswith(".cpp"):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


PRODUCT = ["runtime-core", "datatypes", "loading", "os", "evaluator", "library", "gui-layer",
           "console", "app"]


def natives(root):
    """{word: (row file:line, entry function, file:line of the function)} of the natives'
    `Registration` tables (one per family file, parse's in natives.cpp)."""
    found = {}
    for path in cpp_sources(root, ["evaluator"]):
        text = read(root, path)
        for table in re.findall(r"\bRegistration\s+(\w+)\[\]\s*=", text):
            for offset, row in rows_of(text, table):
                m = re.match(r'\{\s*k\w+\s*,\s*"([^"]+)"\s*,\s*([\w:]+)(?:<.*>)?\s*\}', row)
                if not m:
                    continue
                word, entry = m.groups()
                *space, name = entry.split("::")
                # An entry of another module is in that module's source.
                home = f"evaluator/{space[-1].replace('_', '-')}.cpp" if space else path
                line = function_line(read(root, home), name)
                found[word] = (f"{path}:{line_at(text, offset)}", entry,
                               f"{home}:{line}" if home != path and line else line)
    return found


def actions(root):
    """{word: (row file:line, slot's file:line)}"""
    text, path = read(root, "evaluator/actions.cpp"), "evaluator/actions.cpp"
    header = read(root, "datatypes/action.h")
    found = {}
    for offset, row in rows_of(text, "kActions"):
        m = re.match(r'\{\s*s::(\w+)\s*,\s*"([^"]+)"', row)
        if m:
            slot, word = m.groups()
            s = re.search(r"^\s*X\(\d+, " + re.escape(slot) + r",", header, re.M)
            found[word] = (f"{path}:{line_at(text, offset)}",
                           f"datatypes/action.h:{line_at(header, s.start())}" if s else "")
    return found


def _macro_rows(text):
    """{MACRO: (the text its name parameter is followed by, its entry)} of the row macros
    `#define MACRO(name, ...) { name "?", "[spec]", entry<...>[, more] }` of a source: the
    entry is the field after the spec."""
    macros = {}
    for m in re.finditer(r"^#define (\w+)\((\w+)[^)]*\)((?:.*\\\n)*.*)$", text, re.M):
        body = m.group(3).replace("\\\n", " ")
        suffix = re.search(r"\{\s*" + m.group(2) + r'\s+"([^"]*)"', body)
        entry = re.search(r'\]"\s*,\s*(\w+)', body)
        if suffix and entry:
            macros[m.group(1)] = (suffix.group(1), entry.group(1))
    return macros


def routines(root):
    """{word: (row file:line, entry function, its line)} of the named rows of every routine
    table."""
    found = {}
    for path in cpp_sources(root, PRODUCT):
        text = read(root, path)
        macros = _macro_rows(text)
        for m in re.finditer(r"routines::Routine\s+(\w+)\[\]\s*=", text):
            for offset, row in rows_of(text, m.group(1)):
                name = re.match(r'\{\s*"([^"]+)"', row)
                entry = re.search(r"(\w+)(?:<[^>]*>)?\s*\}$", row)
                call = re.match(r'(\w+)\(\s*"([^"]+)"', row)
                if call and call.group(1) in macros:
                    suffix, macro_entry = macros[call.group(1)]
                    word, entry_name = call.group(2) + suffix, macro_entry
                elif name and entry:
                    word, entry_name = name.group(1), entry.group(1)
                else:
                    continue
                found[word] = (f"{path}:{line_at(text, offset)}", entry_name,
                               function_line(text, entry_name))
    return found


def types(root):
    """{word: (file:line, kind)} of the datatypes, the standard typesets and the few words
    C++ start-up sets itself."""
    found = {}
    for path in cpp_sources(root, ["datatypes"]):
        text = read(root, path)
        for m in re.finditer(r'\bregister_\(\{\s*\w+\s*,\s*[\w:]+\s*,\s*"([^"]+)"', text):
            found[m.group(1)] = (f"{path}:{line_at(text, m.start())}", "datatype")
        # Types that register in a loop take their names from a kNames table.
        if "register_(" in text:
            for m in re.finditer(r"kNames\[\]\s*=\s*\{([^}]*)\}", text):
                for name in re.findall(r'"([^"]+!)"', m.group(1)):
                    found[name] = (f"{path}:{line_at(text, m.start())}", "datatype")
    text = read(root, "datatypes/typeset.cpp")
    for m in re.finditer(r'\{"([\w-]+!)",\s*traits::k\w+\}', text):
        found[m.group(1)] = (f"datatypes/typeset.cpp:{line_at(text, m.start())}", "typeset")
    for path in cpp_sources(root, PRODUCT):
        text = read(root, path)
        for m in re.finditer(r'make_global\("([^"]+)"\);\s*context::set_word_value\('
                             r"context::global", text):
            found[m.group(1)] = (f"{path}:{line_at(text, m.start())}", "value")
    return found


# --- The index ----------------------------------------------------------------------------------


def boot_sources(root):
    with open(os.path.join(root, "library/boot-sources.txt"), encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def cpp_entry(site, entry, line):
    """A table row and its entry function: the function's line in the row's file, or its
    file:line when it is in another."""
    where = "" if not line else f", line {line}" if isinstance(line, int) else f", {line}"
    return f"{site} (`{entry}`{where})"


def index_rows(root):
    """[(word, kind, defined, C++)], sorted by word."""
    sites, kinds, gone, contexts = {}, {}, set(), {}
    for path in boot_sources(root):
        try:
            found = events(read(root, path), contexts)
        except ValueError as e:
            raise ValueError(f"{path}: {e}") from None
        for what, word, line, kind in found:
            if what == "unset":
                sites.pop(word, None)
                kinds.pop(word, None)
                gone.add(word)
                continue
            gone.discard(word)
            # The kind is what the last site makes: the value the word keeps after start-up.
            sites.setdefault(word, []).append(f"{path}:{line}")
            kinds[word] = kind
    native_slots = slot_numbers(read(root, "library/natives.zan"), "native!")
    action_slots = slot_numbers(read(root, "library/actions.zan"), "action!")
    cpp, native_rows, action_rows = {}, natives(root), actions(root)
    # Every native and action has a value and a row: a word that has only one means that a
    # table has a form this script does not read.
    for name, values, rows in (("native", native_slots, native_rows),
                               ("action", action_slots, action_rows)):
        if set(values) != set(rows):
            raise ValueError(f"the {name}s' values and rows differ: "
                             f"{sorted(set(values) ^ set(rows))}")
    for word, (site, entry, line) in native_rows.items():
        kinds[word] = f"native {native_slots.get(word, '?')}"
        cpp[word] = cpp_entry(site, entry, line)
    for word, (site, slot) in action_rows.items():
        kinds[word] = f"action {action_slots.get(word, '?')}"
        cpp[word] = f"{site}; slot {slot}"
    for word, (site, entry, line) in routines(root).items():
        kinds[word] = "routine"
        cpp[word] = cpp_entry(site, entry, line)
    for word, (site, kind) in types(root).items():
        kinds[word] = kind
        cpp[word] = site
    words = sorted((set(sites) | set(cpp)) - gone, key=lambda w: (w.lower(), w))
    return [(w, kinds.get(w, "value"), ", ".join(sites.get(w, [])), cpp.get(w, ""))
            for w in words]


def cell(text):
    return text.replace("|", "\\|")


def unlined(text):
    """A site without its line numbers, each file once: the index names files and entry
    functions only, so that it goes stale when a word is added, removed or moved to another
    file or function, not at every edit above a definition."""
    text = re.sub(r", line \d+\)", ")", text)
    text = re.sub(r":\d+", "", text)
    return ", ".join(dict.fromkeys(text.split(", "))) if "(" not in text else text


def render(root):
    rows = index_rows(root)
    out = [
        "# Where each word lives",
        "",
        f"Generated by `{REGENERATE}`: do not edit. Run it after adding, removing or",
        "moving a word (a boot source's definition, a native, action or routine table's row, an",
        "entry function); the `where-index` test fails while this file is stale.",
        "",
        "Every global word that start-up defines: *defined* is where the boot sources",
        "(`library/boot-sources.txt`) set it; *C++* is the row of its table and the entry function",
        "(natives: a family's `Registration` table; actions: `kActions` and the slot in",
        "`ZAN_ACTION_SLOTS`, whose work for each type is the `row.set<action::slot::NAME>` of that",
        "type's `register_actions`; routines: a `routines::Routine` table), or the registration",
        "of a datatype or typeset. HACKING.md says how to add each kind.",
        "",
        f"{len(rows)} words.",
        "",
        "| word | kind | defined | C++ |",
        "|---|---|---|---|",
    ]
    out += [f"| `{cell(w)}` | {k} | {cell(unlined(d))} | {cell(unlined(c))} |"
            for w, k, d, c in rows]
    return "\n".join(out) + "\n"


# --- Self-test ----------------------------------------------------------------------------------

# (source, expected definitions): each shows one thing the reader must get right.
SELF_TEST_CASES = [
    ("a: 1\nb: c: func [] []\n", [("a", 1, "value"), ("b", 2, "function"),
                                   ("c", 2, "function")]),
    # Set-words inside blocks, parens, strings, characters and comments are no globals.
    ('x: context [y: 1]\n; z: 2\nw: "]" v: {a [ {b}\nc}\nu: #"]" t: (s: 1)\n',
     [("x", 1, "object"), ("w", 3, "value"), ("v", 3, "value"), ("u", 5, "value"),
      ("t", 5, "value")]),
    ('p: "^"[" q: {^}[}\n', [("p", 1, "value"), ("q", 1, "value")]),
    # Paths, urls, times and refinements are no set-words.
    ("system/view: 1\nhttp://a.b: 2\nt: 10:20 /r: 1\n", [("t", 3, "value")]),
    # `set 'word` at the top level, or of a function or object at any depth.
    ("set '= make op! :equal?\nctx: context [\n  set 'f func [] [set 'g 1]\n]\n",
     [("=", 1, "op"), ("ctx", 2, "object"), ("f", 3, "function")]),
    # A word unset at the top level is no global.
    ("h: 1 k: 2 m: 3\nunset 'h\nunset [k]\nobject: :context\n",
     [("m", 1, "value"), ("object", 4, "alias")]),
    # The set-words of a block bound to a context are globals unless they are its fields.
    ("system/ctx: context [a: b: none]\ndo bind [a: 1 c: func [] [d: 1]] system/ctx\n"
     "do bind [e: 1] unknown\n", [("c", 2, "function")]),
    ("if: make native! [[\"Doc\" cond [any-type!]] 1]\n", [("if", 1, "native")]),
]

# A routine table with a row of each form: braced on one line (a "}" and a "//" in its
# strings) and on two, made by a macro, nameless; a commented-out row is none.
SELF_TEST_CPP = r"""#define ROW(name, type) { name "?", "[]", is<type> }
Status a_entry(const int32_t* refs) {}
static interp::Status b (const int32_t*) {}
template <int T> Status is(const int32_t*) {}
const routines::Routine kTable[] = {{"a", "[\"}//\"]", a_entry}, ROW("c", 1),
    {"b",
     "[]", b}, // {"no", "[]", row}
    {nullptr, "[]", b},
};
"""

SELF_TEST_ERRORS = [("a: [b\n", "left open"), ("a: ]\n", "no opening"),
                    ('a: "b\n', "does not end"), ("a: {b [\n", "does not end")]


def self_test():
    failures = []
    for text, expected in SELF_TEST_CASES:
        got = definitions(text)
        if got != expected:
            failures.append(f"{text!r}: {got}, expected {expected}")
    for text, complaint in SELF_TEST_ERRORS:
        try:
            definitions(text)
            failures.append(f"no complaint about {text!r}")
        except ValueError as e:
            if complaint not in str(e):
                failures.append(f"{text!r}: {e}")
    slots = slot_numbers('a: make action! [["x" v /b "c"] 7]\nb: 1\n', "action!")
    if slots != {"a": 7}:
        failures.append(f"slot numbers {slots}")
    rows = [(line_at(SELF_TEST_CPP, offset), row.split(",")[0])
            for offset, row in rows_of(SELF_TEST_CPP, "kTable")]
    if rows != [(5, '{"a"'), (5, 'ROW("c"'), (6, '{"b"'), (8, '{nullptr')]:
        failures.append(f"rows {rows}")
    macros = _macro_rows(SELF_TEST_CPP)
    if macros != {"ROW": ("?", "is")}:
        failures.append(f"row macros {macros}")
    lines = [function_line(SELF_TEST_CPP, f) for f in ("a_entry", "b", "is", "absent")]
    if lines != [2, 3, 4, None]:
        failures.append(f"function lines {lines}")
    for failure in failures:
        print(f"where-index self-test: {failure}")
    return 1 if failures else 0


def main(argv):
    if "--self-test" in argv:
        return self_test()
    args = [a for a in argv[1:] if not a.startswith("--")]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    try:
        text = render(root)
    except (ValueError, OSError) as e:
        print(f"where-index: {e}")
        return 1
    target = os.path.join(root, INDEX)
    if "--check" in argv:
        try:
            current = read(root, INDEX)
        except OSError:
            current = None
        if current != text:
            print(f"where-index: {INDEX} is not current: run `{REGENERATE}` and commit it")
            return 1
        return 0
    with open(target, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
