#!/usr/bin/env python3
"""The Linux `zan` as a shell user runs it: in pipelines, with redirections, under signals.

usage: console-shell.py ZAN

Checks the Unix conventions of the program around the console: a standard input that is no
terminal runs as a script (with or without its header), and "-" names it; every line written
ends with LF; an uncaught error's report goes to standard error; the exit status tells what
happened (1 for an error, an unreadable script or a failed write, 128 + n for signal n, a
quiet 141 for a closed pipe). The console on a terminal is checked by console-pty.py. Under
collector torture (ZAN_GC_TORTURE) start-up alone takes too long for the signal checks'
timing: the test is skipped (status 77).
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 60  # seconds for one run (a loaded machine, a sanitizer build)
ZAN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
failures = 0


def run(args, stdin=b"", stdout=subprocess.PIPE):
    """Runs zan with the arguments, the bytes as its standard input (None: the null device)."""
    return subprocess.run([ZAN] + args, input=stdin,
                          stdin=subprocess.DEVNULL if stdin is None else None, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=TIMEOUT)


def check(what, got, want):
    global failures
    if got == want:
        print(f"ok: {what}")
    else:
        failures += 1
        print(f"FAIL: {what}\n    got:  {got!r}\n    want: {want!r}")


def outcome(result):
    return (result.returncode, result.stdout, result.stderr)


if os.environ.get("ZAN_GC_TORTURE", "0") not in ("", "0"):
    print("skipped under collector torture")
    sys.exit(77)

folder = tempfile.mkdtemp(prefix="zan-console-shell-")
os.chdir(folder)


def script(name, text):
    with open(name, "wb") as f:
        f.write(text)
    return name


# --- A standard input that is no terminal is the script -----------------------------------

# (input, arguments, status, standard output, standard error)
ERROR = b"*** Math Error: attempt to divide by zero\n*** Where: /\n*** Near : 1 / 0\n*** Stack: \n"
for what, stdin, args, want in [
    ("piped code without a header runs as a script: no banner, no prompt",
     b"print 1 + 2\n", [], (0, b"3\n", b"")),
    ("piped code with a header",
     b"Zan [Title: \"t\"]\nprint \"in\"\n", [], (0, b"in\n", b"")),
    ("a header after a #! line and comments",
     b"#!/usr/bin/env zan\n; a comment\nZan []\nprint \"in\"\n", [], (0, b"in\n", b"")),
    ("\"Zan [\" inside the code is no header",
     b"print \"Zan [x]\"\n", [], (0, b"Zan [x]\n", b"")),
    ("an empty input is an empty script", b"", [], (0, b"", b"")),
    ("an uncaught error: status 1, its report on standard error",
     b"print \"before\"\n1 / 0\nprint \"after\"\n", [],
     (1, b"before\n", ERROR.replace(b"1 / 0\n", b"1 / 0 print \"after\"\n"))),
    ("- names standard input; the arguments after it are the script's",
     b"Zan []\nprint mold system/options/args\n", ["-", "a", "b c"], (0, b"[\"a\" \"b c\"]\n", b"")),
    ("a standard input that is no UTF-8: the error, status 1",
     b"print 1\n\xff\n", [],
     (1, b"", b"*** Access Error: invalid UTF-8 encoding: #{FF0A}\n*** Where: read-input*\n"
             b"*** Near : read-input*\n*** Stack: read-argument\n")),
]:
    check(what, outcome(run(args, stdin)), want)

check("a script reads its lines from a piped standard input",
      outcome(run([script("ask.zan", b"Zan []\nprint ask \"q? \"\nprint mold ask \"r? \"\n")],
                  b"one\r\n")),
      (0, b"q? one\nr? none\n", b""))

# --- Line ends, standard error, exit statuses ----------------------------------------------

check("print ends lines with LF; a line feed inside a string stays one",
      outcome(run([script("lines.zan", b"Zan []\nprint \"a^/b\" prin \"c\" print \"\"\n")])),
      (0, b"a\nb\nc\n", b""))
check("an uncaught error of a script file: standard output has only what the script printed",
      outcome(run([script("fails.zan", b"Zan []\nprint \"x\"\n1 / 0\n")])),
      (1, b"x\n", ERROR))
check("a script without a header: the message on standard error, status 1",
      outcome(run([script("bare.zan", b"print 1\n")])),
      (1, b"", b"*** Error: Zan header not found!\n"))
os.mkdir("folder.zan")
for what, name in [("missing", "no-such.zan"), ("a folder", "folder.zan"),
                   ("not UTF-8", script("bad.zan", b"Zan []\n\xff"))]:
    result = run([name], None)
    check(f"a script that cannot be read ({what}) with no terminal: status 1, no console",
          (result.returncode, result.stdout, result.stderr.startswith(b"*** Access Error")),
          (1, b"", True))
check("quit/return keeps its status",
      outcome(run([script("quit.zan", b"Zan []\nquit/return 7\n")])), (7, b"", b""))

with open("/dev/full", "wb") as full:
    result = run([script("many.zan", b"Zan []\nloop 100000 [print \"line\"]\n")], stdout=full)
check("a failed write to standard output: a message and status 1",
      (result.returncode, result.stderr),
      (1, b"zan: cannot write to standard output: No space left on device\n"))

# A reader that stops early: the writer ends quietly, by SIGPIPE (141 in a shell).
writer = subprocess.Popen([ZAN, "many.zan"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
writer.stdout.read(5)
writer.stdout.close()
writer.wait(TIMEOUT)
check("a closed pipe ends the writer quietly by SIGPIPE",
      (writer.returncode, writer.stderr.read()), (-signal.SIGPIPE, b""))


# --- Signals ---------------------------------------------------------------------------------

def signalled(name, sig):
    """Starts a script that runs until stopped, sends it the signal once it runs."""
    child = subprocess.Popen([ZAN, name], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    first = child.stdout.readline()
    time.sleep(0.2)
    child.send_signal(sig)
    rest, err = child.communicate(timeout=TIMEOUT)
    return (child.returncode, first + rest, err)


script("busy.zan", b"Zan []\nprint \"started\"\nforever []\n")
script("waits.zan", b"Zan []\nprint \"started\"\nwait 100\n")
script("asks.zan", b"Zan []\nprint \"started\"\nforever [ask \"\"]\n")
for name, what in [("busy.zan", "a running loop"), ("waits.zan", "a wait"),
                   ("asks.zan", "an ask on a pipe that stays open")]:
    if name == "asks.zan":
        child = subprocess.Popen([ZAN, name], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        first = child.stdout.readline()
        time.sleep(0.2)
        child.send_signal(signal.SIGINT)
        rest, err = child.communicate(timeout=TIMEOUT)
        got = (child.returncode, first + rest, err)
    else:
        got = signalled(name, signal.SIGINT)
    check(f"Ctrl-C (SIGINT) in {what}: (halted), then the end by SIGINT (130 in a shell)",
          got, (-signal.SIGINT, b"started\n(halted)\n", b""))
check("SIGTERM ends a running script by SIGTERM (143 in a shell)",
      signalled("busy.zan", signal.SIGTERM), (-signal.SIGTERM, b"started\n", b""))
check("a script that Ctrl-C does not reach ends with its own status",
      outcome(run([script("ends.zan", b"Zan []\nprint \"done\"\n")])), (0, b"done\n", b""))

os.chdir("/")
shutil.rmtree(folder)
sys.exit(1 if failures else 0)
