#!/usr/bin/env python3
"""The GUI console under Wine: zan.exe started without a script, driven by real keys and
mouse input (xdotool), checked by what it prints and by chosen pixels of its window.

    console.py ZAN_EXE GUI_PROBE_EXE [SESSION...]

(SESSIONs name the sessions to run, session_keys for instance; all of them when none is given.)

zan.exe's standard output is a pipe here, so the console copies what it prints there: the
banner is the READY line, results and printed state values are read from it. The window's
pixels are read from the screen (xwd) at client points the probe maps: the background, and
the ink of the banner, printed lines, a result and the ">> " prompt in the text colour. The
configuration file lives in the prefix's local application data folder; the test removes it
before it starts, and writes damaged ones.

Every click aims at what the program reports: the client area's size, the rows and columns
of the console's text (its metrics), a control of a dialog found by its text or by its place
among its siblings, the menu bar's items as the screen shows them, a menu's rows from the
menu's window and its items. Real keys go to the foreground window: before typing after a
window came or went, the test waits for the console to have the focus.
"""
import os
import queue
import re
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run as gui_run  # noqa: E402

TITLE = "Zan Console"
READY = "Type HELP for starting information."
# How long a line of output is waited for: only a failing run waits this long, and a loaded
# machine under 32-bit Wine is many times slower than an idle one (with the suites held to
# one core, the console may take over two minutes to take in a long typed line).
WAIT = 300


class Failure(Exception):
    pass


# Every zan.exe started, so that a failed session leaves none running.
started = []


