"""QUADRIX on LPT1: the printer bytes of a job through a spool file, a FIFO or a device, and the
errors of a printer that is missing or fails part-way."""

import array
import fcntl
import os
import re
import resource
import shutil
import select
import signal
import subprocess
import tempfile
import termios
import time
import unittest
from pathlib import Path

from harness import (BIN_DIR, QUADRIX, Result, TempDirTest, crlf_lines, drain, group_members,
                     kill_group, run, wait_until_waiting)

SETUP = bytes.fromhex("1B 43 21 0F 1B 4D 1B 53 30 1B 41 06 0D 0A 0A")
RESET = b"\x1b@"
REPORT = re.compile(
    rb"\r\n([^\r\n]*) in line No line number in module QUADRIX  at address "
    rb"[0-9A-F]{4}:[0-9A-F]{4}\r\n$")


F_GETPIPE_SZ = 1032


def listing(count):
    return crlf_lines("listing line %d" % i for i in range(1, count + 1))


class PrinterTest(TempDirTest):
    def quadrix(self, lpt1, key=b"x", name="LIST.TXT"):
        env = {} if lpt1 is None else {"LPT1": str(lpt1)}
        return run(QUADRIX, [name], stdin=key, env=env, cwd=self.dir, timeout=60)

    def assertReport(self, result, message):
        self.assertEqual(result.status, 1, result.stdout[-200:])
        m = REPORT.search(result.stdout)
        self.assertIsNotNone(m, result.stdout[-200:])
        self.assertEqual(m.group(1), message)

    def reference(self, lines):
        """The spool of a job that ran to its end."""
        self.write("LIST.TXT", listing(lines))
        spool = self.dir / "reference.prn"
        r = self.quadrix(spool)
        self.assertEqual(r.status, 0)
        return spool.read_bytes()


class SpoolFile(PrinterTest):
    def test_a_job_is_framed_by_the_setup_and_reset_sequences(self):
        # A sheet gets two form feeds: one after its upper row, and one after its lower row or
        # at once in its place. 240 lines fill four logical pages exactly: one sheet, not two.
        for lines, form_feeds, ending in [(1, 2, b"\f\f"), (240, 2, b"\r\n\f"),
                                          (241, 2 + 2, b"\f\f"), (500, 2 + 2 + 2, b"\f\f")]:
            with self.subTest(lines=lines):
                spool = self.reference(lines)
                self.assertEqual(spool[:15], SETUP)
                self.assertEqual(spool[-2:], RESET)
                self.assertEqual(spool[15:-2].count(b"\f"), form_feeds)
                self.assertTrue(spool[15:-2].endswith(ending))

    def test_an_empty_file_gets_only_setup_reset_and_the_bell(self):
        self.write("LIST.TXT", b"")
        spool = self.write("out.prn", b"old contents that must go")
        r = self.quadrix(spool)
        self.assertEqual(r.status, 0)
        self.assertEqual(spool.read_bytes(), SETUP + RESET)
        self.assertTrue(r.stdout.endswith(b"\a"), r.stdout[-40:])
        self.assertEqual(r.stdout.count(b"\a"), 1)
        self.assertRegex(r.stdout, rb"^QUADRIX Version 1\.2 - [^\r\n]+\r\nTesting for print file")

    def test_a_file_gone_at_the_key_stops_after_the_setup(self):
        source = self.write("LIST.TXT", listing(10))
        spool = self.dir / "out.prn"
        proc = subprocess.Popen([str(QUADRIX), "LIST.TXT"], cwd=self.dir, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env={**os.environ, "LPT1": str(spool)})
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        shown = b""
        deadline = time.monotonic() + 30
        while b"Press ESC to abort" not in shown and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 1)
            if ready:
                shown += os.read(proc.stdout.fileno(), 4096)
        self.assertIn(b"Press ESC to abort", shown)
        source.unlink()
        rest, _ = proc.communicate(b"x", timeout=30)
        self.assertReport(Result(proc.returncode, shown + rest, b""), b"File not found")
        self.assertEqual(spool.read_bytes(), SETUP)

    def test_no_key_to_go_on_sends_nothing(self):
        self.write("LIST.TXT", listing(10))
        for key in [b"\x1b", b""]:
            with self.subTest(key=key):
                spool = self.dir / "out.prn"
                r = self.quadrix(spool, key=key)
                self.assertEqual(r.status, 0)
                self.assertFalse(spool.exists())
                self.assertNotIn(b"\a", r.stdout)

    def test_a_character_device_takes_the_job(self):
        self.write("LIST.TXT", listing(70))
        r = self.quadrix("/dev/null")
        self.assertEqual((r.status, r.stdout.count(b"\a")), (0, 1))


