#!/usr/bin/env python3
"""Typing into the GUI console and its idle cost, under Wine (64-bit build, an X display).

    DISPLAY=:1 python3 bench/gui/console-keys.py build/windows64/zan.exe

1. Keys per second: a line of 50 keys (print "xxx...") typed with real keys (xdotool, 5 ms
   apart) and Enter, timed from the first key until the console prints the line; on a cleared
   console (Ctrl+L) and on a full one (more lines printed than a page holds). Goal: the full
   console's time within 1.5 times the empty one's.
2. Idle CPU: the share of a core that zan.exe (its threads and the processes it started) uses
   while the console waits at its prompt with its caret blinking: 20 s after start (the
   graphics device is made in the background meanwhile, which takes seconds on a loaded
   machine), and 5 s after the last key on a full screen. Goal: under 1% of a core.
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "gui"))
import console as con  # noqa: E402
import run as gui_run  # noqa: E402

LINE = 'print "%s"' % ("x" * 42)


def typed_line(c):
    """Seconds from the first key of LINE until the console printed its result."""
    c.drain()
    started = time.perf_counter()
    con.xdo("type", "--delay", "5", LINE)
    con.xdo("key", "Return")
    c.expect("x" * 42, 300)
    return time.perf_counter() - started


def cpu_ticks(pid):
    """The CPU time (clock ticks) of a process and every process below it."""
    total = 0
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total = int(fields[11]) + int(fields[12])
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                total += sum(cpu_ticks(int(child)) for child in f.read().split())
    except (FileNotFoundError, ProcessLookupError):
        pass
    return total


def idle_share(c, seconds=10.0):
    """The share of a core the console uses while it waits at its prompt."""
    hz = os.sysconf("SC_CLK_TCK")
    before, started = cpu_ticks(c.proc.pid), time.perf_counter()
    time.sleep(seconds)
    after, ended = cpu_ticks(c.proc.pid), time.perf_counter()
    return (after - before) / hz / (ended - started)


def main():
    exe = os.path.abspath(sys.argv[1])
    probe = os.path.join(os.path.dirname(exe), "gui-probe.exe")
    if not gui_run.own_display():
        print("console keys: no display or no xdotool")
        return 1
    print("load average at start: %.1f" % os.getloadavg()[0])
    wine = gui_run.Wine(exe, 96, "bench-keys")
    wine.setup()
    cfg = con.config_file(wine)
    if os.path.exists(cfg):
        os.remove(cfg)
    c = con.start(wine, exe, probe)
    # Idle first: the screen holds the banner and a prompt.
    time.sleep(20)
    idle = idle_share(c)
    keys = len(LINE) + 1
    empty, full = [], []
    for _ in range(3):
        con.xdo("key", "ctrl+l")
        time.sleep(1)
        empty.append(typed_line(c))
        c.enter('loop 120 [print "abcdefghijklmnopqrstuvwxyz"] print "filled"')
        c.expect("filled", 300)
        time.sleep(1)
        full.append(typed_line(c))
    time.sleep(5)
    idle_full = idle_share(c)
    c.enter("quit")
    c.finish()
    e, f = statistics.median(empty), statistics.median(full)
    print("keys on an empty console: %.0f keys/s (%d keys in %.2f s, median of %d)" % (
        keys / e, keys, e, len(empty)))
    print("keys on a full console: %.0f keys/s (%d keys in %.2f s, median of %d)" % (
        keys / f, keys, f, len(full)))
    print("full against empty: %.2f times the time (goal at most 1.5)" % (f / e))
    print("idle CPU: %.2f%% of a core at the first prompt, %.2f%% on a full screen "
          "(goal under 1%%)" % (idle * 100, idle_full * 100))
    print("load average at end: %.1f" % os.getloadavg()[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
