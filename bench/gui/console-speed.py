#!/usr/bin/env python3
"""The GUI console's speed under Wine, on a display (the Windows build):

    DISPLAY=:1 python3 bench/gui/console-speed.py build/windows64/zan.exe

1. Start to the first painted prompt: zan.exe started without a script (wineserver warm),
   until the prompt's glyphs show in the window (the window's pixels polled from the display).
2. Printing 100,000 short lines in the console (a script run with its standard output on
   a terminal, so that the console takes it) against the same script with its output redirected
   to a file (printed to the file, no window): the script times its own loop, and the ratio
   of the two times is printed (goal: at most 3).
3. The same for the other ways output arrives: 100,000 `prin` calls with a line feed ending
   every tenth, and 20,000 texts of five lines each.

    --printing   runs the printing rows only (no first-prompt measurement)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "gui"))
import run as gui_run  # noqa: E402
from console import screen_pixels  # noqa: E402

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


def window_geometry(title):
    """The window's absolute place and size on the display, or None."""
    ids = subprocess.run(["xdotool", "search", "--name", "^%s$" % title],
                         stdout=subprocess.PIPE, timeout=10).stdout.split()
    if not ids:
        return None
    info = subprocess.run(["xwininfo", "-id", ids[0]], stdout=subprocess.PIPE,
                          timeout=10).stdout.decode()
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    try:
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))
    except (KeyError, ValueError):
        return None


def first_prompt(wine, exe):
    """Seconds from start to the first painted prompt: ink in the window's first text rows."""
    started = time.perf_counter()
    proc = subprocess.Popen([wine.loader, exe], env=wine.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while time.perf_counter() - started < 60:
            geometry = window_geometry("Zan Console")
            if geometry:
                x, y, w, h = geometry
                # The text rows below the title bar: the banner and the prompt after it.
                points = [(x + px, y + py) for py in range(30, min(h, 150), 2)
                          for px in range(6, min(w, 60), 2)]
                colours = set(screen_pixels(points))
                if len(colours) > 2:
                    return time.perf_counter() - started
        return None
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
        first_prompt(wine, exe)
        prompts = [t for t in (first_prompt(wine, exe) for _ in range(5)) if t is not None]
        if prompts:
            print("start to the first painted prompt: median %.0f ms of %d" % (
                statistics.median(prompts) * 1000, len(prompts)))
        else:
            print("start to the first painted prompt: no prompt painted")
    for name, loop in ROWS:
        console = statistics.median(printing(wine, exe, loop, False) for _ in range(3))
        to_file = statistics.median(printing(wine, exe, loop, True) for _ in range(3))
        print("%s: console %.2f s, file %.2f s, ratio %.1f (goal at most 3)" % (
            name, console, to_file, console / to_file), flush=True)
    print("load average at end: %.1f" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