class NoPrinter(PrinterTest):
    def assertUnavailableAfterTheKey(self, lpt1):
        self.write("LIST.TXT", listing(10))
        at_prompt = self.quadrix(lpt1, key=b"\x1b")
        self.assertEqual(at_prompt.status, 0)
        r = self.quadrix(lpt1)
        self.assertReport(r, b"Device unavailable")
        # Everything up to the prompt, then at once the report: not a byte was printed.
        self.assertEqual(r.stdout[:len(at_prompt.stdout)], at_prompt.stdout)
        self.assertIsNotNone(REPORT.fullmatch(r.stdout[len(at_prompt.stdout):]))

    def test_nothing_usable_is_device_unavailable(self):
        fifo = self.dir / "nobody.fifo"
        os.mkfifo(fifo)
        for lpt1 in [self.dir, self.dir / "missing" / "out.prn", fifo]:
            with self.subTest(lpt1=lpt1):
                self.assertUnavailableAfterTheKey(lpt1)

    def test_unset_without_a_printer_device(self):
        present = [d for d in ("/dev/usb/lp0", "/dev/lp0") if os.path.exists(d)]
        if present:
            self.skipTest("this machine has a printer device: " + present[0])
        self.assertUnavailableAfterTheKey(None)


class FailingPrinter(PrinterTest):
    LINES = 2000  # about 110 KB of printer bytes, more than a pipe or the small file system holds

    def start(self, lpt1):
        out = tempfile.TemporaryFile()
        self.addCleanup(out.close)
        proc = subprocess.Popen([str(QUADRIX), "LIST.TXT"], cwd=self.dir, stdin=subprocess.PIPE,
                                stdout=out, stderr=subprocess.DEVNULL,
                                env={**os.environ, "LPT1": str(lpt1)})
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        proc.stdin.write(b"x")
        proc.stdin.close()
        return proc, out

    def finish(self, proc, out, timeout):
        proc.wait(timeout=timeout)
        out.seek(0)
        return Result(proc.returncode, out.read(), b"")

    def fifo_reader(self):
        fifo = self.dir / "printer.fifo"
        os.mkfifo(fifo)
        fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        closed = []
        self.addCleanup(lambda: closed or os.close(fd))
        return fifo, fd, closed

    def wait_until_full(self, fd, proc):
        """Waits until the FIFO holds all it can, the writer stalled on it."""
        size = fcntl.fcntl(fd, F_GETPIPE_SZ)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and proc.poll() is None:
            held = array.array("i", [0])
            fcntl.ioctl(fd, termios.FIONREAD, held)
            # A form's bytes go in as far as they fill pages of the pipe's own; the last page
            # may keep some room.
            if held[0] > size - 2 * select.PIPE_BUF:
                wait_until_waiting(proc.pid)
                return
            select.select([], [], [], 0.01)
        self.fail("the printer's FIFO never filled")

    def read_some(self, fd, count, timeout=30):
        got = bytearray()
        deadline = time.monotonic() + timeout
        while len(got) < count and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 1)
            if ready:
                got += os.read(fd, count - len(got))
        return bytes(got)

    def test_a_fifo_whose_reader_goes_away_is_a_device_fault(self):
        expected = self.reference(self.LINES)
        fifo, fd, closed = self.fifo_reader()
        proc, out = self.start(fifo)
        got = self.read_some(fd, 5000)
        os.close(fd)
        closed.append(True)
        r = self.finish(proc, out, 30)
        self.assertReport(r, b"Device fault")
        self.assertEqual(got, expected[:5000])

    def test_a_break_while_printing_leaves_the_printer_unreset(self):
        expected = self.reference(self.LINES)
        fifo, fd, _ = self.fifo_reader()
        proc, out = self.start(fifo)
        got = bytearray(self.read_some(fd, 5000))
        proc.send_signal(signal.SIGINT)
        got += drain(fd, timeout=30)  # to the end of what was sent
        r = self.finish(proc, out, 30)
        self.assertEqual(r.status, 130)
        self.assertTrue(r.stdout.endswith(b"*Break*"), r.stdout[-40:])
        self.assertLess(len(got), len(expected))
        self.assertEqual(bytes(got), expected[:len(got)])

    def test_a_break_or_termination_does_not_wait_for_a_stalled_printer(self):
        expected = self.reference(self.LINES)
        for sig in [signal.SIGINT, signal.SIGTERM]:
            with self.subTest(signal=sig):
                fifo, fd, _ = self.fifo_reader()
                proc, out = self.start(fifo)
                self.wait_until_full(fd, proc)
                proc.send_signal(sig)
                r = self.finish(proc, out, 10)
                self.assertEqual(r.status, 130)
                self.assertTrue(r.stdout.endswith(b"*Break*"), r.stdout[-40:])
                held = drain(fd, timeout=10)
                self.assertLess(len(held), len(expected))
                self.assertEqual(held, expected[:len(held)])
                fifo.unlink()

    def test_a_full_device_is_disk_full(self):
        self.write("LIST.TXT", listing(10))
        self.assertReport(self.quadrix("/dev/full"), b"Disk full")

    def assertStoppedWhereTheSpoolFilled(self, r, kept, expected, good_stdout):
        """One report, no bell, nothing on the console past the printer line that did not fit,
        and the spool an exact prefix of a good run's."""
        self.assertReport(r, b"Disk full")
        self.assertEqual(r.stdout.count(b" in line No line number in module "), 1)
        self.assertRegex(r.stderr, rb"\ADisk full in line No line number in module QUADRIX  "
                                   rb"at address [0-9A-F]{4}:[0-9A-F]{4}\n\Z")
        self.assertNotIn(b"\a", r.stdout)
        self.assertGreater(len(kept), len(SETUP))
        self.assertLess(len(kept), len(expected))
        self.assertEqual(kept, expected[:len(kept)])
        shown = REPORT.sub(b"", r.stdout)
        self.assertEqual(shown, good_stdout[:len(shown)])
        # The row and the line the first byte that did not fit belongs to are the last ones
        # the console announced.
        upto = expected[:len(kept) + 1]
        rows = re.findall(rb"Printing pages +(\d+) +thru", upto)
        self.assertEqual(re.findall(rb"Printing pages +(\d+) +thru", shown)[-1], rows[-1])
        row = upto[upto.rfind(b"Printing pages"):]
        line = row.count(b"\r\n") - 1  # the heading and the empty line come first
        self.assertEqual(int(re.findall(rb"Line +(\d+)", shown)[-1]), line)

    def good_run(self, lines):
        self.write("LIST.TXT", listing(lines))
        spool = self.dir / "reference.prn"
        r = self.quadrix(spool)
        self.assertEqual(r.status, 0)
        return spool.read_bytes(), r.stdout

    def test_a_file_size_limit_stops_the_job_where_the_spool_stopped(self):
        # ulimit -f: the write past the limit fails with EFBIG, which is a full disk.
        expected, good_stdout = self.good_run(12000)

        def limit_to(size):
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)  # the program itself must ignore it
            resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

        for limit in [64 * 1024, 300 * 1024 + 17]:
            with self.subTest(limit=limit):
                spool = self.dir / "out.prn"
                done = subprocess.run(
                    [str(QUADRIX), "LIST.TXT"], cwd=self.dir, input=b"x", capture_output=True,
                    env={**os.environ, "LPT1": str(spool)}, timeout=60,
                    preexec_fn=lambda: limit_to(limit))
                r = Result(done.returncode, done.stdout, done.stderr)
                kept = spool.read_bytes()
                self.assertEqual(len(kept), limit)
                self.assertStoppedWhereTheSpoolFilled(r, kept, expected, good_stdout)

    def test_a_full_file_system_stops_the_job_where_the_spool_stopped(self):
        expected, good_stdout = self.good_run(12000)
        mount = self.dir / "small"
        mount.mkdir()
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(mount)],
                              capture_output=True)
        if done.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: " + done.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", str(mount)], capture_output=True)
        spool = mount / "out.prn"
        r = self.quadrix(spool)
        kept = spool.read_bytes()
        self.assertEqual(len(kept), 64 * 1024)
        self.assertStoppedWhereTheSpoolFilled(r, kept, expected, good_stdout)

    def test_a_failing_spool_is_reported_once(self):
        self.write("LIST.TXT", listing(10))
        # /proc/version takes no write (EIO as root; not opened otherwise).
        r = self.quadrix("/proc/version")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stdout.count(b" in line No line number in module "), 1, r.stdout[-300:])
        # A concurrent run may hold the file's lock: then it is unavailable, with its hint.
        reports = [line for line in r.stderr.splitlines() if not line.startswith(b"quadrix: ")]
        self.assertEqual(len(reports), 1, r.stderr)
        self.assertIn(REPORT.search(r.stdout).group(1), [b"Device I/O error",
                                                         b"Device unavailable"])


