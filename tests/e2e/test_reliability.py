"""Hostile input, signals in every phase of a QUADRIX run, and output faults: the real binaries
on real files, pipes, FIFOs and small file systems. Every wait here has a deadline.

Cases covered elsewhere and not repeated here: a print file removed at the prompt, a printer
FIFO whose reader leaves or stalls, /dev/full and a small tmpfs as printer, SIGINT and SIGTERM
while the printer stalls (test_printer.py); PAGORA on /dev/full and a closed pipe
(test_pagora.py); SIGINT during a run and /dev/full under the frame (test_frame.py); each kind
of end on a terminal with the modes compared, and CONS: on a terminal (test_terminal*.py).
"""

import fcntl
import os
import random
import re
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

import quadrix_model as model
import tmux
from harness import (PAGORA, QUADRIX, Result, TempDirTest, bytes_waiting, crlf_lines, drain,
                     high_water_kib, press_until_ended, run, wait_until, wait_until_waiting)
from quadrix_check import QuadrixTest

SETUP = model.SETUP + b"\n"
ADDRESS = rb"at address [0-9A-F]{4}:[0-9A-F]{4}"
QUADRIX_REPORT = re.compile(rb"\r\n([^\r\n]*) in line No line number in module QUADRIX  "
                            + ADDRESS + rb"\r\n$")
PAGORA_REPORT = re.compile(rb"^\r\n([^\r\n]*) in line No line number in module PAGORA   "
                           + ADDRESS + rb"\r\n$")
PRE_SCAN_HEAD = re.compile(rb"^QUADRIX Version 1\.2 - [^\r\n]+\r\nTesting for print file "
                           rb"truncation\.\.\.\r\n")
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
NOBODY = 65534


def open_fifo_writer(path, timeout=30):
    """The write end of a FIFO, once its reader has opened it."""
    def try_open():
        try:
            return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # ENXIO: no reader yet
            return None

    fd = wait_until(try_open, "a reader on " + str(path), timeout)
    os.set_blocking(fd, True)
    return fd


def bytes_read(pid):
    with open(f"/proc/{pid}/io") as io:
        for line in io:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def open_paths(pid):
    """What the process's descriptors name."""
    paths = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            paths.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return paths


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


class Redirected:
    """A program with standard input a pipe the test holds and standard output a file."""

    def __init__(self, test, argv, env=None, stdin_data=None, preexec=None):
        self.out_path = test.dir / "stdout.bin"
        out = open(self.out_path, "wb")
        err = tempfile.TemporaryFile()
        test.addCleanup(out.close)
        test.addCleanup(err.close)
        self.err = err
        full_env = {k: v for k, v in os.environ.items() if k != "LPT1"}
        full_env.update(env or {})
        self.proc = subprocess.Popen([str(a) for a in argv], cwd=test.dir, env=full_env,
                                     stdin=subprocess.PIPE, stdout=out, stderr=err,
                                     preexec_fn=preexec)
        test.addCleanup(lambda: self.proc.poll() is None and self.proc.kill())
        if stdin_data is not None:
            self.proc.stdin.write(stdin_data)
            self.proc.stdin.close()

    @property
    def pid(self):
        return self.proc.pid

    def shown(self):
        return self.out_path.read_bytes()

    def wait_for(self, text, timeout=30):
        needle = text.encode() if isinstance(text, str) else text
        def seen():
            if needle in self.shown():
                return True
            if self.proc.poll() is not None:
                raise AssertionError(f"ended with {self.proc.returncode} before {text!r}: "
                                     f"{self.shown()[-300:]!r}")
            return False

        wait_until(seen, repr(text) + " on standard output", timeout)

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def finish(self, timeout=30):
        status = self.proc.wait(timeout=timeout)
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
        self.err.seek(0)
        return Result(status, self.shown(), self.err.read())


def fill_fifo_printer(test, lines):
    """A printer FIFO with a reader that takes nothing yet, and the listing that will stall it."""
    test.write("LIST.TXT", crlf_lines("listing line %d" % i for i in range(1, lines + 1)))
    fifo = test.dir / "printer.fifo"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    test.addCleanup(os.close, reader)
    return fifo, reader


def read_count(fd, count, timeout=10):
    got = bytearray()
    end = time.monotonic() + timeout
    while len(got) < count and time.monotonic() < end:
        if select.select([fd], [], [], 0.2)[0]:
            got += os.read(fd, count - len(got))
    return bytes(got)


# ---- bad input ------------------------------------------------------------------------------

