#!/usr/bin/env python3
"""The terminal console driven through a pseudo-terminal, as a user at a keyboard drives it.

usage: console-pty.py ZAN

Types lines into `zan` started on a pseudo-terminal and checks what the console answers: each
prompt shows with the terminal already in the editor's mode, so that a key typed at once
reaches the editor; a block typed over three lines is one input with one result; an unbalanced
"]" gives the syntax error and the next line works; Ctrl-C stops a runaway loop and a wait with
"(halted)" and the prompt comes back; Ctrl-C at the prompt drops the line, and at a
continuation cue the whole pending input, as Ctrl-D does there; Up-arrow recalls the previous
line; Tab lists the completions of a word, while a pasted Tab is inserted; the end of input
(Ctrl-D) ends the line and the console with status 0, the terminal in its line mode. Further
sessions: the history comes back in the next session, and a configuration folder that cannot be
written stops nothing; a script waiting in `ask` is halted by Ctrl-C and ends as killed by
SIGINT, and one that fails ends with status 1, the terminal restored either way; with standard
output redirected the console still prompts and echoes on the terminal; quit and SIGTERM leave
the terminal in its line mode. Under collector torture (ZAN_GC_TORTURE) start-up alone takes
too long for a session with a user's pace: the test is skipped (status 77).
"""
import os
import pty
import resource
import select
import shutil
import signal
import sys
import tempfile
import termios
import time

TIMEOUT = 60  # seconds to wait for an expected answer (a loaded machine, a sanitizer build)
# The marks the editor asks the terminal to put around pasted text, on and off around each
# line it reads; left out of the text the checks read.
PASTE_MARKS = (b"\x1b[?2004h", b"\x1b[?2004l")