class SpoolGuards(PrinterTest):
    def test_a_spool_that_is_the_input_is_left_alone(self):
        text = listing(30)
        self.write("self.txt", text)
        os.symlink("self.txt", self.dir / "link.prn")
        for lpt1 in [self.dir / "self.txt", self.dir / "link.prn", self.dir / "." / "SELF.TXT"]:
            with self.subTest(lpt1=lpt1):
                if not Path(lpt1).exists():
                    continue  # a file system that minds the case
                r = self.quadrix(lpt1, name="self.txt")
                self.assertReport(r, b"Device unavailable")
                self.assertEqual((self.dir / "self.txt").read_bytes(), text)

    def test_a_spool_held_by_another_job_is_unavailable(self):
        self.write("LIST.TXT", listing(10))
        spool = self.write("out.prn", b"the other job's bytes")
        with open(spool, "r+b") as other:
            fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
            r = self.quadrix(spool)
        self.assertReport(r, b"Device unavailable")
        self.assertEqual(spool.read_bytes(), b"the other job's bytes")

    def test_a_second_job_while_the_first_prints_changes_nothing(self):
        # The first job is held in its printing pass by a standard output that nobody reads:
        # its status lines there pass what the console may hold and a pipe takes.
        lines = 240 * 800
        expected = self.reference(lines)
        spool = self.dir / "spool.prn"
        first = subprocess.Popen([str(QUADRIX), "-y", "LIST.TXT"], cwd=self.dir,
                                 env={"LPT1": str(spool), "PATH": "/usr/bin:/bin"},
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: first.poll() is None and first.kill())
        shown = b""
        while b"Press ESC to abort" not in shown:
            chunk = first.stdout.read1(65536)
            self.assertTrue(chunk, shown[-200:])
            shown += chunk
        wait_until_waiting(first.pid)
        self.assertTrue(spool.exists())  # printing: the spool is held
        self.write("OTHER.TXT", crlf_lines(["the second job's line"]))
        second = run(QUADRIX, ["-y", "other.txt"], cwd=self.dir, env={"LPT1": str(spool)})
        self.assertReport(second, b"Device unavailable")
        shown += first.stdout.read()
        self.assertEqual(first.wait(timeout=60), 0)
        self.assertEqual(spool.read_bytes(), expected)


