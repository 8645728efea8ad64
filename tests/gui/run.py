#!/usr/bin/env python3
"""Runs the GUI test scripts of tests/gui under Wine on the test display.

    run.py ZAN_EXE GUI_PROBE_EXE [NAME...]

Each script NAME.zan runs once per expectation file: NAME.out at 96 DPI, NAME.144.out at 144
DPI, each in a Wine prefix of its own (build folder, guiprefix-DPI[-64]) set up once: Windows
10, unmanaged X11 windows (no window manager runs), font replacements, the DPI. A script line
that starts with "@" is a request to this runner, answered on the script's standard input with
"ok" once done:

    @children TITLE      the probe's list of the window's child controls
    @tree TITLE          the probe's list of all the window's descendants, indented by level
    @read-tree TITLE     the same list sent to the script instead: its lines come before "ok"
    @pixel TITLE X Y     the probe's reading of a client pixel (logical units)
    @click TITLE X Y     a real mouse click at the client point (xdotool)
    @type TEXT           real key strokes (xdotool)
    @key NAME...         real presses of named keys (xdotool key: F5, shift, a)
    @close TITLE         WM_CLOSE posted to the window
    @origin TITLE        the screen position of the window's client area (logical units)
    @move TITLE DX DY    the window's frame moved by DX DY (logical units) from outside
    @items TITLE         the items of each list and combo box of the window, and the one
                         selected (0-based, -1 none); read by messages to the program, so
                         the answer comes at once and the probe runs while the program
                         pumps its messages: the program waits for the file NAME.probed to
                         appear, then asks "@probed", which adds the lines to the output
    @style TITLE         the words of the window's frame style
    @post TITLE MSG WP   the message MSG (decimal) posted to the window with WP
    @probe ARGS...       the probe's answer to its own request (see gui-probe.cpp; titles of
                         one word)
    @menu B TITLE X Y KEY...  a real click of button B at the client point, which opens a
                         menu: once it shows, real presses of the keys (the script keeps
                         handling its events meanwhile, and reads the "ok" afterwards)
    @drag TITLE X1 Y1 X2 Y2   a real drag with the left button from one client point to another
    @dialog TITLE ACTION [NAME]  the probe's action on a dialog once it shows (TITLE "-": any):
                         cancel, ok [NAME], filters (the script opens it after the request)

A request written "@live REQUEST" is answered with "ok" at once and the request is carried
out while the script keeps handling its events (the probe's questions to the script's controls
need its message loop); the file named by the environment variable ZAN_GUI_DONE (a Windows
path) appears when the request is done, and the script deletes it. A live "pixel" or "probe"
request is read again until its answer is what the expectation has at that place, or WAIT
seconds pass (the window paints at its own pace while the script handles its events): the
test waits for the painting instead of sleeping for a guessed time.

Every other line is output. The output, with the probe's answers in place of the requests,
must equal the expectation. Each run has a time limit; the runner fails the script when it
is reached.

Two settings of the environment let several runs share a machine (the CTest tests do):
ZAN_GUI_OWN_DISPLAY=1 starts an X display of the run's own (Xvfb, at a free number) in place
of $DISPLAY, so that real input and the focus are the run's alone; ZAN_GUI_SHARD=I/N runs
every Nth script from the Ith (0-based), in Wine prefixes of the shard's own.
"""
import atexit
import difflib
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIME_LIMIT = 120
WAIT = 5.0