class Session:
    def __init__(self, exe, args=(), env=None, stdout=None, file_limit=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            if file_limit is not None:
                # Files may grow to file_limit bytes; a write past it fails (EFBIG), as on a
                # full disk, rather than ending the process.
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
            # A user's terminal names its kind; the editor needs it to edit in place.
            environment = dict(os.environ)
            environment.setdefault("TERM", "xterm")
            environment["XDG_CONFIG_HOME"] = config
            environment.update(env or {})
            if stdout:
                os.dup2(os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 1)
            os.execve(exe, [exe, *args], environment)
        self.out = b""
        self.raw = b""
        self.mark = 0
        self.status = None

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
            self.raw += data
            self.out = self.raw
            for mark in PASTE_MARKS:
                self.out = self.out.replace(mark, b"")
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
                fail(f"{what}: no {text!r} in the console's output", self)

    def prompt(self, what, text=">> "):
        """Waits for the prompt; keys typed from then on must reach the line editor, so the
        terminal is already out of line mode (a Ctrl-D typed in line mode reaches the editor
        as a NUL, and the end of input is lost)."""
        self.expect(text, what)
        if termios.tcgetattr(self.fd)[3] & termios.ICANON:
            fail(f"{what}: the prompt shows while the terminal is still in line mode", self)

    def send(self, data):
        os.write(self.fd, data)

    def evaluate(self, line, result, what):
        """Types a line and Enter; waits for its result, then for the next prompt."""
        self.send(line + b"\r")
        self.expect(result, what)
        self.prompt(f"the prompt after {what}")

    def since_mark(self):
        return self.out[self.mark:].decode("utf-8", "replace")

    def wait_end(self, what):
        """Waits for the end of the process; answers its status as the shell sees it."""
        end = time.time() + TIMEOUT
        while time.time() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
                self.read(0.2)
                return self.status
            self.read(0.2)
        fail(f"{what}: the process did not end", self)

    def line_mode(self):
        """Whether the terminal is back in its line mode, echo on."""
        flags = termios.tcgetattr(self.fd)[3]
        return bool(flags & termios.ICANON) and bool(flags & termios.ECHO)


def fail(message, session):
    print(f"FAIL: {message}")
    print("the session so far:")
    print(session.out.decode("utf-8", "replace"))
    sys.exit(1)


def ok(message):
    print(f"ok: {message}")


if os.environ.get("ZAN_GC_TORTURE", "0") not in ("", "0"):
    print("skipped under collector torture")
    sys.exit(77)

exe = os.path.abspath(sys.argv[1])
scratch = tempfile.mkdtemp(prefix="zan-console-pty-")
# The history file of these sessions: in a configuration folder of their own.
config = os.path.join(scratch, "config")

session = Session(exe)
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
    fail("three lines of one block gave more than one result", session)
session.prompt("the prompt after the block")
ok("a block typed over three lines gives one result")

# A closing bracket without an opener: the syntax error, and the next line works.
session.evaluate(b"a: 1 ]", "Syntax Error", "the error of an unbalanced ]")
session.evaluate(b"1 + 1", "== 2", "the line after the error")
ok("an unbalanced ] gives the syntax error and the next line works")

# A runaway loop, then a long wait, stopped by Ctrl-C. Ctrl-C sent before the editor hands
# the terminal back would be a typed key, not the signal.
for line, what in [(b"print {running} loop 1e9 []", "a runaway loop"),
                   (b"print {running} wait 1000", "a wait")]:
    session.send(line + b"\r")
    # The echo of the typed line holds "running" too, but not at a line's end.
    session.expect("running\r\n", f"the start of {what}")
    session.read(0.5)
    session.send(b"\x03")
    session.expect("(halted)", f"the halt of {what}")
    session.prompt(f"the prompt after the halt of {what}")
    session.evaluate(b"10 + 10", "== 20", f"a line after the halt of {what}")
    ok(f"Ctrl-C stops {what} with (halted) and the prompt comes back")

# Up-arrow recalls the previous line.
session.send(b"\x1b[A")
session.expect("10 + 10", "the recalled line")
session.evaluate(b"", "== 20", "the recalled line evaluated")
ok("Up-arrow recalls the previous line")

# Tab lists the words that begin with the typed text.
session.evaluate(b"zzq-window: zzq-wide: 1", "== 1", "the words to complete defined")
session.send(b"zzq-wi\t")
session.expect("zzq-wide", "the candidates of Tab")
session.expect("zzq-window", "the candidates of Tab")
session.send(b"\x15")  # Ctrl-U: the line is dropped
ok("Tab lists the completions of a word")

# A Tab inside pasted text (between the terminal's paste marks) is a character of it.
session.evaluate(b'length? "col1\x1b[200~\tcol2\x1b[201~"', "== 9",
                 "the length of the text with a pasted Tab")
ok("a pasted Tab is inserted, not taken for completion")

# Ctrl-C at the prompt drops what was typed; the next line works.
session.send(b"no-such-word-typed")
session.read(0.3)
session.send(b"\x03")
session.prompt("the prompt after Ctrl-C")
session.send(b"5\r")
session.expect("== 5", "the line after Ctrl-C at the prompt")
if "has no value" in session.since_mark() or b"no-such-word-typed has no" in session.out:
    fail("Ctrl-C at the prompt left the line to be evaluated", session)
session.prompt("the prompt")
ok("Ctrl-C at the prompt drops the line")

# Ctrl-C, and Ctrl-D, at a continuation cue drop the whole pending input: the next line
# starts a new one (7 + 1 would otherwise go on the open block).
for key, name in [(b"\x03", "Ctrl-C"), (b"\x04", "Ctrl-D")]:
    session.send(b"[1 2\r")
    session.prompt("the cue of an open block", "[    ")
    session.send(b"3\r")
    session.prompt("the cue of an open block", "[    ")
    session.send(key)
    session.prompt(f"a fresh prompt after {name} at the cue")
    session.evaluate(b"7 + 1", "== 8", f"a new input after {name} at the cue")
    ok(f"{name} at a continuation cue drops the pending input and keeps the console")

# The end of input (Ctrl-D at an empty prompt) ends the prompt's line, then the console with
# status 0 and the terminal in its line mode. The last line typed is kept for the next
# session.
session.evaluate(b"zzq-kept: 42", "== 42", "the line to keep")
session.send(b"\x04")
if session.wait_end("the end of input") != 0 or not session.line_mode():
    fail(f"the end of input: status {session.status}, line mode {session.line_mode()}", session)
if not session.out[session.out.rfind(b">> "):].endswith(b"\r\n"):
    fail("the end of input left the prompt's line open", session)
ok("the end of input ends the prompt's line and the console with status 0")

# The history of the earlier session comes back.
session = Session(exe)
session.prompt("the first prompt of the next session")
session.send(b"\x1b[A")
session.expect("zzq-kept: 42", "the last line of the earlier session")
session.evaluate(b"", "== 42", "the recalled line evaluated")
session.send(b"quit\r")
if session.wait_end("quit") != 0 or not session.line_mode():
    fail("quit did not end the console with status 0 and the terminal in line mode", session)
ok("the history is kept from one session to the next")

# A configuration folder that cannot be made (a file stands in its way): the console works,
# with the session's history.
blocked = os.path.join(scratch, "blocked")
open(blocked, "w").close()
session = Session(exe, env={"XDG_CONFIG_HOME": blocked})
session.prompt("the first prompt")
session.evaluate(b"3 + 3", "== 6", "a line evaluated")
session.evaluate(b"\x1b[A", "== 6", "the line recalled")
session.send(b"\x04")
if session.wait_end("the end of input") != 0:
    fail("the console did not end with status 0", session)
ok("a history file that cannot be written stops nothing")

# A history file that can be written only in part (a full disk): the file of the earlier
# sessions stays whole, and the console works.
kept = os.path.join(config, "zan", "history")
with open(kept, "rb") as f:
    before = f.read()
session = Session(exe, file_limit=len(before) + 2)
session.prompt("the first prompt")
session.evaluate(b"3 + 4", "== 7", "a line evaluated")
session.send(b"\x04")
if session.wait_end("the end of input") != 0:
    fail("the console did not end with status 0", session)
with open(kept, "rb") as f:
    if f.read() != before:
        fail("a history written in part replaced the whole one", session)
if [name for name in os.listdir(os.path.dirname(kept)) if name != "history"]:
    fail("a history written in part left its temporary file", session)
ok("a history file that can be written only in part is left as it was")

# A script waiting in ask: Ctrl-C halts it, and it ends as killed by SIGINT (status 130).
asker = os.path.join(scratch, "asker.zan")
with open(asker, "w") as f:
    f.write('Zan []\nforever [print ["got" ask "cmd> "]]\n')
session = Session(exe, [asker])
session.prompt("the script's question", "cmd> ")
session.send(b"hello\r")
session.expect("got hello", "the answer")
session.prompt("the script's question again", "cmd> ")
session.send(b"\x03")
session.expect("(halted)", "the halt of the script in ask")
if session.wait_end("Ctrl-C in ask") != -signal.SIGINT or not session.line_mode():
    fail(f"the halted script ended with status {session.status}", session)
ok("Ctrl-C halts a script waiting in ask; it ends as killed by SIGINT")

# A script on the terminal that fails after a question: its error, status 1, the terminal in
# its line mode.
failing = os.path.join(scratch, "failing.zan")
with open(failing, "w") as f:
    f.write('Zan []\nprint ["got" ask "cmd> "]\n1 / 0\n')
session = Session(exe, [failing])
session.prompt("the script's question", "cmd> ")
session.send(b"hello\r")
session.expect("*** Math Error", "the script's error")
if session.wait_end("the script's error") != 1 or not session.line_mode():
    fail(f"the failed script: status {session.status}, line mode {session.line_mode()}", session)
ok("a script that fails on the terminal ends with status 1 and the terminal restored")

# Standard output to a file, standard input the terminal: the prompt and the echo still show
# on the terminal, the results go to the file, and quit leaves the terminal in line mode.
results = os.path.join(scratch, "results.txt")
session = Session(exe, stdout=results)
session.prompt("the prompt with standard output redirected")
session.send(b"1 + 2\r")
session.prompt("the next prompt")
session.send(b"quit\r")
if session.wait_end("quit") != 0 or not session.line_mode():
    fail("quit with standard output redirected: no orderly end in line mode", session)
with open(results, "rb") as f:
    if b"== 3\n" not in f.read():
        fail("the result did not go to standard output's file", session)
ok("with standard output redirected the console prompts on the terminal")

# SIGTERM while a line is edited (the terminal in the editor's mode): the end by SIGTERM
# (status 143), the terminal back in its line mode.
session = Session(exe)
session.prompt("the first prompt")
session.send(b"1 + ")
session.read(0.3)
os.kill(session.pid, signal.SIGTERM)
if session.wait_end("SIGTERM") != -signal.SIGTERM or not session.line_mode():
    fail(f"SIGTERM: status {session.status}, line mode {session.line_mode()}", session)
ok("SIGTERM ends the console with the terminal restored")

shutil.rmtree(scratch)