class BadInput(QuadrixTest):
    def test_hostile_files_print_as_the_rules_say(self):
        rng = random.Random(10)
        no_eof = bytes(b for b in range(256) if b != 0x1A)
        random_bytes = bytes(rng.choice(no_eof) for _ in range(200_000))
        not_utf8 = [b"\xff\xfe\x00\x00 byte-order marks", b"\xc0\x80 overlong NUL",
                    b"\xed\xa0\x80 a surrogate", b"\x80\xbf lone continuations",
                    b"caf\xe9 latin-1", b"\xe2\x82 cut short", b"\xf4\x90\x80\x80 past U+10FFFF",
                    b"\x9b[2J a C1 CSI " + b"\xfa" * 90]
        cases = [
            ("a real binary: the program itself", QUADRIX.read_bytes()),
            ("random bytes, then 1Ah and more", random_bytes + b"\x1a" + random_bytes[:999]),
            ("1 MB of NULs", b"\0" * 1_000_000),
            ("NULs around every byte", b"".join(b"\0" + bytes([b]) for b in b"ab\r\ncd\r\n" * 300)),
            ("bytes that are not UTF-8", crlf_lines(not_utf8 * 40)),
        ]
        for name, data in cases:
            with self.subTest(name):
                ran, expected = self.assertMatchesModel(data, keys=b"x")
                self.assertEqual(ran.status, 0)
                self.assertIsNotNone(ran.spool)

    def test_pagora_passes_hostile_bytes_through(self):
        lines = [b"\xff\xfe\xc0\x80\xed\xa0\x80", b"\x9b[2J\x1b[31m", bytes(range(128, 256))]
        for name, data, out in [
            ("1 MB of NULs", b"\0" * 1_000_000, b"\r\n"),
            ("bytes that are not UTF-8", crlf_lines(lines), crlf_lines(lines)),
        ]:
            with self.subTest(name):
                path = self.write("IN.TXT", data)
                r = run(PAGORA, [path.name], cwd=self.dir)
                self.assertEqual((r.status, r.stdout, r.stderr), (0, out, b""))

    def test_a_1_mb_line_is_illegal_function_call(self):
        data = b"short\r\n" + b"x" * 1_000_000 + b"\r\nafter\r\n"
        ran = self.quadrix(data)
        self.assertEqual(ran.status, 1)
        m = PRE_SCAN_HEAD.match(ran.stdout)
        self.assertIsNotNone(m, ran.stdout[:200])
        self.assertRegex(ran.stdout[m.end():], rb"^Reading record  1 \r\nIllegal function call in "
                                               rb"line No line number in module QUADRIX  "
                                               + ADDRESS + rb"\r\n$")
        self.assertIsNone(ran.spool)
        path = self.write("IN.TXT", data)
        r = run(PAGORA, [path.name], cwd=self.dir)
        self.assertEqual(r.status, 1)
        self.assertTrue(r.stdout.startswith(b"short\r\n"), r.stdout[:40])
        m = PAGORA_REPORT.match(r.stdout[len(b"short\r\n"):])
        self.assertIsNotNone(m, r.stdout[:200])
        self.assertEqual(m.group(1), b"Illegal function call")

    def test_a_newline_in_a_name_is_bad_and_bytes_above_7fh_are_not(self):
        for name, bad in [(b"list\ning.txt", True), ("caf\u00e9.txt".encode(), False),
                          (b"\xe9t\xe9.txt", False)]:
            with self.subTest(name=name):
                path = Path(os.fsdecode(bytes(self.dir) + b"/" + name))
                path.write_bytes(b"it exists\r\n")
                spool = self.dir / "spool.prn"
                spool.unlink(missing_ok=True)
                r = run(QUADRIX, [name], stdin=b"x", env={"LPT1": str(spool)}, cwd=self.dir)
                self.assertEqual(r.status, 1 if bad else 0)
                m = PRE_SCAN_HEAD.match(r.stdout)
                self.assertIsNotNone(m, r.stdout[:200])
                if bad:
                    self.assertRegex(r.stdout[m.end():], rb"^\r\nBad file name in line No line "
                                                         rb"number in module QUADRIX  " + ADDRESS
                                                         + rb"\r\n$")
                self.assertEqual(spool.exists(), not bad)
                r = run(PAGORA, [name], cwd=self.dir)
                if bad:
                    self.assertEqual(r.status, 1)
                    self.assertEqual(PAGORA_REPORT.match(r.stdout).group(1), b"Bad file name")
                else:
                    self.assertEqual((r.status, r.stdout), (0, b"it exists\r\n"))

    def test_the_print_file_changed_at_the_prompt(self):
        # Each ends the job after the set-up with the open's error; the printer is not reset.
        # Run as nobody, for whom a file without permissions cannot be read.
        def unreadable(d):
            os.chmod(d / "SUB" / "LIST.TXT", 0)

        def a_directory(d):
            os.unlink(d / "SUB" / "LIST.TXT")
            os.mkdir(d / "SUB" / "LIST.TXT")

        def folder_gone(d):
            os.rename(d / "SUB", d / "ELSEWHERE")

        probe = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                                "--clear-groups", "test", "-x", str(QUADRIX)], capture_output=True)
        if os.geteuid() == 0 and probe.returncode != 0:
            self.skipTest("running as root, and user nobody cannot run " + str(QUADRIX))
        preexec = as_nobody if os.geteuid() == 0 else None
        os.chmod(self.dir, 0o777)
        for name, change, message in [("unreadable", unreadable, b"Path/File access error"),
                                      ("a directory now", a_directory, b"Path/File access error"),
                                      ("its folder gone", folder_gone, b"Path not found")]:
            with self.subTest(name):
                for leftover in ("SUB", "ELSEWHERE"):
                    subprocess.run(["rm", "-rf", str(self.dir / leftover)], check=True)
                self.write("SUB/LIST.TXT", crlf_lines(["one", "two"]))
                os.chmod(self.dir / "SUB", 0o777)
                spool = self.dir / "spool.prn"
                if spool.exists():
                    spool.unlink()
                r = Redirected(self, [QUADRIX, "sub/list.txt"], env={"LPT1": str(spool)},
                               preexec=preexec)
                r.wait_for("Press ESC to abort")
                change(self.dir)
                r.send(b"x")
                done = r.finish()
                self.assertEqual(done.status, 1)
                m = QUADRIX_REPORT.search(done.stdout)
                self.assertIsNotNone(m, done.stdout[-200:])
                self.assertEqual(m.group(1), message)
                self.assertEqual(spool.read_bytes(), SETUP)