class Console:
    """One zan.exe: its output lines, real input, the probe."""

    def __init__(self, wine, exe, probe, args=()):
        self.wine, self.probe = wine, probe
        self.lines = []
        self.fresh = queue.Queue()
        self.proc = subprocess.Popen([wine.loader, exe, *args], cwd=HERE, env=wine.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        started.append(self.proc)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.lines.append(line)
            self.fresh.put(line)

    def expect(self, wanted, timeout=WAIT):
        """Waits for an output line equal to `wanted` (a string) or matching it (a regex)."""
        end = time.time() + timeout
        while True:
            left = end - time.time()
            if left <= 0:
                raise Failure("no line %r in:\n    %s" % (
                    wanted, "\n    ".join(self.lines[-15:])))
            try:
                line = self.fresh.get(timeout=left)
            except queue.Empty:
                continue
            if (line.rstrip() == wanted) if isinstance(wanted, str) else wanted.fullmatch(line):
                return line

    def drain(self):
        while not self.fresh.empty():
            self.fresh.get()

    def probe_lines(self, *args, title=TITLE):
        return self.wine.look(self.probe, args[0], title, *args[1:])

    def screen_point(self, x, y, title=TITLE):
        answer = self.probe_lines("screen", int(x), int(y), title=title)
        return answer[0].split() if answer else ["0", "0"]

    def client_size(self, title=TITLE):
        answer = self.probe_lines("client", title=title)
        if not answer or "x" not in answer[0]:
            raise Failure("no window %r: %r" % (title, answer))
        return tuple(int(v) for v in answer[0].split("x"))

    def focus(self, title=TITLE):
        """Clicks in the middle of the console's text area and waits until the window has
        the focus, which real keys need (a window that came or went may have taken it)."""
        w, h = self.client_size(title)
        self.click(w // 2, h // 2, title)
        answer = self.probe_lines("focus", title=title)
        if answer != ["focus"]:
            raise Failure("the window %r did not get the focus: %r" % (title, answer))
        # The click gives the window Wine's focus, and Wine then moves the X server's input
        # focus to it: keys are sent once that is done too (the script session lost its
        # first keys under a loaded make test, typing right after Wine's focus came).
        end = time.time() + WAIT
        while x_focus() not in x_windows(title):
            if time.time() > end:
                raise Failure("the X input focus did not come to the window %r" % title)
            time.sleep(0.05)

    def background_point(self):
        """A client point that shows the console's background: the right end of its last
        row, past any text."""
        w, h = self.client_size()
        return w - 20, h - 12

    def control(self, title, text):
        """The middle of a window's control whose text is `text`, as a client point."""
        answer = self.probe_lines("find", text, title=title)
        if not answer or len(answer[0].split()) != 2:
            raise Failure("no control %r in the window %r: %r" % (text, title, answer))
        return tuple(int(v) for v in answer[0].split())

    def click_control(self, title, text):
        self.click(*self.control(title, text), title=title)

    def controls(self, title):
        """Every control of a window: (depth, class, text, x, y, w, h), placed in its client
        area, each after its parent."""
        out = []
        for line in self.probe_lines("layout", title=title):
            depth = (len(line) - len(line.lstrip(" "))) // 2
            fields = line.strip().split("|")
            if len(fields) < 5:
                continue
            place, size = fields[2].split(" ")
            x, y = place.split(",")
            w, h = size.split("x")
            out.append((depth, fields[0], fields[1], int(x), int(y), int(w), int(h)))
        return out

    def children_of(self, title, parent_text, cls):
        """The middles of the controls of a class inside the control whose text is
        `parent_text`, in reading order (by rows, then left to right)."""
        found, inside = [], None
        for depth, name, text, x, y, w, h in self.controls(title):
            if inside is not None and depth <= inside:
                break
            if inside is None and text == parent_text:
                inside = depth
            elif inside is not None and name == cls:
                found.append((y + h // 2, x + w // 2))
        return [(x, y) for y, x in sorted(found)]

    def pixel(self, x, y, title=TITLE):
        """The colour on the screen at a client point of a window, as R.G.B."""
        sx, sy = self.screen_point(x, y, title)
        return screen_pixels([(int(sx), int(sy))])[0]

    def click(self, x, y, title=TITLE, button=1):
        gui_run.click(*self.screen_point(x, y, title), button)

    def type(self, text):
        xdo("type", "--delay", "40", text)

    def key(self, *names):
        xdo("key", "--delay", "40", *names)

    def enter(self, text):
        """Types a line and Enter."""
        self.drain()
        self.type(text)
        self.key("Return")

    def ask(self, expression, timeout=WAIT):
        """Prints a value in the console; answers the printed line."""
        self.enter('print ["=" %s]' % expression)
        return self.expect(re.compile(r"= .*"), timeout)[2:]

    def finish(self, timeout=WAIT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("zan.exe did not end")


def screen_pixels(points):
    """The colours at screen points, read from the display (what a window draws through
    Direct2D lives in the X window: a device context of the window does not see it)."""
    data = subprocess.run(["xwd", "-root", "-silent"], stdout=subprocess.PIPE,
                          timeout=30).stdout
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


def row_metrics(c):
    """The console's row height, character width and left padding."""
    m = c.ask("reduce [gui-console-ctx/terminal/line-h gui-console-ctx/terminal/char-width"
              " gui-console-ctx/terminal/pad-left]").split()
    return int(m[0]), float(m[1]), int(m[2])


def ink(c, metrics, row, first, last, colour):
    """How many pixels of text ink (within 96 of `colour` in each channel, R.G.B) lie in the
    character cells first..last of a console row (counted from 0), read from the screen."""
    line_h, char_w, pad = metrics
    want = [int(v) for v in colour.split(".")]
    top = row * line_h
    x0, y0 = map(int, c.screen_point(0, 0))
    points = [(x0 + x, y0 + y)
              for y in range(top + 1, top + line_h - 1)
              for x in range(pad + int(first * char_w), pad + int((last + 1) * char_w))]
    return sum(1 for p in screen_pixels(points)
               if p != "none" and all(abs(int(v) - w) < 96
                                      for v, w in zip(p.split("."), want)))


def settle(probe, wanted, timeout=WAIT):
    """Reads probe() until it answers `wanted` or `timeout` seconds pass; answers the last
    reading. The window paints at its own pace after a line is printed: a pixel check waits
    for the painting instead of sleeping for a guessed time."""
    end = time.time() + timeout
    while True:
        got = probe()
        if got == wanted or time.time() >= end:
            return got
        time.sleep(0.1)


def x_focus():
    """The X window that has the input focus."""
    return subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True,
                          timeout=60, check=False).stdout.strip()


def x_windows(title):
    """The X windows whose name is `title`."""
    return subprocess.run(["xdotool", "search", "--name", "^%s$" % re.escape(title)],
                          capture_output=True, text=True, timeout=60, check=False).stdout.split()


def xdo(*args):
    # xdotool waits for each key to be taken: a long line on a starved machine takes a while.
    subprocess.run(["xdotool", *args], timeout=60 + sum(len(str(a)) for a in args), check=False)


def config_file(wine):
    users = os.path.join(wine.prefix, "drive_c", "users")
    for user in sorted(os.listdir(users)):
        local = os.path.join(users, user, "AppData", "Local")
        if os.path.isdir(local) and user != "Public":
            return os.path.join(local, "Zan", "Zan-Console", "console-cfg.zan")
    raise Failure("no user folder in the prefix")


def write_config(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def one_prompt_after_halt(c, label):
    """After "(halted)": the console shows one prompt, and the line typed there runs. A quit
    left queued by the loop that the halt ended used to end the next read at once with an
    empty line, so a second prompt followed "(halted)"."""
    check(label + ": one prompt after (halted)",
          c.ask('length? next find/last gui-console-ctx/terminal/lines "(halted)"'), "1")


def check(label, got, wanted):
    if got != wanted:
        raise Failure("%s: got %r, wanted %r" % (label, got, wanted))
    print("ok: %s" % label)


def start(wine, exe, probe, args=()):
    c = Console(wine, exe, probe, args)
    c.expect(READY)
    # Real keys go to the window with the focus: a click in the console gives it.
    c.focus()
    return c


def session_keys(wine, exe, probe, cfg):
    """Typing, results, multi-line input, history, undo, halting, the ring, the clipboard."""
    c = start(wine, exe, probe)
    check("the caret blinks at the system's blink time",
          c.ask("gui-console-ctx/caret-rate = to time! (get-caret-blink-time / 1000.0)"), "true")
    c.enter("1 + 2")
    check("typed line and Enter give the result", c.expect(re.compile(r"== .*")), "== 3")
    c.enter("reduce [")
    c.enter("1 + 1")
    c.enter("]")
    check("a block over three lines gives one result", c.expect(re.compile(r"== .*")),
          "== [2]")
    c.enter("print 41")
    c.expect("41")
    c.drain()
    c.key("Up", "Return")
    check("Up recalls the last line", c.expect(re.compile(r"\d+")), "41")
    c.drain()
    c.type("print 5")
    c.key("ctrl+z")
    c.type("6")
    c.key("Return")
    check("Ctrl+Z undoes the last edit", c.expect(re.compile(r"\d+")), "6")
    # The line prints before it loops: Escape goes out once the evaluation runs, not while
    # the line is still being read (where Escape is a key of the input line).
    c.enter('print "looping" loop 1e9 []')
    c.expect("looping")
    c.key("Escape")
    check("Escape stops a running evaluation", c.expect("(halted)"), "(halted)")
    one_prompt_after_halt(c, "Escape")
    # While the code prints, the Escape is mostly met inside the repaint that the print
    # makes, under the console face's drawing actor: the halt must reach the code.
    c.enter('loop 1e9 [print "tick"]')
    c.expect("tick")
    c.key("Escape")
    check("Escape stops an evaluation that keeps printing", c.expect("(halted)"), "(halted)")
    one_prompt_after_halt(c, "Escape while printing")
    # A halt that ends a read (from a window's timer actor while ask waits) stops the code
    # that asked, and the read leaves Escape working for the next evaluation.
    c.enter("view/no-wait make face! [type: 'window text: \"ticker\" offset: 10x10 size: 80x40"
            " rate: 4 actors: object [on-time: func [f e] [unview/only f halt]]]"
            ' ask "never answered? " print "went on"')
    check("a halt from an actor ends the read and the code that asked",
          c.expect(re.compile(r"\(halted\)|went on")), "(halted)")
    # The closed window was the active one, and Wine with no window manager activates no
    # other: a click gives the console the keys again.
    c.focus()
    one_prompt_after_halt(c, "a halt from an actor during a read")
    c.enter('print "again" loop 1e9 []')
    c.expect("again")
    c.key("Escape")
    check("Escape still stops code after that read", c.expect("(halted)"), "(halted)")
    one_prompt_after_halt(c, "Escape after that read")
    c.enter("loop 100000 [print 1]")
    check("100,000 printed lines: the ring at its limit, the scroll bar's range",
          c.ask("reduce [length? gui-console-ctx/terminal/lines gui-console-ctx/terminal/max-lines"
                " gui-console-ctx/scroller/max-size = (gui-console-ctx/terminal/line-cnt - 1 +"
                " gui-console-ctx/terminal/page-cnt)]", timeout=300),
          "10000 10000 true")
    c.enter('write-clipboard "print 71^/print 72^/1 + 70"')
    c.expect("== true")
    c.key("ctrl+v")
    c.expect("71")
    c.expect("72")
    c.key("Return")
    check("a pasted text runs line by line, the last on Enter", c.expect(re.compile(r"== .*")),
          "== 71")
    check("each pasted line is in the history",
          c.ask("mold copy/part next system/console/history 3"),
          '["1 + 70" "print 72" "print 71"]')
    c.enter("quit")
    check("quit ends the program with status 0", c.finish(), 0)


def session_mouse(wine, exe, probe, cfg):
    """Selecting with the mouse and copying, select all, zoom, the settings dialog, quit."""
    c = start(wine, exe, probe)
    metrics = row_metrics(c)
    line_h, char_w, pad = metrics
    ink_colour = c.ask("select gui-console-ctx/cfg 'font-color")
    check("the banner is painted in the text colour (its first row, \"--== Zan\")",
          settle(lambda: ink(c, metrics, 0, 0, 7, ink_colour) >= 20, True), True)
    # After Ctrl+L the input line is the first row; the printed text is the second.
    c.key("ctrl+l")
    c.enter('print "abcdef"')
    c.expect("abcdef")
    c.enter("1 + 2")
    c.expect("== 3")
    # Rows: the typed print line, "abcdef", ">> 1 + 2", "== 3", then the prompt ">> " with
    # the caret after it (its cell is left out).
    check("a printed line is painted in the text colour",
          settle(lambda: ink(c, metrics, 1, 0, 5, ink_colour) >= 20, True), True)
    check("the result \"== 3\" is painted, its digit too",
          settle(lambda: [ink(c, metrics, 3, 0, 1, ink_colour) >= 8,
                          ink(c, metrics, 3, 3, 3, ink_colour) >= 4], [True, True]),
          [True, True])
    check("the prompt \">> \" is painted",
          settle(lambda: ink(c, metrics, 4, 0, 1, ink_colour) >= 8, True), True)
    # Read once, after the prompt is painted: a wait for no ink would pass before painting.
    check("and nothing after the caret",
          ink(c, metrics, 4, 5, 20, ink_colour), 0)
    y = line_h + line_h // 2
    sx, sy = c.screen_point(pad + char_w * 1, y)
    ex, ey = c.screen_point(pad + char_w * 4, y)
    xdo("mousemove", "--sync", sx, sy, "mousedown", "1")
    xdo("mousemove", "--sync", ex, ey, "mouseup", "1")
    c.key("ctrl+c")
    check("a mouse selection copied with Ctrl+C", c.ask("read-clipboard"), "bcd")
    c.key("alt+a", "ctrl+c")
    check("Alt+A selects all the text", c.ask("length? read-clipboard") != "0", True)
    size = int(c.ask("gui-console-ctx/font/size"))
    xdo("keydown", "ctrl", "click", "4", "keyup", "ctrl")
    check("Ctrl+wheel zooms in", c.ask("gui-console-ctx/font/size"), str(size + 1))
    xdo("keydown", "ctrl", "click", "5", "click", "5", "keyup", "ctrl")
    check("Ctrl+wheel zooms out", c.ask("gui-console-ctx/font/size"), str(size - 1))
    c.enter("quit")
    check("quit", c.finish(), 0)


def settings_dialog(c):
    """Opens the settings dialog with Alt+O; answers once it is there."""
    c.key("alt+o")
    if "no window" in c.probe_lines("client", title="Settings")[0]:
        raise Failure("Alt+O opened no settings dialog")


def dialog_closed(c, title):
    """Waits until the dialog is gone, then gives the console the keys again."""
    check("the %s window closes" % title, c.probe_lines("gone", title=title), ["gone"])
    c.focus()


def menu_items(c, menu):
    """How many items (not separators) a menu of the console's menu bar has."""
    return int(c.ask('length? collect [foreach v select gui-console-ctx/win-menu "%s" '
                     '[if string? :v [keep v]]]' % menu))


def settings_through_menu(c):
    """Opens the settings dialog through the menu bar with the mouse, then closes it."""
    # "Options", the second item of the menu bar as the screen shows it.
    rows = menu_items(c, "Options")
    items = gui_run.menu_bar_items(c.wine, c.probe, TITLE)
    if len(items) < 2:
        raise Failure("the menu bar shows %d items" % len(items))
    xdo("mousemove", "--sync", str(items[1][0]), str(items[1][1]), "click", "1")
    shown = c.probe_lines("popup")
    check("a click on Options opens its menu", shown[:1], ["popup"])
    # "Settings...", the menu's second row: its rows share the menu window's height.
    left, top, width, height = map(int, shown[1].split())
    xdo("mousemove", "--sync", str(left + width // 2), str(top + height * 3 // (2 * rows)),
        "click", "1")
    check("its item Settings... opens the settings dialog",
          "no window" in c.probe_lines("client", title="Settings")[0], False)
    c.click_control("Settings", "Cancel")
    check("Cancel closes the dialog", c.probe_lines("gone", title="Settings"), ["gone"])
    c.focus()


def swatch(c, group, n):
    """The middle of the nth colour swatch (from 1, in reading order) of a group box of the
    settings dialog."""
    found = c.children_of("Settings", group, "ZanBase")
    if len(found) < n:
        raise Failure("the group %r shows %d swatches" % (group, len(found)))
    return found[n - 1]


def buffer_field(c):
    """The middle of the field right of the "Buffer Lines:" label."""
    label = [f for f in c.controls("Settings") if f[2] == "Buffer Lines:"]
    if not label:
        raise Failure("no Buffer Lines: label in the settings dialog")
    _, _, _, lx, ly, lw, lh = label[0]
    right = [f for f in c.controls("Settings") if f[1] == "ZanField" and f[3] >= lx + lw // 2
             and f[4] < ly + lh and ly < f[4] + f[6]]
    if not right:
        raise Failure("no field right of the Buffer Lines: label")
    _, _, _, x, y, w, h = min(right, key=lambda f: f[3])
    return x + w // 2, y + h // 2


def field_text(c, point, text):
    """Replaces the text of a field of the settings dialog."""
    c.click(*point, title="Settings")
    c.key("End", "shift+Home")
    c.type(text)


def session_settings(wine, exe, probe, cfg):
    """The settings dialog changes colours, the line limit and the mouse mode; Cancel keeps
    the file's colours; quit saves and the next start restores them, with the window's place,
    the font size and the history."""
    c = start(wine, exe, probe)
    back = c.background_point()
    check("the console's background",
          settle(lambda: c.pixel(*back), "252.252.252"), "252.252.252")
    settings_through_menu(c)
    settings_dialog(c)
    # The second background swatch (0.43.54), the first font colour swatch (185.128.0).
    c.click(*swatch(c, "Background color", 2), title="Settings")
    check("a swatch colours the background at once",
          settle(lambda: c.pixel(*back), "0.43.54"), "0.43.54")
    c.click_control("Settings", "Cancel")
    dialog_closed(c, "Settings")
    check("Cancel leaves the configuration as it was",
          c.ask("select gui-console-ctx/cfg 'background"), "252.252.252")
    check("but the colour on the screen stays", c.pixel(*back), "0.43.54")
    settings_dialog(c)
    c.click(*swatch(c, "Background color", 2), title="Settings")
    c.click(*swatch(c, "Font color", 1), title="Settings")
    field_text(c, buffer_field(c), "5000")
    c.click_control("Settings", "Mouse Copy&&Paste")
    c.click_control("Settings", "OK")
    dialog_closed(c, "Settings")
    check("OK stores the dialog's values",
          c.ask("reduce [select gui-console-ctx/cfg 'background select gui-console-ctx/cfg"
                " 'font-color select gui-console-ctx/cfg 'buffer-lines select gui-console-ctx/cfg"
                " 'mouse-paste? gui-console-ctx/terminal/max-lines]"),
          "0.43.54 185.128.0 5000 true 5000")
    check("the mouse mode takes the context menu away", c.ask("none? gui-console-ctx/console/menu"),
          "true")
    # The dialog's dark-mode box follows the platform (greyed where dark mode is not
    # supported); dark mode switched on and off again through the configuration. The
    # dialog's window is there before all its controls are: its children are read until the
    # box is there in the state wanted, or the wait ends.
    supported = c.ask("system/view/platform/support-dark-mode?")
    wanted = "enabled" if supported == "true" else "disabled"

    def dark_box():
        lines = c.probe_lines("children", title="Settings")
        box = [line for line in lines if "Dark Mode" in line]
        return box[0].rsplit("|", 1)[-1] if box else "no dark-mode box"

    c.key("alt+o")
    check("the dark-mode box is enabled exactly when dark mode is supported",
          settle(dark_box, wanted), wanted)
    c.click_control("Settings", "OK")
    dialog_closed(c, "Settings")
    c.enter("gui-console-ctx/cfg/dark-mode?: 'true gui-console-ctx/set-dark-mode")
    check("switching dark mode on does not stop the console", c.ask("2 + 2"), "4")
    c.enter("gui-console-ctx/cfg/dark-mode?: 'false gui-console-ctx/set-dark-mode")
    c.key("ctrl+plus")
    xdo("keydown", "ctrl", "click", "4", "keyup", "ctrl")
    size = c.ask("gui-console-ctx/font/size")
    c.probe_lines("move", 30, 20)
    origin = c.ask("gui-console-ctx/win/offset")
    c.enter("quit")
    check("quit", c.finish(), 0)

    c = start(wine, exe, probe)
    check("the next start: colours, line limit, mouse mode, font size, window place",
          c.ask("reduce [select gui-console-ctx/cfg 'background select gui-console-ctx/cfg"
                " 'font-color gui-console-ctx/terminal/max-lines select gui-console-ctx/cfg"
                " 'mouse-paste? gui-console-ctx/font/size gui-console-ctx/win/offset]"),
          "0.43.54 185.128.0 5000 true %s %s" % (size, origin))
    check("and its history", c.ask("pick system/console/history 3"), "quit")
    check("the background painted", settle(lambda: c.pixel(*c.background_point()), "0.43.54"),
          "0.43.54")
    metrics = row_metrics(c)
    # After Ctrl+L: ">> 1 + 2", "== 3", then the prompt.
    c.key("ctrl+l")
    c.enter("1 + 2")
    c.expect("== 3")
    check("the result and the prompt painted in the saved text colour",
          settle(lambda: [ink(c, metrics, 1, 3, 3, "185.128.0") >= 4,
                          ink(c, metrics, 2, 0, 1, "185.128.0") >= 8], [True, True]),
          [True, True])
    c.enter("quit")
    check("quit", c.finish(), 0)


def session_bad_input(wine, exe, probe, cfg):
    """Damaged configuration files, a font that does not exist, a window off the screens,
    a window made 1x1, a clipboard of invalid UTF-16 and of 10 MB: defaults, no crash."""
    write_config(cfg, "Zan [] win-size: [")
    c = start(wine, exe, probe)
    check("a file that does not load gives the defaults",
          c.ask("reduce [select gui-console-ctx/cfg 'win-size select gui-console-ctx/cfg 'font-size]"),
          "640x480 11")
    c.enter("quit")
    c.finish()
    write_config(cfg, 'Zan [] win-pos: "x" win-size: 3 font-name: [] font-size: 1.5 font-color: '
                      '"red" background: 7 mouse-paste?: 1 menu-bar?: "no" dark-mode?: 2.0 '
                      'buffer-lines: "all" history: 12')
    c = start(wine, exe, probe)
    check("wrong types in every field take the defaults",
          c.ask("mold new-line/all copy/part gui-console-ctx/cfg 20 false"),
          '[win-pos: (200, 200) win-size: 640x480 font-name: "Consolas" font-size: 11 '
          'font-color: 0.0.0 background: 252.252.252 mouse-paste?: false menu-bar?: true '
          'dark-mode?: no buffer-lines: 10000]')
    c.enter("quit")
    c.finish()
    write_config(cfg, 'Zan [] win-pos: (-5000, 9000) font-name: "No Such Font Anywhere"')
    c = start(wine, exe, probe)
    check("a window off every screen is centred on the screen",
          c.ask("gui-console-ctx/win/offset = ((gui-console-ctx/win/parent/size - 640x480) / 2)"),
          "true")
    check("a font that does not exist: the console still reads and prints",
          c.ask("1 + 1"), "2")
    c.enter("gui-console-ctx/win/size: 1x1")
    check("a window made 1x1 goes on", c.ask("3 * 3"), "9")
    c.enter("gui-console-ctx/win/size: 640x480")
    c.focus()
    c.enter('write-clipboard rejoin ["{" to char! 55296 "}"]')
    c.expect("== true")
    c.key("ctrl+v", "Return")
    check("a clipboard of invalid UTF-16 pastes a replacement character",
          c.expect(re.compile(r"== .*")), '== "\ufffd"')
    c.enter('write-clipboard append/dup make string! 10000000 #"x" 10000000')
    c.expect("== true", timeout=120)
    c.key("ctrl+v")
    c.key("ctrl+k")
    check("a paste of 10 MB: the console goes on", c.ask('"alive"', timeout=300), "alive")
    c.enter("quit")
    check("quit", c.finish(), 0)


def session_script(wine, exe, probe, cfg):
    """A script run with --catch: its output and input go through the window, then the
    prompt; the About window and the shortcut list; closing the window quits."""
    c = Console(wine, exe, probe, ["--catch", "console-script.zan"])
    c.expect("script running")
    c.focus()
    c.type("Ann")
    c.key("Return")
    check("ask in a script reads from the window", c.expect(re.compile(r"hello .*")),
          "hello Ann")
    c.enter("gui-console-ctx/show-shortcuts")
    check("the shortcut list", c.expect(re.compile(r"\t\tF12 .*")),
          "\t\tF12            Toggle menu bar")
    c.enter("gui-console-ctx/display-about")
    if "no window" in c.probe_lines("client", title="About")[0]:
        raise Failure("no About window")
    c.click_control("About", "Close")
    # The keys typed next go to the console once the About window is gone and the console
    # has the focus again (typed at once, they went to the closing window).
    dialog_closed(c, "About")
    check("Close ends the About window", c.ask('"back"'), "back")
    c.probe_lines("close")
    check("closing the window quits with status 0", c.finish(), 0)
    check("and saves the configuration", os.path.exists(cfg), True)


def session_null_output(wine, exe, probe, cfg):
    """A script whose output goes to the null device runs as with its output redirected:
    no console window opens to wait for a user after it, and its status tells how it ended
    (the window used to open and wait, which looked like a hang)."""
    for script, status in (("console-error.zan", 1), ("console-script.zan", 0)):
        proc = subprocess.Popen([wine.loader, exe, script], cwd=HERE, env=wine.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        started.append(proc)
        try:
            got = proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("%s with its output sent to the null device did not end" % script)
        check("%s, output to the null device: ends with status %d" % (script, status), got,
              status)


# --- The view: what a key repaints, a resize, a zoom, tabs -------------------------------


def page_rows(c):
    """How many rows a page of the console holds."""
    return int(c.ask("gui-console-ctx/terminal/page-cnt"))


def full_screen(c):
    """Prints more lines than a page holds: the view is at its end, the prompt on the last
    row of the page."""
    c.enter('loop 80 [print "abcdefghijkl"] print "filled"')
    c.expect("filled", 120)


def prompt_row(c, metrics, row, colour):
    """Whether a row shows the prompt ">> " alone: ink in its first two cells, none after
    (but the caret's, in the cell after the prompt)."""
    return ink(c, metrics, row, 0, 1, colour) >= 8 and ink(c, metrics, row, 4, 12, colour) == 0


def session_view_keys(wine, exe, probe, cfg):
    """A key on a full screen repaints the input line's rows alone: the rows above keep
    their text, and the typed characters show (the whole view used to be painted at each key,
    0.2-0.3 s a key)."""
    c = start(wine, exe, probe)
    full_screen(c)
    metrics = row_metrics(c)
    colour = c.ask("select gui-console-ctx/cfg 'font-color")
    last = page_rows(c) - 1
    c.type("xyz")
    check("the typed characters show on the input line",
          settle(lambda: ink(c, metrics, last, 3, 5, colour) >= 12, True), True)
    check("the printed rows above keep their text",
          [ink(c, metrics, row, 0, 11, colour) >= 30 for row in (1, 2, last - 3)],
          [True, True, True])
    check("and nothing shows after the typed characters", ink(c, metrics, last, 7, 20, colour),
          0)
    c.key("BackSpace", "BackSpace", "BackSpace")
    check("Backspace takes them off the screen",
          settle(lambda: ink(c, metrics, last, 4, 6, colour), 0), 0)
    check("and the rows above stay", ink(c, metrics, last - 3, 0, 11, colour) >= 30, True)
    c.enter("quit")
    check("quit", c.finish(), 0)


def session_view_resize(wine, exe, probe, cfg):
    """Dragging the window's corner: the console takes the new size at once, and the view
    still ends with the prompt on its last row (the text area used to stay blank)."""
    c = start(wine, exe, probe)
    full_screen(c)
    width, height = c.client_size()
    # From just outside the client area's lower right corner (the frame's corner), by
    # -120x-100 in four steps.
    sx, sy = map(int, c.screen_point(width + 2, height + 2))
    steps = ["mousemove", "--sync", str(sx), str(sy), "mousedown", "1"]
    for k in range(1, 5):
        steps += ["mousemove", "--sync", str(sx - 30 * k), str(sy - 25 * k)]
    xdo(*steps, "mouseup", "1")
    wanted = (width - 120, height - 100)
    check("the window took the drag", settle(c.client_size, wanted), wanted)
    metrics = row_metrics(c)
    colour = c.ask("select gui-console-ctx/cfg 'font-color")
    last = page_rows(c) - 1
    check("the prompt is on the new page's last row",
          settle(lambda: prompt_row(c, metrics, last, colour), True), True)
    check("and the rows above show their text",
          [ink(c, metrics, row, 0, 11, colour) >= 30 for row in (0, last - 2)], [True, True])
    check("the console face and the columns follow the window",
          c.ask("reduce [gui-console-ctx/console/size = (gui-console-ctx/win/size + 1x1)"
                " system/console/size/x = to integer! (gui-console-ctx/console/size/x - 20"
                " - gui-console-ctx/terminal/pad-left) / gui-console-ctx/terminal/char-width]"),
          "true true")
    c.enter("quit")
    check("quit", c.finish(), 0)


def session_view_zoom(wine, exe, probe, cfg):
    """Ctrl+wheel on a full screen: the view still ends with the prompt on its last row, in
    the larger and in the smaller font (it used to stay where it was)."""
    c = start(wine, exe, probe)
    full_screen(c)
    colour = c.ask("select gui-console-ctx/cfg 'font-color")
    before = row_metrics(c)
    for button, label in (("4", "larger"), ("5", "smaller")):
        xdo("keydown", "ctrl", "click", button, "keyup", "ctrl")
        check("a %s font: its rows are of another height" % label,
              settle(lambda: row_metrics(c)[0] != before[0], True), True)
        metrics = row_metrics(c)
        last = page_rows(c) - 1
        check("a %s font: the prompt is on the page's last row" % label,
              settle(lambda: prompt_row(c, metrics, last, colour), True), True)
        before = metrics
        full_screen(c)
    c.enter("quit")
    check("quit", c.finish(), 0)


def session_view_tabs(wine, exe, probe, cfg):
    """A printed text with tabs: each takes the room up to the next tab stop, 4 columns (the
    tabs took no room)."""
    c = start(wine, exe, probe)
    c.key("ctrl+l")
    c.enter('print "^-A^-^-B|"')
    c.expect("\tA\t\tB|")
    metrics = row_metrics(c)
    colour = c.ask("select gui-console-ctx/cfg 'font-color")
    # Rows: the typed print line, then its output.
    check("A after one tab is in the fifth column",
          settle(lambda: ink(c, metrics, 1, 4, 4, colour) >= 8, True), True)
    check("B after two more is in the thirteenth, | after it",
          [ink(c, metrics, 1, 12, 12, colour) >= 8, ink(c, metrics, 1, 13, 13, colour) >= 4],
          [True, True])
    check("and the tabs' room is empty",
          [ink(c, metrics, 1, 0, 3, colour), ink(c, metrics, 1, 5, 11, colour)], [0, 0])
    c.enter("quit")
    check("quit", c.finish(), 0)


def main():
    exe, probe = sys.argv[1], sys.argv[2]
    if not gui_run.own_display():
        print("gui console tests: no display or no xdotool, skipped")
        return 77
    # The sessions are shared among ZAN_GUI_SHARD runs, each on a display of its own.
    index, count = gui_run.shard()
    # A prefix of its own: the test writes the console's configuration file there, and the
    # GUI scripts may run meanwhile.
    wine = gui_run.Wine(exe, 96, "console" + ("-s%d" % index if count > 1 else ""))
    wine.start(probe)
    cfg = config_file(wine)
    failed = 0
    # In an order where every other session makes two halves that take about as long (one
    # run under load: keys 422 s, zoom 348, bad input 277, settings 263, resize 237, mouse
    # 125, view keys 114, script 40, tabs 32, null output 8).
    sessions = (session_keys, session_view_zoom, session_settings, session_bad_input,
                session_mouse, session_view_resize, session_view_keys, session_script,
                session_null_output, session_view_tabs)
    if len(sys.argv) > 3:
        sessions = [f for f in sessions if f.__name__ in sys.argv[3:]]
    sessions = sessions[index::count]
    for session in sessions:
        if os.path.exists(cfg):
            os.remove(cfg)
        started_at = time.monotonic()
        try:
            session(wine, exe, probe, cfg)
            print("ok: %s (%.0f s)" % (session.__name__, time.monotonic() - started_at))
        except Failure as failure:
            failed += 1
            print("FAIL: %s: %s" % (session.__name__, failure))
            # What the screen showed then, for whoever looks into it.
            shot = os.path.join(os.path.dirname(os.path.abspath(exe)),
                                "gui-console-%s.xwd" % session.__name__)
            with open(shot, "wb") as f:
                subprocess.run(["xwd", "-root", "-silent"], stdout=f, timeout=60, check=False)
            print("    the screen then: %s" % shot)
        finally:
            for proc in started:
                if proc.poll() is None:
                    proc.kill()
            started.clear()
    print("gui console tests: %d failed" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