def pe_machine(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    offset = int.from_bytes(data[60:64], "little")
    return int.from_bytes(data[offset + 4:offset + 6], "little")


class Display:
    """An X display of this process's own: Xvfb picks a free number (-displayfd), which
    becomes $DISPLAY for this process and what it starts. Closed when the process ends."""

    def __init__(self):
        self.proc = None
        if not shutil.which("Xvfb"):
            return
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        end = time.time() + 30
        while not number.endswith(b"\n"):
            left = end - time.time()
            if left <= 0 or not select.select([read], [], [], left)[0]:
                break
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip().isdigit():
            self.close()
            return
        os.environ["DISPLAY"] = ":" + number.strip().decode()
        atexit.register(self.close)

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


def own_display():
    """Starts the run's own display when ZAN_GUI_OWN_DISPLAY asks for one. False when the run
    has no display to use (or no xdotool for real input): it is skipped."""
    if os.environ.get("ZAN_GUI_OWN_DISPLAY") == "1":
        os.environ.pop("DISPLAY", None)
        Display()
    return bool(os.environ.get("DISPLAY")) and bool(shutil.which("xdotool"))


def shard():
    """This run's shard of the scripts, (index, count) from ZAN_GUI_SHARD; (0, 1) for all."""
    index, _, count = os.environ.get("ZAN_GUI_SHARD", "0/1").partition("/")
    return int(index), int(count)


class Wine:
    # `tag` names a prefix of the caller's own, for runs that share the machine.
    def __init__(self, exe, dpi, tag=""):
        self.x64 = pe_machine(exe) == 0x8664
        build = os.path.dirname(os.path.abspath(exe))
        self.prefix = os.path.join(build, "guiprefix-%d%s%s" % (dpi, "-64" if self.x64 else "",
                                                               "-" + tag if tag else ""))
        self.loader = "/usr/lib/wine/wine64" if self.x64 else shutil.which("wine")
        self.server = "/usr/lib/wine/wineserver64" if self.x64 else shutil.which("wineserver")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEARCH="win64" if self.x64 else "win32",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                        ZAN_ERROR_BOX="stderr")
        if self.x64:
            self.env["WINELOADER"] = self.loader
        self.dpi = dpi

    def run(self, *args, **kw):
        return subprocess.run([self.loader, *args], env=self.env, timeout=180,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw)

    def setup(self):
        stamp = os.path.join(self.prefix, "zan-gui-setup")
        if os.path.exists(stamp):
            return
        os.makedirs(self.prefix, exist_ok=True)
        self.run("wineboot", "-i")
        keys = [
            (r"HKCU\Software\Wine", "Version", "REG_SZ", "win10"),
            (r"HKCU\Software\Wine\X11 Driver", "Managed", "REG_SZ", "N"),
            (r"HKCU\Software\Wine\Fonts\Replacements", "Segoe UI", "REG_SZ", "Liberation Sans"),
            (r"HKCU\Software\Wine\Fonts\Replacements", "Tahoma", "REG_SZ", "Liberation Sans"),
            (r"HKCU\Software\Wine\Fonts\Replacements", "Consolas", "REG_SZ", "DejaVu Sans Mono"),
            (r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", str(self.dpi)),
        ]
        for key, name, kind, value in keys:
            self.run("reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f")
        fonts = os.path.join(self.prefix, "drive_c", "windows", "Fonts")
        os.makedirs(fonts, exist_ok=True)
        source = "/usr/share/wine/fonts"
        if os.path.isdir(source):
            for name in os.listdir(source):
                if name.endswith(".ttf"):
                    shutil.copy(os.path.join(source, name), fonts)
        # The registry is written out when the server stops.
        subprocess.run([self.server, "-k"], env=self.env, timeout=60)
        with open(stamp, "w") as f:
            f.write("done\n")


def run_script(wine, exe, probe, name, expected):
    script = name + ".zan"
    done = os.path.join(tempfile.mkdtemp(prefix="zan-gui-"), "done")
    env = dict(wine.env, ZAN_GUI_DONE="Z:" + done.replace("/", "\\"))
    proc = subprocess.Popen([wine.loader, exe, script], cwd=HERE, env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    proc_started = proc  # noqa: F841
    timer = threading.Timer(TIME_LIMIT, proc.kill)
    timer.start()
    transcript = []
    factor = wine.dpi / 96.0

    def probe_lines(*args):
        out = wine.run(probe, *args).stdout.decode("utf-8", "replace")
        return [line.rstrip("\r") for line in out.splitlines()]

    def awaited(read, wait):
        """The answer of read(); with `wait`, read again until it is the expectation's lines
        at this place of the transcript or WAIT seconds pass (the last reading counts)."""
        end = time.time() + WAIT
        while True:
            got = read()
            at = len(transcript)
            if not wait or got == expected[at:at + len(got)] or time.time() >= end:
                return got
            time.sleep(0.05)

    def screen_point(title, x, y):
        px, py = int(float(x) * factor + 0.5), int(float(y) * factor + 0.5)
        answer = probe_lines("screen", title, str(px), str(py))
        return answer[0].split() if answer else ["0", "0"]

    try:
        for raw in proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            # Wine's own messages (the file dialog asks every drive for its label) are not the
            # program's output.
            if line.startswith("wine: "):
                continue
            if not line.startswith("@"):
                transcript.append(line)
                continue
            words = line[1:].split(" ")
            live = words[0] == "live"
            if live:
                words = words[1:]
                try:
                    proc.stdin.write(b"ok\n")
                    proc.stdin.flush()
                except BrokenPipeError:
                    break
            request = words[0]
            if request in ("children", "tree"):
                transcript.extend(probe_lines(request, " ".join(words[1:])))
            elif request == "read-tree":
                lines = probe_lines("tree", " ".join(words[1:]))
                try:
                    proc.stdin.write("".join(line + "\n" for line in lines).encode("utf-8"))
                except BrokenPipeError:
                    break
            elif request == "pixel":
                px = str(int(float(words[-2]) * factor + 0.5))
                py = str(int(float(words[-1]) * factor + 0.5))
                transcript.extend(awaited(
                    lambda: probe_lines("pixel", " ".join(words[1:-2]), px, py), live))
            elif request == "click":
                sx, sy = screen_point(" ".join(words[1:-2]), words[-2], words[-1])
                subprocess.run(["xdotool", "mousemove", "--sync", sx, sy, "click", "1"],
                               timeout=30)
            elif request == "type":
                subprocess.run(["xdotool", "type", "--delay", "40", " ".join(words[1:])],
                               timeout=30)
            elif request == "key":
                subprocess.run(["xdotool", "key", "--delay", "40", *words[1:]], timeout=30)
            elif request == "origin":
                x, y = screen_point(" ".join(words[1:]), 0, 0)
                transcript.append("origin %g,%g" % (round(int(x) / factor), round(int(y) / factor)))
            elif request == "move":
                dx = str(int(float(words[-2]) * factor + 0.5))
                dy = str(int(float(words[-1]) * factor + 0.5))
                probe_lines("move", " ".join(words[1:-2]), dx, dy)
            elif request == "close":
                probe_lines("close", " ".join(words[1:]))
            elif request == "style":
                transcript.extend(probe_lines(request, " ".join(words[1:])))
            elif request == "items":
                probed = os.path.join(HERE, name + ".probed")

                def run_probe(title=" ".join(words[1:]), probed=probed):
                    # A probe that printed nothing did not get to look (a window always has
                    # its lists, and a missing window prints so): on a loaded machine Wine
                    # can fail to start it, and the probe is then run again.
                    for _ in range(5):
                        lines = probe_lines("items", title)
                        if lines:
                            break
                        time.sleep(0.2)
                    pending.extend(lines)
                    open(probed, "w").close()

                pending = []
                threading.Thread(target=run_probe, daemon=True).start()
            elif request == "probed":
                transcript.extend(pending)
                os.remove(os.path.join(HERE, name + ".probed"))
            elif request == "post":
                probe_lines("post", " ".join(words[1:-2]), words[-2], words[-1])
            elif request == "probe":
                transcript.extend(awaited(lambda: probe_lines(*words[1:]), live))
            elif request == "menu":
                button, title, x, y, keys = words[1], words[2], words[3], words[4], words[5:]
                sx, sy = screen_point(title, x, y)
                subprocess.run(["xdotool", "mousemove", "--sync", sx, sy, "click", button],
                               timeout=30)
                shown = probe_lines("popup")
                if shown != ["popup"]:
                    transcript.extend(shown)
                elif keys:
                    subprocess.run(["xdotool", "key", "--delay", "80", *keys], timeout=30)
                # A pointer left on a menu bar keeps it tracking: the next click there is lost.
                subprocess.run(["xdotool", "mousemove", "--sync", "0", "0"], timeout=30)
            elif request == "drag":
                title = words[1]
                x1, y1 = screen_point(title, words[2], words[3])
                x2, y2 = screen_point(title, words[4], words[5])
                steps = ["mousemove", "--sync", x1, y1, "mousedown", "1"]
                for k in range(1, 5):
                    steps += ["mousemove", "--sync",
                              str(int(x1) + (int(x2) - int(x1)) * k // 4),
                              str(int(y1) + (int(y2) - int(y1)) * k // 4)]
                subprocess.run(["xdotool", *steps, "mouseup", "1"], timeout=30)
            elif request == "dialog":
                transcript.extend(line for line in probe_lines("dialog", *words[1:]) if line)
            try:
                if live:
                    with open(done, "w"):
                        pass
                else:
                    proc.stdin.write(b"ok\n")
                    proc.stdin.flush()
            except BrokenPipeError:
                break
        proc.wait()
    finally:
        timer.cancel()
        shutil.rmtree(os.path.dirname(done), ignore_errors=True)
        if proc.poll() is None:
            proc.kill()
    if proc.returncode != 0:
        transcript.append("exit status %d" % proc.returncode)
    return transcript


def main():
    exe, probe = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or sorted(f[:-4] for f in os.listdir(HERE) if f.endswith(".zan"))
    index, count = shard()
    names = names[index::count]
    if not own_display():
        print("gui tests: no display or no xdotool, skipped")
        return 77
    tag = "s%d" % index if count > 1 else ""
    failed = 0
    for name in names:
        for expectation, dpi in ((name + ".out", 96), (name + ".144.out", 144)):
            path = os.path.join(HERE, expectation)
            if not os.path.exists(path):
                continue
            wine = Wine(exe, dpi, tag)
            wine.setup()
            with open(path, encoding="utf-8") as f:
                expected = f.read().splitlines()
            got = run_script(wine, exe, probe, name, expected)
            if got == expected:
                print("ok: %s at %d DPI" % (name, dpi))
                continue
            failed += 1
            print("FAIL: %s at %d DPI" % (name, dpi))
            for line in difflib.unified_diff(expected, got, expectation, "output", lineterm=""):
                print("    " + line)
            if os.environ.get("ZAN_GUI_BLESS"):
                with open(path, "w", encoding="utf-8") as f:
                    f.write("\n".join(got) + "\n")
    print("gui tests: %d failed" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
