#!/usr/bin/env python3
"""Checks that every #include "folder/file.h" of the core points down the layers.

    scripts/check-layers.py [--counts | --costs [N] | --self-test] [SOURCE_DIR]

The layers, bottom to top, are the ones CMakeLists.txt builds: each zan_layer(NAME BELOW
layer...) line makes folder NAME a layer over the layers it names, which bring theirs, so a
file may include headers of its own folder and of every layer under it. Above the
evaluator, code reaches the evaluator through its API header only (evaluator/evaluator.h),
apart from the few files of EVALUATOR_INTERNALS. A header of a layer other than
gui-backend names no Windows graphics, window or COM type (PLATFORM_TYPES): above the
backend, its objects are held by the opaque handles it declares. The composition root
(app/) and the folders outside the product (tests, tools, bench, fuzz) may include and name
anything. Prints each violation and exits 1 when there is one (or when the layers of
CMakeLists.txt cannot be read: a layer over one not built before it, a layer with no
folder); with --counts it prints the number of includes by (from, to) folder instead; with
--costs, the N headers (10 by default) that the most .cpp files of the tree include,
directly or through other headers: what a change to each costs to rebuild. --self-test
checks the checker on a small tree of its own.

A layer calls the layers above it only through its services (LAYER_services::Services in
LAYER/...-services.h), which layer_services::install fills: start-up installs them in
app/init.cpp, the one place besides the tests that may call the installer, so each call
elsewhere is a violation too, as is a use of the installed tables (layer_services::installed)
outside those places and the services headers, whose current() reads them.
"""
import os
import re
import sys

# The composition root and everything outside the product include what they need.
UNCHECKED = ["app", "tests", "tools", "bench", "fuzz"]

# The build's lines that make a layer: zan_layer(NAME [BELOW layer...] [LIBS library...]).
ZAN_LAYER = re.compile(r"^\s*zan_layer\(([^)]*)\)", re.M)


class LayerError(Exception):
    pass