LPTVIEW = BIN_DIR / "lptview" / "lptview"
# A stand-in for CUPS's lp: it keeps its arguments and the job it was given.
STAND_IN_LP = """#!/bin/sh
printf '%s\\n' "$@" > "$LP_RECORD.args"
cat > "$LP_RECORD.job"
"""


class PrinterCommand(PrinterTest):
    LINES = FailingPrinter.LINES
    start = FailingPrinter.start
    finish = FailingPrinter.finish

    def run_with(self, command, lines, **env):
        self.write("LIST.TXT", listing(lines))
        r = run(QUADRIX, ["LIST.TXT"], stdin=b"x", env={"LPT1": command, **env}, cwd=self.dir,
                timeout=60)
        return r

    def test_the_command_takes_exactly_the_spools_bytes(self):
        expected = self.reference(self.LINES)
        spool_run = self.quadrix(self.dir / "reference.prn")
        r = self.run_with("|cat > copy.prn", self.LINES)
        self.assertEqual(r.status, 0)
        self.assertEqual((self.dir / "copy.prn").read_bytes(), expected)
        self.assertEqual(r.stdout, spool_run.stdout)

    def test_esc_at_the_prompt_starts_no_command(self):
        self.write("LIST.TXT", listing(10))
        r = run(QUADRIX, ["LIST.TXT"], stdin=b"\x1b", env={"LPT1": "|touch started"},
                cwd=self.dir)
        self.assertEqual(r.status, 0)
        self.assertFalse((self.dir / "started").exists())

    def test_a_command_that_fails_or_is_missing(self):
        cases = [
            # It stops reading part-way: the job stops there, without a hang.
            ("|head -c 100 > got.prn; exit 3", self.LINES, b"Device fault"),
            # It reads the whole job and then fails.
            ("|cat > got.prn; exit 3", 10, b"Device fault"),
            ("|kill -TERM $$", 10, b"Device fault"),
            ("|no-such-printer-command-i21", 10, b"Device unavailable"),
            ("|exit 127", self.LINES, b"Device unavailable"),
            ("|  ", 10, b"Device unavailable"),
        ]
        for command, lines, message in cases:
            with self.subTest(command=command):
                expected = self.reference(lines)
                (self.dir / "got.prn").unlink(missing_ok=True)
                r = self.run_with(command, lines)
                self.assertReport(r, message)
                if "got.prn" in command:
                    got = (self.dir / "got.prn").read_bytes()
                    self.assertEqual(got, expected[:len(got)])
                    self.assertEqual(len(got), min(100, len(expected))
                                     if "head" in command else len(expected))

    good_run = FailingPrinter.good_run

    def test_a_command_that_stops_reading_stops_the_console_with_it(self):
        # It takes 100 bytes of a job of 5 MB and fails: one report, no bell, and the console
        # announces no row past what the command's pipe and the writer's hands could hold.
        expected, good_stdout = self.good_run(100000)
        r = self.run_with("|head -c 100 > got.prn; exit 3", 100000)
        self.assertReport(r, b"Device fault")
        self.assertEqual(r.stdout.count(b" in line No line number in module "), 1)
        self.assertNotIn(b"\a", r.stdout)
        shown = REPORT.sub(b"", r.stdout)
        self.assertEqual(shown, good_stdout[:len(shown)])
        reachable = expected[:2 << 20]
        self.assertGreater(len(expected), 2 * len(reachable))
        rows = re.findall(rb"Printing pages +(\d+) +thru", shown)
        self.assertLessEqual(int(rows[-1]),
                             int(re.findall(rb"Printing pages +(\d+) +thru", reachable)[-1]))

    def test_nothing_of_the_commands_group_outlives_the_job(self):
        # The shell leaves a child behind: it never saw the printer bytes, it holds them
        # unread, or it ignores SIGTERM. A long job fills the pipe first.
        holds = "exec 3<&0; sleep 300 <&3 & exec 3<&-; "
        cases = [
            ("sleep 300 & head -c 10 > /dev/null; exit 1", 10, b"Device fault"),
            ("sleep 300 & head -c 10 > /dev/null; exit 1", self.LINES, b"Device fault"),
            (holds + "head -c 10 > /dev/null; exit 1", 10, b"Device fault"),
            (holds + "head -c 10 > /dev/null; exit 1", self.LINES, b"Device fault"),
            ("trap '' TERM; sleep 300 & head -c 10 > /dev/null; exit 1", 10, b"Device fault"),
            ("sleep 300 & cat > /dev/null", 10, None),
        ]
        for command, lines, message in cases:
            with self.subTest(command=command, lines=lines):
                (self.dir / "group").unlink(missing_ok=True)
                r = self.run_with("|echo $$ > group; " + command, lines)
                if message is None:
                    self.assertEqual(r.status, 0, r.stdout[-200:])
                else:
                    self.assertReport(r, message)
                group = int((self.dir / "group").read_text())
                self.addCleanup(kill_group, group)
                self.assertEqual(group_members(group), [])

    def test_a_break_stops_the_command_and_waits_for_it(self):
        # The command never reads: the job stalls on the full pipe until the break.
        self.write("LIST.TXT", listing(self.LINES))
        proc, out = self.start("|echo $$ > command.pid; exec sleep 300")
        pid_file = self.dir / "command.pid"
        deadline = time.monotonic() + 30
        while not (pid_file.exists() and pid_file.read_text().strip()):
            self.assertLess(time.monotonic(), deadline, "the command did not start")
            self.assertIsNone(proc.poll())
            select.select([], [], [], 0.01)
        pid = int(pid_file.read_text())
        proc.send_signal(signal.SIGINT)
        r = self.finish(proc, out, 30)
        self.assertEqual(r.status, 130)
        self.assertTrue(r.stdout.endswith(b"*Break*"), r.stdout[-40:])
        # Waited for: neither running nor left as a zombie.
        self.assertFalse(Path(f"/proc/{pid}").exists(), "the command is still there")

    @unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
    def test_print_through_lp_raw_and_through_the_preview(self):
        bin_dir = self.dir / "bin"
        bin_dir.mkdir()
        (bin_dir / "lp").write_text(STAND_IN_LP)
        (bin_dir / "lp").chmod(0o755)
        os.symlink(LPTVIEW, bin_dir / "lptview")
        path = f"{bin_dir}:{os.environ['PATH']}"
        expected = self.reference(300)
        record = self.dir / "lp"

        r = self.run_with("|lp -o raw -d epson", 300, PATH=path, LP_RECORD=str(record))
        self.assertEqual(r.status, 0, r.stdout[-200:])
        self.assertEqual(Path(f"{record}.args").read_text().split(), ["-o", "raw", "-d", "epson"])
        self.assertEqual(Path(f"{record}.job").read_bytes(), expected)

        r = self.run_with("|lptview --paper a4 - - | lp", 300, PATH=path, LP_RECORD=str(record))
        self.assertEqual(r.status, 0, r.stdout[-200:])
        self.assertEqual(Path(f"{record}.args").read_text().split(), [])
        preview = run(LPTVIEW, ["--paper", "a4", "-", "-"], stdin=expected)
        self.assertEqual(preview.status, 0)
        self.assertTrue(preview.stdout.startswith(b"%PDF"))
        self.assertEqual(Path(f"{record}.job").read_bytes(), preview.stdout)