class DeviceInput(TempDirTest):
    def test_an_endless_line_on_cons_is_illegal_function_call(self):
        for program, module in [(QUADRIX, b"QUADRIX  "), (PAGORA, b"PAGORA   ")]:
            with self.subTest(program=program.name):
                done = subprocess.run(
                    ["bash", "-c", "tr '\\0' a < /dev/zero | \"$0\" CONS:; "
                                   "echo \"status ${PIPESTATUS[1]}\" >&2", str(program)],
                    cwd=self.dir, capture_output=True, timeout=60)
                report = (rb"Illegal function call in line No line number in module " + module
                          + ADDRESS)
                self.assertRegex(done.stderr, b"^" + report + b"\nstatus 1\n$")
                self.assertRegex(done.stdout, b"\r\n" + report + b"\r\n$")

    def test_endless_nuls_on_cons_stay_in_bounded_memory_and_break(self):
        # NULs are dropped, so the line never ends and the read never comes back to a
        # statement; the signal must end it all the same.
        env = {"ASAN_OPTIONS": "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}
        for sig in SIGNALS:
            with self.subTest(signal=sig.name):
                r = Redirected(self, [QUADRIX, "CONS:"], env=env)
                written = [0]
                stop = threading.Event()

                def feed():
                    block = b"\0" * 65536
                    try:
                        while not stop.is_set():
                            r.proc.stdin.write(block)
                            written[0] += len(block)
                    except (BrokenPipeError, ValueError):
                        pass

                writer = threading.Thread(target=feed, daemon=True)
                writer.start()
                wait_until(lambda: written[0] >= 256 * 1024, "256 KB of NULs to be taken", 60)
                start = high_water_kib(r.pid)
                if sig == signal.SIGINT:  # once, a longer stream
                    wait_until(lambda: written[0] >= (256 + 2048) * 1024,
                               "2 MB more NULs to be taken", 120)
                grown = high_water_kib(r.pid) - start
                self.assertIsNone(r.proc.poll())
                os.kill(r.pid, sig)
                status = r.proc.wait(timeout=30)
                stop.set()
                writer.join(timeout=30)
                self.assertEqual(status, 130)
                self.assertTrue(r.shown().endswith(b"Testing for print file truncation...\r\n"
                                                   b"*Break*"), r.shown()[-80:])
                self.assertLess(grown, 512)

    def test_endless_devices_named_as_the_file(self):
        for program, device in [(QUADRIX, "/dev/zero"), (PAGORA, "/dev/urandom")]:
            for sig in [signal.SIGINT, signal.SIGHUP]:
                with self.subTest(program=program.name, device=device, signal=sig.name):
                    with open(self.dir / "out.bin", "wb") as out:
                        proc = subprocess.Popen([str(program), device], stdin=subprocess.DEVNULL,
                                                stdout=out, stderr=subprocess.DEVNULL)
                        self.addCleanup(lambda: proc.poll() is None and proc.kill())
                        wait_until(lambda: bytes_read(proc.pid) > 1 << 20,
                                   "the program to read the device")
                        self.assertIsNone(proc.poll())
                        os.kill(proc.pid, sig)
                        self.assertEqual(proc.wait(timeout=30), 130)
                    self.assertTrue((self.dir / "out.bin").read_bytes().endswith(b"*Break*"))

    def test_output_goes_out_while_a_pipe_read_waits(self):
        # What was written from lines already read must not wait for more input.
        feed = self.dir / "FEED"
        os.mkfifo(feed)
        r = Redirected(self, [PAGORA, "feed"])
        fd = open_fifo_writer(feed)
        try:
            os.write(fd, b"first line\r\nsecond line\r\n")
            r.wait_for(b"first line\r\nsecond line\r\n", timeout=10)
            self.assertIsNone(r.proc.poll())
        finally:
            os.close(fd)
        self.assertEqual(r.finish().status, 0)
        self.assertEqual(r.shown(), b"first line\r\nsecond line\r\n")


class FifoAsInput(QuadrixTest):
    """QUADRIX reads a FIFO to its end into an unlinked temporary copy before the pre-scan, and
    prints from the copy: one writer is enough, and nothing is left behind."""

    LINES = [f"fifo line {i}" for i in range(1, 130)]

    def start(self, args=("feed",), tmp_exists=True):
        feed = self.dir / "FEED"
        os.mkfifo(feed)
        spool = self.dir / "spool.prn"
        self.tmp = self.dir / "tmp"
        if tmp_exists:
            self.tmp.mkdir()
        r = Redirected(self, [QUADRIX, *args], env={"LPT1": str(spool), "TMPDIR": str(self.tmp)})
        return feed, spool, r

    def write_pass(self, feed):
        fd = open_fifo_writer(feed)
        try:
            os.write(fd, crlf_lines(self.LINES))
        finally:
            os.close(fd)

    def test_one_writer_prints_the_job(self):
        feed, spool, r = self.start()
        self.write_pass(feed)
        r.wait_for("Press ESC to abort")
        self.assertEqual(list(self.tmp.iterdir()), [])  # the copy has no name
        r.send(b"x")
        done = r.finish()
        data = crlf_lines(self.LINES)
        expected = model.run(data, "feed", b"x", self.banner(done.stdout))
        self.assertEqual(done.status, 0)
        self.assertBytes(done.stdout, expected.stdout, "standard output")
        self.assertBytes(spool.read_bytes(), expected.printer, "printer")

    def test_the_copy_waits_for_the_end_and_a_break_ends_the_wait(self):
        for sig in SIGNALS:
            for lines in (0, 20):
                with self.subTest(signal=sig.name, lines=lines):
                    feed, spool, r = self.start()
                    r.wait_for("Testing for print file truncation...\r\n")
                    fd = open_fifo_writer(feed) if lines else None
                    if fd is not None:
                        self.addCleanup(os.close, fd)
                        os.write(fd, crlf_lines(self.LINES[:lines]))
                        wait_until(lambda: bytes_waiting(fd) == 0, "the lines to be read")
                    wait_until_waiting(r.pid)
                    # Read to its end first: no line is counted while the writer is there.
                    self.assertNotIn(b"Reading record", r.shown())
                    os.kill(r.pid, sig)
                    done = r.finish()
                    self.assertEqual(done.status, 130)
                    self.assertTrue(done.stdout.endswith(b"\r\n*Break*"), done.stdout[-80:])
                    self.assertFalse(spool.exists())
                    for path in (feed, self.tmp):
                        subprocess.run(["rm", "-rf", str(path)], check=True)

    def test_an_unusable_temporary_folder(self):
        feed, spool, r = self.start(["-y", "feed"], tmp_exists=False)
        done = r.finish()
        self.assertEqual(done.status, 1)
        report = done.stdout.rsplit(b"\r\n", 2)[-2]
        self.assertTrue(report.startswith(b"Path/File access error in line"), report)
        self.assertEqual(done.stderr, report + b"\nquadrix: feed: cannot make a temporary file in "
                         + bytes(self.tmp) + b": No such file or directory\n")
        self.assertFalse(spool.exists())

    @unittest.skipUnless(tmux.available(), "needs tmux")
    def test_the_break_key_while_no_writer_has_come(self):
        # The key reaches the program through its key reader, not as a signal: nothing may
        # block where only a signal could end the wait.
        os.mkfifo(self.dir / "FEED")
        t = TerminalRun(self, [QUADRIX, "feed"], {"LPT1": str(self.dir / "spool.prn")})
        t.wait_for("Testing for print file truncation...")
        wait_until_waiting(t.pid)
        t.session.keys("C-c")
        t.wait_for("Hit any key to return to system", timeout=10)
        press_until_ended(t.session, "q")
        self.assertEqual(t.session.status(), 130)
        self.assertIn(b"*Break*", t.shown())
        self.assertEqual(*t.session.modes())


# ---- signals in every phase -----------------------------------------------------------------

class Phase:
    """A QUADRIX run brought to one phase: files, how to start, how to tell it is there, and
    what the printer must hold after the run ended in it."""

    FEED_LINES = 30

    def __init__(self, test, name):
        self.test = test
        self.name = name
        self.env = {"LPT1": str(test.dir / "spool.prn")}
        self.args = ["list.txt"]
        self.reader = None
        self.feed_fd = None
        if name in ("pre-scan", "pause"):
            os.mkfifo(test.dir / "FEED")
            self.args = ["feed"]
        elif name == "prompt":
            test.write("LIST.TXT", crlf_lines(["one", "two"]))
        elif name == "printing":
            fifo, self.reader = fill_fifo_printer(test, 2000)
            self.env = {"LPT1": str(fifo)}

    def feed(self, first, count):
        os.write(self.feed_fd, crlf_lines(f"fed {i}" for i in range(first, first + count)))

    def reach(self, run, key):
        """Brings the started run into the phase."""
        if self.name in ("pre-scan", "pause"):
            self.feed_fd = open_fifo_writer(self.test.dir / "FEED")
            self.test.addCleanup(os.close, self.feed_fd)
            self.feed(1, self.FEED_LINES)
            # The FIFO is read to its end into a copy before any line is counted.
            run.wait_for("Testing for print file truncation...")
            wait_until(lambda: bytes_waiting(self.feed_fd) == 0, "the lines to be read")
        elif self.name == "prompt":
            run.wait_for("Press ESC to abort")
        elif self.name == "printing":
            run.wait_for("Press ESC to abort")
            key("x")
            wait_until(lambda: bytes_waiting(self.reader) >= 32768, "the printer FIFO to fill")
            # The console's lines are out while the printer keeps the program waiting.
            run.wait_for("Printing pages  1  thru  2")
        wait_until_waiting(run.pid)

    def check_printer(self):
        spool = self.test.dir / "spool.prn"
        if self.reader is None:
            self.test.assertFalse(spool.exists())
            return
        held = drain(self.reader)
        self.test.assertGreater(len(held), 32768)
        self.test.assertEqual(held, self.reference()[:len(held)])
        self.test.assertLess(len(held), len(self.reference()))

    def reference(self):
        if not hasattr(self, "_reference"):
            spool = self.test.dir / "reference.prn"
            done = run(QUADRIX, ["list.txt"], stdin=b"x", env={"LPT1": str(spool)},
                       cwd=self.test.dir)
            self.test.assertEqual(done.status, 0)
            self._reference = spool.read_bytes()
        return self._reference


class TerminalRun:
    """A run in tmux, standard output on the terminal or redirected to a file."""

    def __init__(self, test, argv, env, stdout=None):
        self.session = tmux.Session([str(a) for a in argv], cwd=test.dir, env=env, stdout=stdout,
                                    height=40)
        test.addCleanup(self.session.close)
        self.stdout = stdout

    @property
    def pid(self):
        return self.session.pid()

    def shown(self):
        if self.stdout is not None:
            return self.stdout.read_bytes() if self.stdout.exists() else b""
        return "\n".join(self.session.screen(history=True)).encode()

    def wait_for(self, text, timeout=30):
        needle = text.encode() if isinstance(text, str) else text
        def seen():
            if needle in self.shown():
                return True
            if self.session.ended():
                raise AssertionError(f"ended before {text!r}:\n{self.shown().decode()}")
            return False

        wait_until(seen, repr(text), timeout)


@unittest.skipUnless(tmux.available(), "needs tmux")
class SignalsInEveryPhase(TempDirTest):
    """SIGINT, SIGTERM and SIGHUP in the pre-scan (reading its FIFO to its end), at the prompt,
    while printing (a stalled printer) and during a pause, with the handles redirected or on a
    terminal: the break report, the status, the printer as the phase left it, files closed, and
    the terminal modes as they were."""

    def cases(self, phases):
        for phase in phases:
            for sig in SIGNALS:
                with self.subTest(phase=phase, signal=sig.name):
                    self.dir_for_case()
                    yield Phase(self, phase), sig

    def dir_for_case(self):
        for entry in self.dir.iterdir():
            if entry.is_dir():
                subprocess.run(["rm", "-rf", str(entry)], check=True)
            else:
                entry.unlink()

    def test_redirected(self):
        # SIGINT and SIGTERM while printing: test_printer.py. A pause needs the keyboard.
        for phase, sig in self.cases(["pre-scan", "prompt", "printing"]):
            if phase.name == "printing" and sig != signal.SIGHUP:
                continue
            if phase.name == "printing":
                phase.reference()
            r = Redirected(self, [QUADRIX] + phase.args, env=phase.env)
            phase.reach(r, lambda k: (r.send(k.encode()), r.proc.stdin.close()))
            os.kill(r.pid, sig)
            done = r.finish()
            self.assertEqual(done.status, 130)
            self.assertTrue(done.stdout.endswith(b"*Break*"), done.stdout[-80:])
            phase.check_printer()

    def test_on_a_terminal(self):
        for phase, sig in self.cases(["pre-scan", "prompt", "printing", "pause"]):
            if phase.name == "printing":
                phase.reference()
            t = TerminalRun(self, [QUADRIX] + phase.args, phase.env)
            phase.reach(t, t.session.keys)
            if phase.name == "pause":
                self.pause(t, phase, sig)
            os.kill(t.pid, sig)
            if sig == signal.SIGINT:
                t.wait_for("Hit any key to return to system")
                # The end sequence closed the files and the printer before the key wait.
                self.assertEqual([p for p in open_paths(t.pid) if str(self.dir) in p], [])
                if phase.reader is not None:
                    phase.check_printer()
                press_until_ended(t.session, "q")
            status = t.session.status()
            self.assertEqual(status, 130, t.shown().decode())
            self.assertIn(b"*Break*", t.shown())
            self.assertEqual(*t.session.modes())
            if sig != signal.SIGINT or phase.reader is None:
                phase.check_printer()

    def test_output_redirected_keys_on_the_terminal(self):
        # The phases that wait with only standard input a terminal. No pause: there the pause
        # key is the terminal's own.
        for phase, sig in self.cases(["pre-scan", "prompt"]):
            out = self.dir / "stdout.bin"
            t = TerminalRun(self, [QUADRIX] + phase.args, phase.env, stdout=out)
            phase.reach(t, t.session.keys)
            os.kill(t.pid, sig)
            status = t.session.status()
            self.assertEqual(status, 130, t.shown()[-200:])
            self.assertTrue(out.read_bytes().endswith(b"*Break*"), out.read_bytes()[-80:])
            self.assertEqual(*t.session.modes())
            phase.check_printer()

    def pause(self, t, phase, sig):
        """Pauses the pre-scan while it reads its FIFO; more input waits. A SIGINT in a pause
        ends only the pause, as the break key does; the next one ends the run."""
        t.session.keys("C-s")
        wait_until_waiting(t.pid)
        phase.feed(Phase.FEED_LINES + 1, 10)
        wait_until_waiting(t.pid)
        self.assertGreater(bytes_waiting(phase.feed_fd), 0)  # paused: the lines stay unread
        if sig == signal.SIGINT:
            os.kill(t.pid, sig)
            wait_until(lambda: bytes_waiting(phase.feed_fd) == 0, "the lines to be read")
            self.assertFalse(t.session.ended())


# ---- output faults --------------------------------------------------------------------------

def mount_small_tmpfs(test, kib):
    mount = test.dir / "small"
    mount.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={kib}k", "tmpfs", str(mount)],
                          capture_output=True)
    if done.returncode != 0:
        test.skipTest("cannot mount a small tmpfs here: " + done.stderr.decode().strip())
    test.addCleanup(subprocess.run, ["umount", str(mount)], capture_output=True)
    return mount