def read_layers(root):
    """Each layer of root/CMakeLists.txt with the layers under it that it may include, bottom
    to top; the folders of UNCHECKED are left out (they include what they need)."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    layers = {}
    for m in ZAN_LAYER.finditer(text):
        name, *words = m.group(1).split()
        if not os.path.isdir(os.path.join(root, name)):
            raise LayerError(f"CMakeLists.txt: zan_layer({name}): no folder {name}/")
        below, section = [], None
        for w in words:
            if w in ("BELOW", "LIBS"):
                section = w
            elif section == "BELOW":
                if w not in layers:
                    raise LayerError(f"CMakeLists.txt: zan_layer({name}): {w} is not a layer "
                                     "made before it")
                below += [x for x in layers[w] + [w] if x not in below]
        # Listed bottom to top, as the layers were made.
        layers[name] = [x for x in layers if x in below]
    if not layers:
        raise LayerError("CMakeLists.txt: no zan_layer(...) line")
    return {name: below for name, below in layers.items() if name not in UNCHECKED}


# The evaluator's interface to the layers above it.
EVALUATOR_API = "evaluator/evaluator.h"
# Files above the evaluator that may include some of its internal headers, each with its
# reason in a comment: {"library/file.cpp": ("evaluator/frames.h",)}. None needs one today.
EVALUATOR_INTERNALS = {
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# The one layer whose headers may name the types of Direct2D, DirectWrite, DXGI, Direct3D,
# WIC and COM and the window and GDI handles. The other layers' headers name none: the layers
# above it hold its objects by the opaque handles it declares (gui-backend/draw.h).
PLATFORM_LAYER = "gui-backend"
PLATFORM_TYPES = re.compile(r"\b(?:ID2D1\w*|D2D1_\w*|IDWrite\w*|DWRITE_\w*|IDXGI\w*|"
                            r"ID3D11\w*|IWIC\w*|IUnknown|HRESULT|"
                            r"HWND|HDC|HBITMAP|HFONT|HICON|HMENU)\b")

# The layers' services: a call of the installer, or a use of the tables it fills.
INSTALL = re.compile(r"\blayer_services::(install\s*\(|installed\s*<)")
# Where they may be installed: start-up, and the tests that build a runtime in part.
INSTALLERS = ("app/init.cpp", "tests/")
# The headers that declare a layer's services read its installed table.
SERVICES_HEADER = "-services.h"


def folder_of(path):
    return path.split("/", 1)[0] if "/" in path else ""


def sources(root, layers):
    for top in sorted(set(layers) | set(UNCHECKED)):
        base = os.path.join(root, top)
        for folder, _, files in os.walk(base):
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    full = os.path.join(folder, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/"), full


def includes(full):
    with open(full, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m and "/" in m.group(1):
                yield number, m.group(1)


def platform_types(source, full):
    """The lines of a header outside PLATFORM_LAYER that name a platform type (outside a //
    comment), with the first type each names."""
    if not source.endswith(".h") or folder_of(source) in UNCHECKED + [PLATFORM_LAYER]:
        return
    with open(full, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = PLATFORM_TYPES.search(line.split("//", 1)[0])
            if m:
                yield number, m.group(0)


def installs(source, full):
    """The lines of the file that install services, or use the installed tables, where it
    may not."""
    if source == INSTALLERS[0] or source.startswith(INSTALLERS[1:]):
        return
    with open(full, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INSTALL.search(line)
            if m and not (m.group(1).startswith("installed") and
                          source.endswith(SERVICES_HEADER)):
                yield number


def violation(root, layers, source, target):
    layer, to = folder_of(source), folder_of(target)
    if layer in UNCHECKED or to == layer:
        return None
    if to not in layers and to not in UNCHECKED:
        if os.path.isdir(os.path.join(root, to)):
            return f"{to}/ is not a layer: give it a zan_layer(...) line in CMakeLists.txt"
        return None  # a path of another kind (a system or generated header)
    if to not in layers[layer]:
        return f"{layer}/ may not include {to}/ (it may include: " + \
            (", ".join(layers[layer]) or "only itself") + ")"
    if to == "evaluator" and layer != "evaluator" and target != EVALUATOR_API and \
            target not in EVALUATOR_INTERNALS.get(source, ()):
        return f"{layer}/ reaches the evaluator through {EVALUATOR_API} only"
    return None


def rebuild_costs(root):
    """{header: the number of .cpp files of the tree that include it, directly or through other
    headers}. An include is looked for beside the including file, then from the root; one
    found in neither (a system or generated header) is left out."""
    files = {}
    for top in sorted(os.listdir(root)):
        if top.startswith(".") or top == "build" or not os.path.isdir(os.path.join(root, top)):
            continue
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith((".h", ".cpp")):
                    path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                    files[path] = os.path.join(folder, name)
    graph = {}
    for path, full in files.items():
        graph[path] = []
        with open(full, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                if not m:
                    continue
                beside = os.path.normpath(os.path.join(os.path.dirname(path), m.group(1)))
                for target in (beside.replace(os.sep, "/"), m.group(1)):
                    if target in files:
                        graph[path].append(target)
                        break
    costs = {}
    for path in graph:
        if not path.endswith(".cpp"):
            continue
        seen, pending = set(), list(graph[path])
        while pending:
            header = pending.pop()
            if header not in seen:
                seen.add(header)
                pending += graph[header]
        for header in seen:
            costs[header] = costs.get(header, 0) + 1
    return costs


# The self-test's layers: a chain with a platform layer beside it, made in another order
# than the build's.
SELF_TEST_CMAKE = """# zan_layer(NAME [BELOW layer...]): a comment, not a layer
zan_layer(runtime-core LIBS ${runtime_libs})
zan_layer(gui-backend BELOW runtime-core LIBS ${gui_libs})
zan_layer(datatypes BELOW runtime-core)
zan_layer(loading BELOW datatypes)
zan_layer(os BELOW loading)
zan_layer(evaluator BELOW os)
zan_layer(library BELOW evaluator)
zan_layer(console BELOW library gui-backend)
zan_layer(app BELOW console)
"""


def self_test():
    """Runs the check over a small tree with one include of each kind it must judge, and reads
    layers from build files that are right and wrong."""
    import tempfile
    files = {
        "runtime-core/a.cpp": ['runtime-core/b.h', 'datatypes/c.h'],  # upward
        "datatypes/c.cpp": ['runtime-core/b.h', 'datatypes/c.h', 'sys/types.h'],
        "os/d.cpp": ['loading/e.h', 'evaluator/f.h'],  # upward
        "gui-backend/g.cpp": ['runtime-core/b.h', 'datatypes/c.h'],  # sideways
        "library/h.cpp": ['evaluator/evaluator.h', 'evaluator/frames.h'],  # past the API
        "console/i.cpp": ['library/h.h', 'app/boot.h'],  # upward
        "app/j.cpp": ['console/i.h', 'evaluator/frames.h'],
        "tests/unit/k.cpp": ['app/boot.h', 'evaluator/frames.h'],
        "evaluator/l.cpp": ['os/m.h', 'debugger/n.h'],  # a folder outside the layers
        "debugger/n.h": [],
        "loading/e.h": [],
    }
    # Headers and sources by their text: which name a platform type where they may not.
    texts = {
        "console/o.h": "gui::TextFormat* format();\nstruct IDWriteTextFormat;\n"
                       "// a comment may name an ID2D1Brush\nint HWNDs, MyHDC;\n",
        "runtime-core/p.h": "#pragma once\nvoid show(HWND window);\n",
        "runtime-core/p.cpp": "HWND window;\n",  # a source
        "gui-backend/q.h": "struct ID2D1Brush;\nHRESULT draw(HDC dc);\n",  # the backend's
        "tests/unit/r.h": "HWND window();\n",  # outside the product
    }
    expected_names = {("console/o.h", 2, "IDWriteTextFormat"), ("runtime-core/p.h", 2, "HWND")}
    # Lines after the includes: installs of the layers' services, allowed in two places only.
    bodies = {
        "app/init.cpp": ["layer_services::install(os_services::Services{});"],
        "app/j.cpp": ["layer_services::install(services);"],  # start-up's other files
        "tests/unit/k.cpp": ["layer_services::install(core_services::Services{});",
                             "x = layer_services::installed<core_services::Services>;"],
        "library/h.cpp": ["  layer_services::install (services);"],
        "os/d.cpp": ["layer_services::installed<os_services::Services> = {};",
                     "os_services::current();"],  # reading them is the point
        "os/os-services.h": ["return layer_services::installed<Services>;",
                             "layer_services::install(Services{});"],
        "fuzz/o.cpp": ["layer_services::install(loading_services::Services{});"],
    }
    expected_installs = {("app/j.cpp", 4), ("library/h.cpp", 4), ("os/d.cpp", 4),
                         ("os/os-services.h", 3), ("fuzz/o.cpp", 2)}
    expected = {("runtime-core/a.cpp", 3), ("os/d.cpp", 3), ("gui-backend/g.cpp", 3),
                ("library/h.cpp", 3), ("console/i.cpp", 3),
                ("evaluator/l.cpp", 3)}  # the second include of each
    expected_layers = {
        "gui-backend": ["runtime-core"],
        "os": ["runtime-core", "datatypes", "loading"],
        "console": ["runtime-core", "gui-backend", "datatypes", "loading", "os", "evaluator",
                    "library"],
    }
    # Build files the layers cannot be read from, each with the start of its complaint.
    wrong = [
        ("zan_layer(datatypes BELOW runtime-core)\nzan_layer(runtime-core)\n",
         "CMakeLists.txt: zan_layer(datatypes): runtime-core is not"),
        ("zan_layer(runtime-core)\nzan_layer(nowhere BELOW runtime-core)\n",
         "CMakeLists.txt: zan_layer(nowhere): no folder"),
        ("project(x)\n", "CMakeLists.txt: no zan_layer"),
    ]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        for name in sorted(set(files) | set(bodies)):
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as f:
                f.write("// a test file\n")
                f.writelines(f'#include "{t}"\n' for t in files.get(name, []))
                f.writelines(f"{line}\n" for line in bodies.get(name, []))
        for name, text in texts.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        cmake = os.path.join(root, "CMakeLists.txt")
        with open(cmake, "w") as f:
            f.write(SELF_TEST_CMAKE)
        layers = read_layers(root)
        found = {(source, number) for source, full in sources(root, layers)
                 for number, target in includes(full)
                 if violation(root, layers, source, target)}
        if found != expected:
            failures.append(f"found {sorted(found)}, expected {sorted(expected)}")
        named = {(source, number, name) for source, full in sources(root, layers)
                 for number, name in platform_types(source, full)}
        if named != expected_names:
            failures.append(f"named {sorted(named)}, expected {sorted(expected_names)}")
        found = {(source, number) for source, full in sources(root, layers)
                 for number in installs(source, full)}
        if found != expected_installs:
            failures.append(f"installs {sorted(found)}, expected {sorted(expected_installs)}")
        if "app" in layers or len(layers) != 8:
            failures.append(f"layers {sorted(layers)}")
        for name, below in expected_layers.items():
            if layers.get(name) != below:
                failures.append(f"{name} may include {layers.get(name)}, expected {below}")
        for text, complaint in wrong:
            with open(cmake, "w") as f:
                f.write(text)
            try:
                read_layers(root)
                failures.append(f"no complaint about {text!r}")
            except LayerError as e:
                if not str(e).startswith(complaint):
                    failures.append(f"{text!r}: {e}")
    # Rebuild costs: headers through other headers, beside the includer, in a cycle, and an
    # include of a file that is not in the tree.
    cost_files = {
        "core/a.h": ['core/b.h', 'core/c.h'], "core/b.h": [], "core/c.h": ['core/a.h'],
        "core/x.cpp": ['core/a.h', 'sys/none.h'], "core/y.cpp": ['b.h'],
        "tests/z.cpp": ['fixture.h'], "tests/fixture.h": ['core/c.h'], "build/w.cpp": ['core/b.h'],
    }
    with tempfile.TemporaryDirectory() as root:
        for name, targets in cost_files.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as f:
                f.writelines(f'#include "{t}"\n' for t in targets)
        costs = rebuild_costs(root)
        expected = {"core/a.h": 2, "core/b.h": 3, "core/c.h": 2, "tests/fixture.h": 1}
        if costs != expected:
            failures.append(f"rebuild costs {costs}, expected {expected}")
    for failure in failures:
        print(f"check-layers self-test: {failure}")
    return 1 if failures else 0


def main(argv):
    if "--self-test" in argv:
        return self_test()
    counts = "--counts" in argv
    args = [a for a in argv[1:] if not a.startswith("--")]
    top = 10
    if "--costs" in argv and args and args[0].isdigit():
        top = int(args.pop(0))
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    if "--costs" in argv:
        costs = rebuild_costs(root)
        for header, n in sorted(costs.items(), key=lambda c: (-c[1], c[0]))[:top]:
            print(f"{n:5}  {header}")
        return 0
    try:
        layers = read_layers(root)
    except (LayerError, OSError) as e:
        print(f"check-layers: {e}")
        return 1
    found = named = 0
    table = {}
    for source, full in sources(root, layers):
        for number, name in [] if counts else platform_types(source, full):
            print(f"{source}:{number}: names {name}: only {PLATFORM_LAYER}/ headers name the "
                  "platform's graphics, window and COM types (above it, its opaque handles)")
            named += 1
        for number, target in includes(full):
            if counts:
                key = (folder_of(source), folder_of(target))
                table[key] = table.get(key, 0) + 1
                continue
            why = violation(root, layers, source, target)
            if why:
                print(f"{source}:{number}: #include \"{target}\": {why}")
                found += 1
        if counts:
            continue
        for number in installs(source, full):
            print(f"{source}:{number}: a layer's services installed or reached outside "
                  f"{INSTALLERS[0]} (start-up installs them; callers read their current())")
            found += 1
    if counts:
        for (a, b), n in sorted(table.items()):
            print(f"{a:14} -> {b:14} {n}")
        return 0
    if found:
        print(f"{found} include(s) or install(s) against the layers (scripts/check-layers.py)")
    if named:
        print(f"{named} header line(s) naming a platform type (scripts/check-layers.py)")
    return 1 if found or named else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
