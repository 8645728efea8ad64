#!/usr/bin/env python3
"""Runs the GUI test scripts of tests/gui under Wine on the test display.

    run.py ZAN_EXE GUI_PROBE_EXE [NAME...]

Each script NAME.zan runs once per expectation file: NAME.out at 96 DPI, NAME.144.out at 144
DPI, each in a Wine prefix of the run's own (scripts/wine-prefix). A script line that starts
with "@" is a request to this runner, answered on the script's standard input with "ok" once
done. What the scripts share for making requests and waiting is in runner.zan.

    @children TITLE      the probe's list of the window's child controls
    @tree TITLE          the probe's list of all the window's descendants, indented by level
    @read-tree TITLE     the same list sent to the script instead: its lines come before "ok"
    @pixel TITLE X Y     the probe's reading of a client pixel (logical units)
    @click TITLE X Y     a real mouse click at the client point (logical units, xdotool)
    @double-click B TITLE X Y   two quick real clicks of button B there (a double click)
    @click-at PART CLASS N ARG TITLE   a real click on a part of a control, as the control
                         reports where its parts are (gui-probe point: centre, item, tab, day)
    @click-text TITLE|TEXT   a real click on the middle of the control whose text is TEXT
    @type TEXT           real key strokes (xdotool)
    @key NAME...         real presses of named keys (xdotool key: F5, shift, a)
    @close TITLE         WM_CLOSE posted to the window
    @focus TITLE         waits until the window is the foreground one, which real keys go
                         to (nothing is added to the output unless it never is)
    @origin TITLE        the screen position of the window's client area (logical units)
    @read-origin TITLE   the same position sent to the script as "X Y" instead
    @icon TITLE          the icons the window shows on the display (the X window's
                         _NET_WM_ICON): the size of each, the colour at the first one's centre
                         and the alpha at its corner; "no icon" when it has none within WAIT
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
    @menu-bar TITLE N KEY...  the same for a click on the Nth item of the window's menu bar,
                         found on the screen (menu_bar_items)
    @drag TITLE X1 Y1 X2 Y2 [hold]  a real drag with the left button from one client point to
                         another; with "hold" the button stays down until "@release"
    @release             the left button released
    @dialog TITLE ACTION [NAME]  the probe's action on a dialog once it shows (TITLE "-": any):
                         cancel, ok [NAME], filters (the script opens it after the request)

A request written "@live REQUEST" is answered with "ok" at once and the request is carried
out while the script keeps handling its events; the file named by the environment variable
ZAN_GUI_DONE (a Windows path) appears when the request is done, and the script deletes it.
A live reading (children, tree, pixel, probe, origin, style) is taken again until its answer is
what the expectation has at that place, or WAIT seconds pass: the window changes at its own
pace while the script handles its events, and the test waits for the state instead of
sleeping for a guessed time. Output that the script prints meanwhile (its actors') is taken
into the transcript as it comes.

Two questions let a script wait for the effects of real input, which arrive when Wine gets
to them:

    @expect N            followed by N lines: "yes" when they are what the expectation has
                         next, else "no" (the script reads its state again until yes, or
                         its wait is over, then prints the lines: runner.zan's `say`)
    @mark                marks the transcript's end ("ok")
    @lines N             "yes" when N lines were printed since the mark, else "no"
                         (runner.zan's `await-lines`)

Every other line is output. The output, with the probe's answers in place of the requests,
must equal the expectation. Each run has a time limit; the runner fails the script when it
is reached.

Two settings of the environment let several runs share a machine (the CTest tests do):
ZAN_GUI_OWN_DISPLAY=1 starts an X display of the run's own (Xvfb, at a free number) in place
of $DISPLAY, so that real input and the focus are the run's alone; ZAN_GUI_SHARD=I/N runs
every Nth script from the Ith (0-based), in Wine prefixes of the shard's own.
"""
import atexit
import collections
import difflib
import os
import queue
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# A script's whole run, and how long a reading is taken again before the last one counts:
# both only bound a failing run, so they are generous (a loaded machine under 32-bit Wine is
# many times slower than an idle one).
TIME_LIMIT = 600
WAIT = 30.0
READINGS = ("children", "tree", "pixel", "probe", "origin", "style")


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
        end = time.time() + 60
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


