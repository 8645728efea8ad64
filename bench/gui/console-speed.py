#!/usr/bin/env python3
"""The GUI console's speed under Wine, on a display (the Windows build):

    DISPLAY=:1 python3 bench/gui/console-speed.py build/windows64/zan.exe

1. Start to the first painted prompt: zan.exe started without a script (wineserver warm),
   until the window shows and until the prompt's glyphs show in it (the window's pixels
   polled from the display; goal: the prompt within 300 ms), and whether the window showed
   a black client area meanwhile (goal: never).
2. Printing 100,000 short lines in the console (a script run with its standard output on
   a terminal, so that the console takes it) against the same script with its output redirected
   to a file (printed to the file, no window): the script times its own loop, and the ratio
   of the two times is printed (goal: at most 3).
3. The same for the other ways output arrives: 100,000 `prin` calls with a line feed ending
   every tenth, and 20,000 texts of five lines each.

    --printing   runs the printing rows only (no first-prompt measurement)
    --start      runs the first-prompt rows only
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "gui"))
import run as gui_run  # noqa: E402

# Each row: its name, and the loop that prints (the script times it).
ROWS = [
    ("100,000 lines", 'loop 100000 [print "a short line of printed output"]'),
    ("100,000 prin calls, a line feed every 10",
     'loop 10000 [loop 9 [prin "a piece "] prin "the end^/"]'),
    ("20,000 texts of 5 lines",
     'loop 20000 [print "line one^/line two^/line three^/line four^/line five"]'),
]

SCRIPT = """Zan [Title: "Printed output"]
t: now/precise
{loop}
write %{out} form to float! difference now/precise t
quit
"""


def window_id(title):
    """The X window of the program's window of that title, or None."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         timeout=10).stdout.split()
    return ids[0].decode() if ids else None


def window_pixels(wid):
    """The window's pixels as (width, height, rows of R.G.B), read from the display, or
    None."""
    data = subprocess.run(["xwd", "-id", wid, "-silent"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=10).stdout
    if len(data) < 100:
        return None
    fields = struct.unpack(">25I", data[:100])
    header, width, height = fields[0], fields[4], fields[5]
    order, bytes_per_line, colours, step = fields[7], fields[12], fields[19], fields[11] // 8
    start = header + colours * 12

    def pixel(x, y):
        at = start + y * bytes_per_line + x * step
        p = data[at:at + step]
        return (p[2], p[1], p[0]) if order == 0 else (p[-3], p[-2], p[-1])
    return width, height, pixel


def client_origin(wine, probe, wid):
    """Where the window's client area starts in its X window (Wine draws the caption and
    the menu bar in it), from the probe's screen position of the client's origin."""
    answer = wine.run(probe, "screen", "Zan Console", "0", "0").stdout.split()
    info = subprocess.run(["xwininfo", "-id", wid], stdout=subprocess.PIPE,
                          timeout=10).stdout.decode()
    values = dict(line.strip().partition(":")[::2] for line in info.splitlines())
    try:
        return (int(answer[0]) - int(values["Absolute upper-left X"]),
                int(answer[1]) - int(values["Absolute upper-left Y"]))
    except (IndexError, KeyError, ValueError):
        return None


def first_prompt(wine, exe, probe):
    """Seconds from start until the window shows and until the first prompt is painted (ink
    in the client area's first text rows), and whether a black client area showed meanwhile
    (the client area's pixels, read from the display)."""
    started = time.perf_counter()
    proc = subprocess.Popen([wine.loader, exe], env=wine.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shown = origin = painted = None
    black = False
    frames = []
    try:
        while time.perf_counter() - started < 120:
            wid = window_id("Zan Console")
            read = wid and window_pixels(wid)
            if not read:
                continue
            now = time.perf_counter() - started
            if shown is None:
                shown = now
            frames.append((now, read))
            if origin is None:
                origin = client_origin(wine, probe, wid)
                if origin is None:
                    continue
            width, height, pixel = read
            ox, oy = origin
            # The first text rows: the banner and the prompt after it.
            ink = {pixel(x, y) for y in range(oy + 2, min(height, oy + 120), 2)
                   for x in range(ox + 4, min(width, ox + 60), 2)}
            if len(ink) > 2:
                painted = now
                break
        # Every frame read before the prompt: a client area mostly black is a flash.
        for _, (width, height, pixel) in frames:
            if origin is None:
                break
            area = [pixel(x, y) for y in range(origin[1] + 5, height - 5, 23)
                    for x in range(origin[0] + 5, width - 30, 37)]
            if area and sum(1 for p in area if p == (0, 0, 0)) * 2 > len(area):
                black = True
        return shown, painted, black
    finally:
        proc.kill()
        proc.wait()


def printing(wine, exe, loop, to_file):
    """The loop's own time of the prints, in the console or to a file."""
    folder = tempfile.mkdtemp(prefix="console-speed-", dir=os.path.dirname(exe))
    script = os.path.join(folder, "print.zan")
    out = os.path.join(folder, "time.txt")
    with open(script, "w") as f:
        f.write(SCRIPT.replace("{out}", "time.txt").replace("{loop}", loop))
    # In the console: standard output on a terminal, so that the console takes the output
    # (the null device counts as a redirection and opens no window).
    if to_file:
        sink = open(os.path.join(folder, "output.txt"), "wb")
    else:
        master, sink = os.openpty()
    subprocess.run([wine.loader, exe, "print.zan"], cwd=folder, env=wine.env,
                   stdin=subprocess.DEVNULL, stdout=sink, stderr=subprocess.DEVNULL,
                   timeout=900)
    if to_file:
        sink.close()
    else:
        os.close(sink)
        os.close(master)
    with open(out) as f:
        seconds = float(f.read())
    shutil.rmtree(folder, ignore_errors=True)
    return seconds


def main():
    exe = os.path.abspath(sys.argv[1])
    # Wine's painting runs on several threads (and the X server's): the machine's load
    # weighs on the console's time more than on the file's.
    print("load average at start: %.1f" % os.getloadavg()[0])
    wine = gui_run.Wine(exe, 96)
    wine.setup()
    if "--printing" not in sys.argv[2:]:
        # A warm wineserver: one start first, not counted.
        probe = os.path.join(os.path.dirname(exe), "gui-probe.exe")
        first_prompt(wine, exe, probe)
        runs = [first_prompt(wine, exe, probe) for _ in range(7)]
        shown = [r[0] for r in runs if r[0] is not None]
        prompts = [r[1] for r in runs if r[1] is not None]
        if shown:
            print("start to the window shown: median %.0f ms of %d" % (
                statistics.median(shown) * 1000, len(shown)))
        if prompts:
            print("start to the first painted prompt: median %.0f ms of %d (goal: 300)" % (
                statistics.median(prompts) * 1000, len(prompts)))
        else:
            print("start to the first painted prompt: no prompt painted")
        print("a black client area showed in %d of %d starts (goal: 0)" % (
            sum(1 for r in runs if r[2]), len(runs)))
    for name, loop in ([] if "--start" in sys.argv[2:] else ROWS):
        console = statistics.median(printing(wine, exe, loop, False) for _ in range(3))
        to_file = statistics.median(printing(wine, exe, loop, True) for _ in range(3))
        print("%s: console %.2f s, file %.2f s, ratio %.1f (goal at most 3)" % (
            name, console, to_file, console / to_file), flush=True)
    print("load average at end: %.1f" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