CUPS_PDF_PPD = Path("/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd")
CUPS_FILES = """ServerRoot {root}/etc
RequestRoot {root}/spool
CacheDir {root}/cache
StateDir {root}/state
TempDir {root}/tmp
ErrorLog {root}/log/error_log
AccessLog {root}/log/access_log
PageLog {root}/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
User lp
Group lp
SystemGroup lpadmin
"""
CUPSD_CONF = """Listen {root}/cups.sock
LogLevel warn
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
"""


def ink_rows(pdf, dpi=50):
    """For each page, the first and last pixel rows holding ink."""
    done = subprocess.run(["pdftoppm", "-r", str(dpi), "-gray", str(pdf)], capture_output=True,
                          check=True)
    data, pages = done.stdout, []
    while data:
        # Portable grey maps, one after another: P5, width, height, 255, then the pixels.
        fields = data.split(maxsplit=4)
        width, height = int(fields[1]), int(fields[2])
        pixels = fields[4][:width * height]
        data = fields[4][width * height:]
        inked = [y for y in range(height) if min(pixels[y * width:(y + 1) * width]) < 200]
        pages.append((inked[0], inked[-1]) if inked else None)
    return pages


@unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
class CupsPdfPrinter(PrinterTest):
    """The whole way to paper: QUADRIX through lptview and lp to a CUPS queue of its own, whose
    printer is cups-pdf."""

    @classmethod
    def setUpClass(cls):
        missing = [p for p in ("cupsd", "lpadmin", "lp", "lpstat", "pdftoppm")
                   if shutil.which(p) is None]
        if missing:
            raise unittest.SkipTest(f"CUPS is not installed ({', '.join(missing)} missing)")
        if not Path("/usr/lib/cups/backend/cups-pdf").exists() or not CUPS_PDF_PPD.exists():
            raise unittest.SkipTest("cups-pdf (printer-driver-cups-pdf) is not installed")
        if os.geteuid() != 0:
            raise unittest.SkipTest("a CUPS daemon of the test's own needs root to run cups-pdf")
        # Its filters run as lp: the folders they use must be open to it.
        cls.root = Path(tempfile.mkdtemp(prefix="qp-cups-"))
        cls.root.chmod(0o755)
        for sub in ("etc", "spool", "cache", "state", "tmp", "log"):
            (cls.root / sub).mkdir()
        (cls.root / "tmp").chmod(0o1777)
        (cls.root / "etc" / "cups-files.conf").write_text(CUPS_FILES.format(root=cls.root))
        (cls.root / "etc" / "cupsd.conf").write_text(CUPSD_CONF.format(root=cls.root))
        cls.daemon = subprocess.Popen(
            ["cupsd", "-f", "-c", str(cls.root / "etc" / "cupsd.conf"), "-s",
             str(cls.root / "etc" / "cups-files.conf")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.env = {"CUPS_SERVER": str(cls.root / "cups.sock")}
        deadline = time.monotonic() + 30
        while True:
            up = subprocess.run(["lpstat", "-r"], env={**os.environ, **cls.env},
                                capture_output=True, text=True)
            if "is running" in up.stdout and "not" not in up.stdout:
                break
            if cls.daemon.poll() is not None or time.monotonic() > deadline:
                cls.tearDownClass()
                raise unittest.SkipTest("cupsd cannot be started here: "
                                        + (cls.root / "log" / "error_log").read_text()[-300:]
                                        if (cls.root / "log" / "error_log").exists()
                                        else "cupsd cannot be started here")
            select.select([], [], [], 0.05)
        added = subprocess.run(["lpadmin", "-p", "quadrixpdf", "-v", "cups-pdf:/", "-P",
                                str(CUPS_PDF_PPD), "-E"], env={**os.environ, **cls.env},
                               capture_output=True, text=True)
        if added.returncode != 0:
            cls.tearDownClass()
            raise unittest.SkipTest("the cups-pdf queue cannot be made: " + added.stderr)

    @classmethod
    def tearDownClass(cls):
        if cls.daemon.poll() is None:
            cls.daemon.terminate()
            cls.daemon.wait(30)
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.dir.chmod(0o755)

    def test_a_job_reaches_the_cups_pdf_printer(self):
        expected = self.reference(600)
        title = f"quadrixjob{os.getpid()}"
        # cups-pdf writes into the PDF folder of the job's user, named after the job's title
        # (which it may add to).
        folder = Path.home() / "PDF"
        self.addCleanup(lambda: [p.unlink() for p in folder.glob(f"{title}*.pdf")])
        r = run(QUADRIX, ["LIST.TXT"], stdin=b"x", cwd=self.dir, timeout=60,
                env={**self.env, "PATH": f"{LPTVIEW.parent}:{os.environ['PATH']}",
                     "LPT1": f"|lptview --paper a4 - - | lp -d quadrixpdf -t {title}"})
        self.assertEqual(r.status, 0, r.stdout[-300:])
        deadline = time.monotonic() + 120
        while True:
            queued = subprocess.run(["lpstat", "-o", "quadrixpdf"], capture_output=True,
                                    env={**os.environ, **self.env}, text=True).stdout
            found = list(folder.glob(f"{title}*.pdf"))
            if found and not queued.strip():
                out = found[0]
                break
            self.assertLess(time.monotonic(), deadline, "the job never came out of cups-pdf")
            select.select([], [], [], 0.1)
        info = subprocess.run(["pdfinfo", str(out)], capture_output=True, text=True).stdout
        self.assertRegex(info, r"Pages:\s+3\n")
        self.assertRegex(info, r"Page size:\s+595(\.\d+)? x 842")
        # The printed pages carry the preview's ink where the preview has it.
        preview = self.write("preview.pdf", run(LPTVIEW, ["--paper", "a4", "-", "-"],
                                                stdin=expected).stdout)
        for printed, drawn in zip(ink_rows(out), ink_rows(preview)):
            self.assertIsNotNone(printed)
            self.assertAlmostEqual(printed[0], drawn[0], delta=1)
            self.assertAlmostEqual(printed[1], drawn[1], delta=1)


if __name__ == "__main__":
    unittest.main()