# Roughly how long the longest scripts take, both DPIs, in seconds on an idle machine; any other
# takes about 10. The shards are dealt from these so that they take about as long.
COSTS = {"layout-styles": 10, "tab-panels": 82, "relayout": 78, "rich-text": 39,
         "calendar": 34, "focus": 24, "menus": 23, "widgets": 20, "base-faces": 19,
         "updates": 18, "layout-forms": 18}


def shard_names(names, index, count):
    """The scripts of shard `index` of `count`: the longest first, each to the shard that has
    the least so far."""
    loads = [0] * count
    picked = [[] for _ in range(count)]
    for name in sorted(names, key=lambda n: (-COSTS.get(n, 10), n)):
        least = loads.index(min(loads))
        loads[least] += COSTS.get(name, 10)
        picked[least].append(name)
    return sorted(picked[index])


class Wine:
    """Wine for one executable, in a prefix of the caller's own (`tag`) at a DPI."""

    def __init__(self, exe, dpi, tag=""):
        self.x64 = pe_machine(exe) == 0x8664
        self.arch = "win64" if self.x64 else "win32"
        self.name = "gui" + ("-" + tag if tag else "")
        self.loader = "/usr/lib/wine/wine64" if self.x64 else shutil.which("wine")
        self.server = "/usr/lib/wine/wineserver64" if self.x64 else shutil.which("wineserver")
        self.dpi = dpi
        self.prefix = None
        self.env = dict(os.environ, WINEDEBUG="-all", WINEARCH=self.arch,
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                        ZAN_ERROR_BOX="stderr")
        if self.x64:
            self.env["WINELOADER"] = self.loader
        self.looker = None
        self.looks = threading.Lock()
        atexit.register(self.close)

    def run(self, *args, **kw):
        return subprocess.run([self.loader, *args], env=self.env, timeout=180,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw)

    def look(self, probe, *args, fresh=False):
        """The output lines of a look of the probe (tests/helpers/gui-probe.cpp). The looks go
        to one probe that stays up (gui-probe serve): a Wine process costs about 0.15 s of
        processor time to start, and a suite looks hundreds of times, more the slower the
        machine. A probe that ends is started again at the next look; one that does not
        answer within the time limit is stopped. `fresh` runs a probe of its own, for a look
        that waits while others are made."""
        args = [str(a) for a in args]
        if fresh:
            out = self.run(probe, *args).stdout.decode("utf-8", "replace")
            return [line.rstrip("\r") for line in out.splitlines()]
        with self.looks:
            for _ in range(2):
                if self.looker is None or self.looker[0].poll() is not None:
                    self.looker = self.start_looker(probe)
                proc, answers = self.looker
                try:
                    proc.stdin.write(("\t".join(args) + "\n").encode("utf-8"))
                    proc.stdin.flush()
                    break
                except OSError:
                    self.looker = None
            lines, end = [], time.monotonic() + 180
            while True:
                try:
                    line = answers.get(timeout=max(0.0, end - time.monotonic()))
                except queue.Empty:
                    self.close()
                    raise subprocess.TimeoutExpired([probe, *args], 180)
                if line is None:  # the probe ended: what it printed is the answer
                    self.looker = None
                    return lines
                if line == "\x1e":
                    return lines
                lines.append(line)

    def start_looker(self, probe):
        proc = subprocess.Popen([self.loader, probe, "serve"], env=self.env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        answers = queue.Queue()

        def read():
            for raw in proc.stdout:
                answers.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
            answers.put(None)

        threading.Thread(target=read, daemon=True).start()
        return proc, answers

    def close(self):
        """Ends the probe that stays up, if any."""
        if self.looker is None:
            return
        proc, self.looker = self.looker[0], None
        try:
            proc.stdin.close()
            proc.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            proc.kill()

    def setup(self):
        """The prefix: the architecture's, set up once, in a copy of this run's own."""
        if self.prefix:
            return
        made = subprocess.run([os.path.join(ROOT, "scripts", "wine-prefix"), self.arch,
                               self.name, str(self.dpi)], stdout=subprocess.PIPE, check=True,
                              timeout=900)
        self.prefix = made.stdout.decode().strip()
        self.env["WINEPREFIX"] = self.prefix

    def start(self, probe):
        """Sets the prefix up and starts its probe that stays up, before any program under
        test: the first Wine process of a prefix starts its services and its desktop, which
        keep that process's standard output open while they run, and a test reads a
        program's output to its end."""
        self.setup()
        self.look(probe)  # a look at nothing, answered once the probe is up


# The last click made: when, where, which button.
last_click = {"at": 0.0, "x": -99, "y": -99, "button": ""}
# The double-click time of the prefix (Wine's default, as Windows'), in seconds.
DOUBLE_CLICK = 0.5


def click(sx, sy, button="1", double=False):
    """A click of a button at a screen point (two quick ones when `double`). A press of the
    same button close to the last one and within the double-click time is taken as the
    second click of a double click: a click that a test means as one of its own waits until
    that time is over (the probe that stays up answers at once, where a probe started for
    each look took longer)."""
    x, y, button = int(sx), int(sy), str(button)
    if (button == last_click["button"] and abs(x - last_click["x"]) <= 8
            and abs(y - last_click["y"]) <= 8):
        time.sleep(max(0.0, last_click["at"] + DOUBLE_CLICK + 0.1 - time.monotonic()))
    twice = ["--repeat", "2", "--delay", "100"] if double else []
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", *twice, button],
                   timeout=60)
    last_click.update(at=time.monotonic(), x=x, y=y, button=button)


