#!/usr/bin/env python3
"""The terminal console driven through a pseudo-terminal, as a user at a keyboard drives it.

usage: console-pty.py ZAN

Types lines into `zan` started without arguments on a pseudo-terminal and checks what the
console answers: each prompt shows with the terminal already in the editor's mode, so that a
key typed at once reaches the editor; a block typed over three lines is one input with one
result; an unbalanced "]" gives the syntax error and the next line works; Ctrl-C stops a
runaway loop with "(halted)" and the prompt comes back; Up-arrow recalls the previous line; Tab
lists the completions of a word; Ctrl-C at the prompt drops the line; the end of input (Ctrl-D)
ends the console with status 0. Under collector torture (ZAN_GC_TORTURE) start-up alone takes
too long for a session with a user's pace: the test is skipped (status 77).
"""
import os
import pty
import select
import sys
import termios
import time

TIMEOUT = 60  # seconds to wait for an expected answer (a loaded machine, a sanitizer build)


class Session:
    def __init__(self, exe):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            # A user's terminal names its kind; the editor needs it to edit in place.
            env = dict(os.environ)
            env.setdefault("TERM", "xterm")
            os.execve(exe, [exe], env)
        self.out = b""
        self.mark = 0

    def read(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return False
            if not data:
                return False
            self.out += data
            return True
        return True

    def expect(self, text, what):
        """Waits until `text` appears after the mark; the mark moves past it."""
        end = time.time() + TIMEOUT
        needle = text.encode()
        while True:
            at = self.out.find(needle, self.mark)
            if at >= 0:
                self.mark = at + len(needle)
                return
            if time.time() > end or not self.read(0.5):
                fail(f"{what}: no {text!r} in the console's output")

    def prompt(self, what):
        """Waits for the prompt; keys typed from then on must reach the line editor, so the
        terminal is already out of line mode (a Ctrl-D typed in line mode reaches the editor
        as a NUL, and the end of input is lost)."""
        self.expect(">> ", what)
        if termios.tcgetattr(self.fd)[3] & termios.ICANON:
            fail(f"{what}: the prompt shows while the terminal is still in line mode")

    def send(self, data):
        os.write(self.fd, data)

    def since_mark(self):
        return self.out[self.mark:].decode("utf-8", "replace")


def fail(message):
    print(f"FAIL: {message}")
    print("the session so far:")
    print(session.out.decode("utf-8", "replace"))
    sys.exit(1)


def ok(message):
    print(f"ok: {message}")


if os.environ.get("ZAN_GC_TORTURE", "0") not in ("", "0"):
    print("skipped under collector torture")
    sys.exit(77)

session = Session(sys.argv[1])
session.expect("Type HELP for starting information.", "the banner")
session.prompt("the first prompt")
ok("banner and prompt")

# A block over three lines: the continuation cue twice, then one result.
session.send(b"[1 2\r")
session.expect("[    ", "the cue after an open bracket")
session.send(b"3\r")
session.expect("[    ", "the cue while the bracket stays open")
session.send(b"4]\r")
session.expect("== [1 2", "the result of the three lines")
if session.out.count(b"== [") != 1:
    fail("three lines of one block gave more than one result")
session.prompt("the prompt after the block")
ok("a block typed over three lines gives one result")

# A closing bracket without an opener: the syntax error, and the next line works.
session.send(b"a: 1 ]\r")
session.expect("Syntax Error", "the error of an unbalanced ]")
session.prompt("the prompt after the error")
session.send(b"1 + 1\r")
session.expect("== 2", "the line after the error")
session.prompt("the prompt")
ok("an unbalanced ] gives the syntax error and the next line works")

# A runaway loop stopped by Ctrl-C.
session.send(b"print {running} loop 1e9 []\r")
# The echo of the typed line holds "running" too; the printed line starts with it. Ctrl-C
# sent before the editor hands the terminal back would be a typed key, not the signal.
session.expect("\nrunning", "the loop's start")
session.read(0.5)
session.send(b"\x03")
session.expect("(halted)", "the halt of a runaway loop")
session.prompt("the prompt after the halt")
session.send(b"10 + 10\r")
session.expect("== 20", "a line after the halt")
session.prompt("the prompt")
ok("Ctrl-C stops loop 1e9 [] with (halted) and the prompt comes back")

# Up-arrow recalls the previous line.
session.send(b"\x1b[A")
session.expect("10 + 10", "the recalled line")
session.send(b"\r")
session.expect("== 20", "the recalled line evaluated")
session.prompt("the prompt")
ok("Up-arrow recalls the previous line")

# Tab lists the words that begin with the typed text.
session.send(b"zzq-window: zzq-wide: 1\r")
session.expect("== 1", "the words to complete defined")
session.prompt("the prompt")
session.send(b"zzq-wi\t")
session.expect("zzq-wide", "the candidates of Tab")
session.expect("zzq-window", "the candidates of Tab")
session.send(b"\x15")  # Ctrl-U: the line is dropped
ok("Tab lists the completions of a word")

# Ctrl-C at the prompt drops what was typed; the next line works.
session.send(b"no-such-word-typed")
session.read(0.3)
session.send(b"\x03")
session.read(0.3)
session.send(b"5\r")
session.expect("== 5", "the line after Ctrl-C at the prompt")
if "has no value" in session.since_mark() or b"no-such-word-typed has no" in session.out:
    fail("Ctrl-C at the prompt left the line to be evaluated")
session.prompt("the prompt")
ok("Ctrl-C at the prompt drops the line")

# The end of input ends the console with status 0.
session.send(b"\x04")
end = time.time() + TIMEOUT
while time.time() < end:
    pid, status = os.waitpid(session.pid, os.WNOHANG)
    if pid:
        break
    session.read(0.2)
else:
    fail("the console did not end at the end of its input")
code = os.waitstatus_to_exitcode(status)
if code != 0:
    fail(f"the console ended with status {code} at the end of its input")
ok("the end of input ends the console with status 0")