class OutputFaults(TempDirTest):
    def long_listing(self):
        # Every line is cut, so the pre-scan echoes each: far more than a pipe holds.
        return self.write("LIST.TXT", crlf_lines("%05d " % i + "w" * 95 for i in range(3000)))

    def test_quadrix_on_a_full_device_or_a_closed_pipe(self):
        self.long_listing()
        spool = self.dir / "spool.prn"
        env = {**os.environ, "LPT1": str(spool)}
        with open("/dev/full", "wb") as full:
            done = subprocess.run([str(QUADRIX), "list.txt"], cwd=self.dir, input=b"x",
                                  stdout=full, stderr=subprocess.PIPE, env=env, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, rb"^Disk full in line No line number in module QUADRIX  "
                                      + ADDRESS + rb"\n$")
        self.assertFalse(spool.exists())
        done = subprocess.run(
            ["bash", "-c", 'echo x | "$0" list.txt | head -c 100; echo "status ${PIPESTATUS[1]}"'
                           ' >&2', str(QUADRIX)], cwd=self.dir, capture_output=True, env=env,
            timeout=60)
        self.assertEqual(done.stderr, b"status 141\n")
        self.assertTrue(done.stdout.startswith(b"QUADRIX Version 1.2 - "), done.stdout)
        self.assertFalse(spool.exists())

    def test_standard_output_that_fills_up_keeps_what_fitted(self):
        # A file size limit (ulimit -f) runs everywhere; a small tmpfs needs root.
        listing = self.long_listing()
        pagora_input = self.write("IN.TXT", crlf_lines("%05d " % i + "p" * 60 for i in range(3000)))
        limit = 64 * 1024

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)  # the program itself must ignore it
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        places = [("ulimit -f", self.dir / "out.txt", limited)]
        try:
            places.append(("tmpfs", mount_small_tmpfs(self, 64) / "out.txt", None))
        except unittest.SkipTest:
            pass
        for program, args, keys, module in [(QUADRIX, [listing.name], b"x", b"QUADRIX  "),
                                            (PAGORA, [pagora_input.name], b"", b"PAGORA   ")]:
            env = {"LPT1": str(self.dir / "spool.prn")}
            whole = run(program, args, stdin=keys, env=env, cwd=self.dir)
            self.assertEqual(whole.status, 0)
            for place, out, preexec in places:
                with self.subTest(program=program.name, place=place):
                    with open(out, "wb") as sink:
                        done = subprocess.run([str(program), *args], cwd=self.dir, input=keys,
                                              stdout=sink, stderr=subprocess.PIPE, timeout=60,
                                              env={**os.environ, **env}, preexec_fn=preexec)
                    self.assertEqual(done.returncode, 1)
                    self.assertRegex(done.stderr, rb"^Disk full in line No line number in module "
                                                  + module + ADDRESS + rb"\n$")
                    kept = out.read_bytes()
                    self.assertEqual(len(kept), limit)
                    self.assertEqual(kept, whole.stdout[:len(kept)])
                    out.unlink()

    def test_a_reader_that_takes_nothing_does_not_hold_off_the_end(self):
        # Standard output is a pipe nobody reads: the write waits, and a signal must still end
        # the run. What the pipe took is kept, in order.
        listing = self.write("IN.TXT", crlf_lines("%06d " % i + "r" * 70 for i in range(20000)))
        whole = run(PAGORA, [listing.name], cwd=self.dir)
        self.assertEqual(whole.status, 0)
        for sig in SIGNALS:
            with self.subTest(signal=sig.name):
                read_end, write_end = os.pipe()
                self.addCleanup(os.close, read_end)
                proc = subprocess.Popen([str(PAGORA), listing.name], cwd=self.dir,
                                        stdin=subprocess.DEVNULL, stdout=write_end,
                                        stderr=subprocess.DEVNULL)
                os.close(write_end)
                self.addCleanup(lambda: proc.poll() is None and proc.kill())
                capacity = fcntl.fcntl(read_end, 1032)  # F_GETPIPE_SZ
                wait_until(lambda: bytes_waiting(read_end) == capacity, "the pipe to fill")
                wait_until_waiting(proc.pid)
                self.assertIsNone(proc.poll())
                os.kill(proc.pid, sig)
                self.assertEqual(proc.wait(timeout=20), 130)
                os.set_blocking(read_end, False)
                held = drain(read_end)
                self.assertGreaterEqual(len(held), capacity)
                self.assertEqual(held, whole.stdout[:len(held)])

    @unittest.skipUnless(tmux.available(), "needs tmux")
    def test_a_terminal_that_takes_nothing_does_not_hold_off_the_end(self):
        # The terminal's reader (the tmux server) stopped: screen writes wait, and SIGTERM or
        # SIGHUP must still end the run and put the modes back.
        listing = self.write("IN.TXT", crlf_lines("%06d " % i + "t" * 70 for i in range(20000)))
        for sig in [signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=sig.name):
                t = TerminalRun(self, [PAGORA, listing.name], {})
                server = int(subprocess.run(t.session._tmux("display", "-p", "#{pid}"),
                                            capture_output=True, text=True, check=True).stdout)
                pid = t.pid
                os.kill(server, signal.SIGSTOP)
                self.addCleanup(os.kill, server, signal.SIGCONT)
                wait_until_waiting(pid)  # the terminal's buffer is full
                self.assertFalse(t.session.ended())
                os.kill(pid, sig)
                self.assertEqual(t.session.status(timeout=20), 130)
                self.assertEqual(*t.session.modes())
                os.kill(server, signal.SIGCONT)

    @unittest.skipUnless(tmux.available() and shutil.which("prlimit"), "needs tmux and prlimit")
    def test_a_spool_that_fills_up_under_a_terminal_announces_no_later_row(self):
        # The screen cannot take back a row: the spool is confirmed at the end of each form.
        self.write("LIST.TXT", crlf_lines("listing line %d" % i for i in range(1, 12001)))
        good = self.dir / "good.prn"
        self.assertEqual(run(QUADRIX, ["list.txt"], stdin=b"x", cwd=self.dir,
                             env={"LPT1": str(good)}).status, 0)
        expected = good.read_bytes()
        limit = 64 * 1024
        spool = self.dir / "out.prn"
        t = TerminalRun(self, ["prlimit", f"--fsize={limit}", QUADRIX, "list.txt"],
                        {"LPT1": str(spool)})
        t.wait_for("Press ESC to abort")
        t.session.keys("x")
        t.wait_for("Hit any key to return to system")
        rows = t.session.screen(history=True)
        press_until_ended(t.session, "q")
        self.assertEqual(t.session.status(), 1)
        self.assertEqual(sum("in line No line number in module QUADRIX" in r for r in rows), 1)
        self.assertTrue(any(r.startswith("Disk full in line No line number") for r in rows), rows)
        kept = spool.read_bytes()
        self.assertEqual(kept, expected[:limit])
        announced = re.findall(r"Printing pages +(\d+) +thru", "\n".join(rows))
        rows_sent = re.findall(rb"Printing pages +(\d+) +thru", expected[:limit + 1])
        self.assertEqual(announced[-1].encode(), rows_sent[-1])

    @unittest.skipUnless(tmux.available(), "needs tmux")
    def test_printer_echo_to_a_failing_printer(self):
        # PAGORA reaches the printer only through the echo; its failure is the echo's error.
        def full(d):
            return "/dev/full", None

        def reader_gone(d):
            fifo = d / "printer.fifo"
            os.mkfifo(fifo)
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            return str(fifo), reader

        for name, printer, message in [("a full device", full, "Disk full"),
                                       ("a FIFO whose reader left", reader_gone, "Device fault")]:
            with self.subTest(name):
                feed = self.dir / "FEED"
                if feed.exists():
                    feed.unlink()
                os.mkfifo(feed)
                lpt1, reader = printer(self.dir)
                t = TerminalRun(self, [PAGORA, "feed"], {"LPT1": lpt1})
                fd = open_fifo_writer(feed)
                self.addCleanup(os.close, fd)
                os.write(fd, b"before the echo\r\n")
                t.wait_for("before the echo")
                t.session.keys("C-p")
                wait_until_waiting(t.pid)
                os.write(fd, b"first echoed\r\n")
                if reader is not None:
                    t.wait_for("first echoed")
                    self.assertEqual(read_count(reader, 14), b"first echoed\r\n")
                    os.close(reader)
                    os.write(fd, b"second echoed\r\n")
                t.wait_for(message + " in line No line number in module PAGORA   at address")
                t.wait_for("Hit any key to return to system")
                press_until_ended(t.session, "q")
                self.assertEqual(t.session.status(), 1)
                self.assertEqual(*t.session.modes())

    def test_closed_standard_handles(self):
        # A closed handle is no slot for the files the program opens, and no empty one: a read
        # from a closed input and a write to a closed output fail.
        self.write("LIST.TXT", crlf_lines(["one", "two"]))
        spool = self.dir / "spool.prn"
        env = {**os.environ, "LPT1": str(spool)}

        def reported(module, where):
            report = re.compile(rb"Device I/O error in line No line number in module "
                                + module + ADDRESS + rb"\r?\n$")
            return lambda out, err: report.search(out if where == "out" else err) is not None

        pagora_out = run(PAGORA, ["list.txt"], cwd=self.dir).stdout
        cases = [
            ("quadrix, input closed: the key at the prompt fails", QUADRIX,
             'exec 0<&-; "$0" list.txt', 1, reported(b"QUADRIX  ", "out"), False),
            ("quadrix -y, input closed: the job runs", QUADRIX, '"$0" -y list.txt <&-', 0,
             lambda out, err: out.endswith(b"\a"), True),
            ("quadrix, output closed", QUADRIX, 'echo x | "$0" list.txt >&-', 1,
             reported(b"QUADRIX  ", "err"), False),
            ("quadrix, error closed: the job runs", QUADRIX, 'echo x | "$0" list.txt 2>&-', 0,
             lambda out, err: out.endswith(b"\a"), True),
            ("pagora CONS:, input closed", PAGORA, '"$0" CONS: <&-', 1,
             reported(b"PAGORA   ", "out"), False),
            ("pagora, input closed: the file is read", PAGORA, '"$0" list.txt <&-', 0,
             lambda out, err: out == pagora_out and err == b"", False),
            ("pagora, output closed", PAGORA, '"$0" list.txt >&-', 1,
             reported(b"PAGORA   ", "err"), False),
            ("pagora, error closed", PAGORA, '"$0" list.txt 2>&-', 0,
             lambda out, err: out == pagora_out, False),
        ]
        for name, program, script, status, check, printed in cases:
            with self.subTest(name):
                if spool.exists():
                    spool.unlink()
                done = subprocess.run(["bash", "-c", script, str(program)], cwd=self.dir,
                                      capture_output=True, env=env, timeout=30)
                self.assertEqual(done.returncode, status, (done.stdout[-100:], done.stderr))
                self.assertTrue(check(done.stdout, done.stderr), (done.stdout[-100:], done.stderr))
                self.assertEqual(spool.exists(), printed)
                if printed:
                    self.assertTrue(spool.read_bytes().startswith(SETUP))
                    self.assertTrue(spool.read_bytes().endswith(model.RESET))


if __name__ == "__main__":
    unittest.main()