def screen_pixels(points):
    """The colours at screen points, "R.G.B" each ("none" off the screen), read from the
    display: what a window draws through Direct2D lives in the X window, where a device
    context of the window does not see it."""
    data = subprocess.run(["xwd", "-root", "-silent"], stdout=subprocess.PIPE,
                          timeout=60).stdout
    fields = struct.unpack(">25I", data[:100])
    header, width, height = fields[0], fields[4], fields[5]
    order, bytes_per_line, colours = fields[7], fields[12], fields[19]
    step = fields[11] // 8
    start = header + colours * 12
    out = []
    for x, y in points:
        if not (0 <= x < width and 0 <= y < height):
            out.append("none")
            continue
        at = start + y * bytes_per_line + x * step
        p = data[at:at + step]
        b, g, r = (p[0], p[1], p[2]) if order == 0 else (p[-1], p[-2], p[-3])
        out.append("%d.%d.%d" % (r, g, b))
    return out


def menu_bar_items(wine, probe, title):
    """The menu bar items of a window as the screen shows them: for each item, left to right,
    the screen point in its middle. The bar is the band of rows just above the client area
    that have the colour of its lowest row; an item is a run of columns with ink (a pixel far
    from that colour), and items are apart by more than the gaps between letters."""
    answer = wine.look(probe, "screen", title, "0", "0")
    if not answer or len(answer[0].split()) != 2:
        return []
    x0, y0 = map(int, answer[0].split())
    width = int(wine.look(probe, "client", title)[0].split("x")[0])
    rows = list(range(y0 - 1, max(y0 - 80, 0), -1))
    grid = screen_pixels([(x, y) for y in rows for x in range(x0, x0 + width)])
    colour = lambda c: [int(v) for v in c.split(".")] if c != "none" else [-999] * 3  # noqa
    far = lambda a, b: max(abs(p - q) for p, q in zip(a, b)) > 60  # noqa
    background = collections.Counter(grid[:width]).most_common(1)[0][0]
    back = colour(background)
    band = []
    for i, y in enumerate(rows):
        row = grid[i * width:(i + 1) * width]
        if collections.Counter(row).most_common(1)[0][0] != background:
            break
        band.append(row)
    ink = [any(far(colour(row[x]), back) for row in band) for x in range(width)]
    items, start, gap = [], None, 0
    for x, inked in enumerate(ink + [False] * 12):
        if inked:
            start = x if start is None else start
            gap, last = 0, x
        elif start is not None:
            gap += 1
            if gap > 10:
                items.append(((x0 + start + x0 + last) // 2, y0 - 1 - len(band) // 2))
                start = None
    return items


def window_icon(title):
    """The icons of the window titled `title` as the display has them, read until there is one
    or WAIT seconds pass: "icon WxH... centre R.G.B corner alpha A", or "no icon"."""
    end = time.time() + WAIT
    while True:
        ids = subprocess.run(["xdotool", "search", "--name", "^%s$" % title],
                             stdout=subprocess.PIPE, timeout=60).stdout.split()
        values = []
        for wid in ids:
            out = subprocess.run(["xprop", "-id", wid, "-notype", "32c", "_NET_WM_ICON"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 timeout=60).stdout.decode()
            _, _, listed = out.partition("=")
            values = [int(v) for v in listed.replace(",", " ").split() if v.isdigit()]
            if values:
                break
        if values or time.time() >= end:
            break
        time.sleep(0.05)
    sizes, at = [], 0
    while at + 2 <= len(values):
        w, h = values[at], values[at + 1]
        sizes.append((w, h, values[at + 2:at + 2 + w * h]))
        at += 2 + w * h
    if not sizes:
        return "no icon"
    w, h, pixels = sizes[0]
    centre, corner = pixels[(h // 2) * w + w // 2], pixels[0]
    return "icon %s centre %d.%d.%d corner alpha %d" % (
        " ".join("%dx%d" % (sw, sh) for sw, sh, _ in sizes), (centre >> 16) & 255,
        (centre >> 8) & 255, centre & 255, corner >> 24)


class Script:
    """One run of a script: its output lines, its transcript, the requests it makes."""

    def __init__(self, wine, exe, probe, name, expected):
        self.wine, self.probe, self.name, self.expected = wine, probe, name, expected
        self.done = os.path.join(tempfile.mkdtemp(prefix="zan-gui-"), "done")
        env = dict(wine.env, ZAN_GUI_DONE="Z:" + self.done.replace("/", "\\"))
        self.proc = subprocess.Popen([wine.loader, exe, name + ".zan"], cwd=HERE, env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        self.held = collections.deque()
        self.transcript = []
        self.mark = 0
        self.factor = wine.dpi / 96.0
        self.pending = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            # Wine's own messages are not the program's output: the file dialog asks every drive
            # for its label, and a thread of Wine's that is cut off while the process ends may
            # say so ("wine client error:...") after the program's last line.
            if not line.startswith(("wine: ", "wine client error:")):
                self.lines.put(line)
        self.lines.put(None)

    def next_line(self):
        return self.held.popleft() if self.held else self.lines.get()

    def take_output(self):
        """Takes what the script printed so far into the transcript, while it handles its
        events during a live request (a request line met meanwhile waits its turn)."""
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return
            if line is None or line.startswith("@") or self.held:
                self.held.append(line)
            else:
                self.transcript.append(line)

    def answer(self, text):
        try:
            self.proc.stdin.write(text.encode("utf-8"))
            self.proc.stdin.flush()
            return True
        except (BrokenPipeError, OSError):
            return False

    def probe_lines(self, *args, fresh=False):
        return self.wine.look(self.probe, *args, fresh=fresh)

    def scaled(self, v):
        return str(int(float(v) * self.factor + 0.5))

    def screen_point(self, title, x, y):
        """The screen point of a client point given in physical pixels."""
        answer = self.probe_lines("screen", title, str(x), str(y))
        return answer[0].split() if answer else ["0", "0"]

    def awaited(self, read, live):
        """The answer of read(); when live, read again until it is the expectation's lines at
        this place of the transcript or WAIT seconds pass (the last reading counts)."""
        end = time.time() + WAIT
        while True:
            got = read()
            if not live:
                return got
            self.take_output()
            at = len(self.transcript)
            if got == self.expected[at:at + len(got)] or time.time() >= end:
                return got
            time.sleep(0.05)

    def click_screen(self, sx, sy, button="1"):
        click(sx, sy, button)

    def run(self):
        timer = threading.Timer(TIME_LIMIT, self.proc.kill)
        timer.start()
        try:
            while True:
                line = self.next_line()
                if line is None:
                    break
                if not line.startswith("@"):
                    self.transcript.append(line)
                    continue
                if not self.request(line[1:].split(" ")):
                    break
            self.proc.wait()
        finally:
            timer.cancel()
            shutil.rmtree(os.path.dirname(self.done), ignore_errors=True)
            if self.proc.poll() is None:
                self.proc.kill()
        if self.proc.returncode != 0:
            self.transcript.append("exit status %d" % self.proc.returncode)
        return self.transcript

    def question(self, words):
        """The answer to @expect or @lines: "yes" or "no"."""
        if words[0] == "expect":
            lines = [self.next_line() for _ in range(int(words[1]))]
            at = len(self.transcript)
            return "yes" if lines == self.expected[at:at + len(lines)] else "no"
        return "yes" if len(self.transcript) - self.mark >= int(words[1]) else "no"

    def request(self, words):
        """Carries out one request; false once the script can no longer be answered."""
        if words[0] in ("expect", "lines"):
            return self.answer(self.question(words) + "\n")
        if words[0] == "mark":
            self.mark = len(self.transcript)
            return self.answer("ok\n")
        live = words[0] == "live"
        if live:
            words = words[1:]
            if not self.answer("ok\n"):
                return False
        reply = self.carry_out(words, live)
        if reply is not None and not live and not self.answer(reply):
            return False
        if live:
            with open(self.done, "w"):
                pass
        return True

    def carry_out(self, words, live):
        """Does what a request asks; answers what the script reads afterwards."""
        request, rest = words[0], words[1:]
        title = " ".join(rest)
        reading = lambda read: self.transcript.extend(self.awaited(read, live))  # noqa
        if request in ("children", "tree", "style"):
            reading(lambda: self.probe_lines(request, title))
        elif request == "read-tree":
            return "".join(line + "\n" for line in self.probe_lines("tree", title)) + "ok\n"
        elif request == "pixel":
            x, y = self.scaled(rest[-2]), self.scaled(rest[-1])
            reading(lambda: self.probe_lines("pixel", " ".join(rest[:-2]), x, y))
        elif request == "probe":
            reading(lambda: self.probe_lines(*rest))
        elif request == "origin":
            def origin():
                x, y = self.screen_point(title, 0, 0)
                return ["origin %g,%g" % (round(int(x) / self.factor),
                                          round(int(y) / self.factor))]
            reading(origin)
        elif request == "icon":
            self.transcript.append(window_icon(title))
        elif request == "read-origin":
            x, y = self.screen_point(title, 0, 0)
            return "%d %d\nok\n" % (round(int(x) / self.factor), round(int(y) / self.factor))
        elif request == "click":
            title = " ".join(rest[:-2])
            self.click_screen(*self.screen_point(title, self.scaled(rest[-2]),
                                                 self.scaled(rest[-1])))
        elif request == "double-click":
            button, title = rest[0], " ".join(rest[1:-2])
            click(*self.screen_point(title, self.scaled(rest[-2]), self.scaled(rest[-1])),
                  button, double=True)
        elif request == "click-at":
            part, cls, n, arg, title = rest[0], rest[1], rest[2], rest[3], " ".join(rest[4:])
            answer = self.probe_lines("point", title, part, cls, n, arg)
            if not answer or len(answer[0].split()) != 2:
                self.transcript.append("no %s %s of %s %s %s: %r" % (part, arg, cls, n, title,
                                                                     answer))
            else:
                self.click_screen(*self.screen_point(title, *answer[0].split()))
        elif request == "click-text":
            title, _, text = " ".join(rest).partition("|")
            answer = self.probe_lines("find", title, text)
            if not answer or len(answer[0].split()) != 2:
                self.transcript.append("no control %r in %s: %r" % (text, title, answer))
            else:
                self.click_screen(*self.screen_point(title, *answer[0].split()))
        elif request == "type":
            subprocess.run(["xdotool", "type", "--delay", "40", " ".join(rest)], timeout=60)
        elif request == "key":
            subprocess.run(["xdotool", "key", "--delay", "40", *rest], timeout=60)
        elif request == "move":
            title = " ".join(rest[:-2])
            self.probe_lines("move", title, self.scaled(rest[-2]), self.scaled(rest[-1]))
        elif request == "close":
            self.probe_lines("close", title)
        elif request == "focus":
            answer = self.probe_lines("focus", title)
            if answer != ["focus"]:
                self.transcript.extend(answer)
        elif request == "items":
            probed = os.path.join(HERE, self.name + ".probed")

            def run_probe():
                # A probe that printed nothing did not get to look (a window always has its
                # lists, and a missing window prints so): on a loaded machine Wine can fail
                # to start it, and the probe is then run again.
                for _ in range(20):
                    lines = self.probe_lines("items", title, fresh=True)
                    if lines:
                        break
                    time.sleep(0.2)
                self.pending = lines
                open(probed, "w").close()

            self.pending = []
            threading.Thread(target=run_probe, daemon=True).start()
        elif request == "probed":
            self.transcript.extend(self.pending)
            os.remove(os.path.join(HERE, self.name + ".probed"))
        elif request == "post":
            self.probe_lines("post", " ".join(rest[:-2]), rest[-2], rest[-1])
        elif request in ("menu", "menu-bar"):
            self.menu(request, rest)
        elif request == "drag":
            title = rest[0]
            x1, y1 = self.screen_point(title, self.scaled(rest[1]), self.scaled(rest[2]))
            x2, y2 = self.screen_point(title, self.scaled(rest[3]), self.scaled(rest[4]))
            steps = ["mousemove", "--sync", x1, y1, "mousedown", "1"]
            for k in range(1, 5):
                steps += ["mousemove", "--sync",
                          str(int(x1) + (int(x2) - int(x1)) * k // 4),
                          str(int(y1) + (int(y2) - int(y1)) * k // 4)]
            if rest[5:6] != ["hold"]:
                steps += ["mouseup", "1"]
            subprocess.run(["xdotool", *steps], timeout=60)
        elif request == "release":
            subprocess.run(["xdotool", "mouseup", "1"], timeout=60)
        elif request == "dialog":
            self.transcript.extend(line for line in self.probe_lines("dialog", *rest) if line)
        return "ok\n"

    def menu(self, request, rest):
        """Opens a menu with a real click, then presses the keys once it shows."""
        if request == "menu":
            button, title, keys = rest[0], rest[1], rest[4:]
            sx, sy = self.screen_point(title, self.scaled(rest[2]), self.scaled(rest[3]))
        else:
            button, title, keys = "1", rest[0], rest[2:]
            items = menu_bar_items(self.wine, self.probe, title)
            n = int(rest[1])
            if len(items) < n:
                self.transcript.append("no menu bar item %d of %s (found %d)" % (
                    n, title, len(items)))
                return
            sx, sy = map(str, items[n - 1])
        self.click_screen(sx, sy, button)
        # The menu shows when the program gets to the click. Where the expectation has no menu
        # showing, a second's look settles it; else the look goes on until the menu shows.
        end = time.time() + WAIT
        while True:
            shown = self.probe_lines("popup", "1000")[:1]
            at = len(self.transcript)
            if shown == ["popup"] or shown == self.expected[at:at + 1] or time.time() > end:
                break
        if shown != ["popup"]:
            self.transcript.extend(shown)
        elif keys:
            subprocess.run(["xdotool", "key", "--delay", "80", *keys], timeout=60)
        # A pointer left on a menu bar keeps it tracking: the next click there is lost.
        subprocess.run(["xdotool", "mousemove", "--sync", "0", "0"], timeout=60)


def main():
    exe, probe = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or sorted(f[:-4] for f in os.listdir(HERE)
                                   if f.endswith(".zan") and f != "runner.zan")
    index, count = shard()
    names = shard_names(names, index, count)
    if not own_display():
        print("gui tests: no display or no xdotool, skipped")
        return 77
    tag = "s%d" % index if count > 1 else ""
    failed = 0
    # All the scripts at one DPI, then all at the other: one after another in one prefix, a
    # script starts while the last one's Wine services still run (the probe that stays up
    # keeps them), where alternating the prefixes started them again for every script.
    for dpi, suffix in ((96, ".out"), (144, ".144.out")):
        wine = Wine(exe, dpi, tag)
        for name in names:
            expectation = name + suffix
            path = os.path.join(HERE, expectation)
            if not os.path.exists(path):
                continue
            wine.start(probe)
            with open(path, encoding="utf-8") as f:
                expected = f.read().splitlines()
            started_at = time.monotonic()
            got = Script(wine, exe, probe, name, expected).run()
            if got == expected:
                print("ok: %s at %d DPI (%.0f s)" % (name, dpi, time.monotonic() - started_at))
                continue
            failed += 1
            print("FAIL: %s at %d DPI" % (name, dpi))
            for line in difflib.unified_diff(expected, got, expectation, "output", lineterm=""):
                print("    " + line)
            if os.environ.get("ZAN_GUI_BLESS"):
                with open(path, "w", encoding="utf-8") as f:
                    f.write("\n".join(got) + "\n")
        wine.close()
    print("gui tests: %d failed" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
