"""A run under an interactive shell's job control (bash in tmux): suspended and continued in the
background, brought back with fg, started in the background, and its prompt with the output
redirected."""

import os
import subprocess
import threading
import time
import unittest
from pathlib import Path

import tmux
from harness import (QUADRIX, TempDirTest, bytes_waiting, crlf_lines, drain,
                     main_thread_waiting, run, wait_until)
from test_terminal_sharing import PtyRun


NOTE = "quadrix: waiting for a key: any key prints, ESC stops"


def told(rows):
    """Whether the screen shows NOTE, also where it wraps onto the next row."""
    return NOTE.replace(" ", "") in "".join(rows).replace(" ", "")


def waiting_for_its_key(pid):
    """Whether the job runs in the foreground with its terminal raw: the shell reads no more,
    and the job's wait for a key took the terminal."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    state, pgrp, foreground = fields[0], fields[2], fields[5]
    tty = os.readlink(f"/proc/{pid}/fd/0")
    modes = subprocess.run(["stty", "-a", "-F", tty], capture_output=True, text=True).stdout
    return state != "T" and pgrp == foreground and "-icanon" in modes.split()


def prompt_shown(rows):
    return any(r.startswith(("Press ESC to abort", "Press CTL-BREAK")) for r in rows)


class Shell:
    """bash at a prompt of "$ " in a tmux pane, the programs on its PATH."""

    def __init__(self, test):
        path = f"{QUADRIX.parent}:{os.environ['PATH']}"
        self.session = tmux.Session(["bash", "--norc", "--noprofile", "-i"], cwd=test.dir,
                                    env={"PS1": "$ ", "PATH": path, "HISTFILE": "/dev/null"})
        test.addCleanup(self.session.close)
        self.pid = self.session.pid()
        self.session.wait_for(lambda rows: "$" in rows, what="the shell's prompt")
        self.asked = 0

    def type(self, line, *then):
        self.session.keys(line, literal=True)
        self.session.keys("Enter", *then)

    def children(self):
        return Path(f"/proc/{self.pid}/task/{self.pid}/children").read_text().split()

    def job(self):
        """The process id of the shell's one job."""
        return int(wait_until(self.children, "the job")[0])

    def answer(self, command):
        """Runs command; the screen once its output is complete, and the rows since the one
        before (a background job's lines may come among them)."""
        self.asked += 1
        self.type(f"{command}; echo answer-$((1000 + {self.asked}))")
        rows = self.session.wait_for_text(f"answer-{1000 + self.asked}")
        end = rows.index(f"answer-{1000 + self.asked}")
        before = f"answer-{1000 + self.asked - 1}"
        start = rows.index(before) + 1 if before in rows[:end] else 0
        return rows, rows[start:end]

    def wait_job(self, state, timeout=30):
        """Asks jobs -l until the shell sees its job in state; the screen then."""
        end = time.monotonic() + timeout
        while True:
            rows, output = self.answer("jobs -l")
            if any(state in r for r in output):
                return rows
            if time.monotonic() > end:
                raise AssertionError(f"the job is not {state}:\n" + "\n".join(rows))

    def status(self):
        """The exit status of the job, once it has ended: keys typed before are the job's."""
        wait_until(lambda: not self.children(), "the job to end")
        output = self.answer("echo status=$?")[1]
        return int(next(r for r in output if r.startswith("status="))[7:])


@unittest.skipUnless(tmux.available(), "needs tmux")
class JobControl(TempDirTest):
    def listing(self, lines):
        self.write("LIST.TXT", crlf_lines(f"listing line {i}" for i in range(lines)))
        ref = self.dir / "reference"
        self.assertEqual(run(QUADRIX, ["list.txt"], stdin=b"x", env={"LPT1": str(ref)},
                             cwd=self.dir).status, 0)
        return ref.read_bytes()

    def printer_fifo(self):
        """A FIFO for the printer, open for reading and never read until drained: a job that
        sends more than it holds waits there."""
        fifo = self.dir / "printer"
        os.mkfifo(fifo)
        fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, fd)
        return fifo, fd

    def suspend_bg_and_fg(self, sh):
        """Ctrl+Z, bg: the job stops again at once and the shell's lines stay; fg draws the
        job's screen whole again, every row from its first as it was before the Ctrl+Z."""
        looks = []
        def settled():  # the same screen for a few frames
            looks.append(sh.session.screen())
            return len(looks) > 5 and all(look == looks[-1] for look in looks[-6:])
        wait_until(settled, "the screen to settle")
        before = looks[-1]
        first = next(i for i, r in enumerate(before) if r.startswith("QUADRIX Version"))
        sh.session.keys("C-z")
        sh.session.wait_for_text("Stopped")
        sh.type("bg")
        # Taking the terminal's modes stops it; at the prompt the wait for a key may come first.
        rows = sh.wait_job("Stopped (tty")
        bg = rows.index("$ bg")
        self.assertTrue(rows[bg - 1].startswith("[1]+  Stopped"), rows)
        self.assertTrue(rows[bg + 1].startswith("[1]+ LPT1="), rows)
        sh.type("fg")
        sh.session.wait_for(lambda rows: rows[first:] == before[first:],
                            what="the job's screen drawn whole")

    def test_at_the_prompt(self):
        expected = self.listing(70)
        sh = Shell(self)
        sh.type("LPT1=spool quadrix list.txt")
        sh.session.wait_for(prompt_shown, what="the prompt")
        self.suspend_bg_and_fg(sh)
        sh.session.keys("x")
        sh.session.wait_for_text("Printing pages  1  thru  2")
        self.assertEqual(sh.status(), 0)
        self.assertEqual((self.dir / "spool").read_bytes(), expected)

    def test_during_the_pre_scan(self):
        # The printer echo, on from the start, sends the pre-scan's lines to a printer that
        # takes none, and the pre-scan waits there.
        self.listing(5000)
        reference = self.dir / "reference"
        r = PtyRun(self, [QUADRIX, "list.txt"], env={"LPT1": str(reference)})
        r.wait_for(b"\x1b[6n")
        r.send(b"\x10\x1b[1;1R")
        r.wait_for(b"Press ESC to abort")
        r.send(b"x")
        self.assertEqual(r.status(), 0)
        fifo, fd = self.printer_fifo()
        sh = Shell(self)
        sh.type(f"LPT1={fifo} quadrix list.txt", "C-p")  # typed ahead: on from the start
        pid = sh.job()
        wait_until(lambda: bytes_waiting(fd) > 60000 and main_thread_waiting(pid),
                   "the printer to be full")
        self.assertFalse(prompt_shown(sh.session.screen()))
        self.suspend_bg_and_fg(sh)
        printed = []
        reader = threading.Thread(target=lambda: printed.append(drain(fd, timeout=60)))
        reader.start()
        sh.session.wait_for(prompt_shown, what="the prompt")
        sh.session.keys("x")
        reader.join()
        self.assertEqual(printed, [reference.read_bytes()])
        self.assertEqual(sh.status(), 0)

    def test_while_printing(self):
        expected = self.listing(6000)
        fifo, fd = self.printer_fifo()
        sh = Shell(self)
        sh.type(f"LPT1={fifo} quadrix list.txt")
        sh.session.wait_for(prompt_shown, what="the prompt")
        sh.session.keys("x")
        pid = sh.job()
        wait_until(lambda: bytes_waiting(fd) > 60000 and main_thread_waiting(pid),
                   "the printer to be full")
        self.suspend_bg_and_fg(sh)
        self.assertEqual(drain(fd, timeout=60), expected)
        self.assertEqual(sh.status(), 0)


    def test_started_in_the_background_it_stops_at_its_prompt_until_fg(self):
        expected = self.listing(70)
        redirected = run(QUADRIX, ["list.txt"], stdin=b"x", env={"LPT1": "/dev/null"},
                         cwd=self.dir).stdout
        sh = Shell(self)
        sh.type("LPT1=spool quadrix list.txt > log &")
        rows = sh.wait_job("Stopped (tty input)")
        self.assertFalse(told(rows), rows)  # nothing over the shell's lines from the background
        sh.type("fg")
        pid = sh.job()
        wait_until(lambda: waiting_for_its_key(pid), "the prompt's wait")
        rows = sh.session.wait_for(told, what="the line on standard error after fg")
        self.assertTrue(told(rows[max(i for i, r in enumerate(rows) if r.startswith("$ fg")):]),
                        rows)
        sh.session.keys("x")
        self.assertEqual(sh.status(), 0)
        self.assertEqual((self.dir / "spool").read_bytes(), expected)
        self.assertEqual((self.dir / "log").read_bytes(), redirected)

    def test_the_prompt_with_the_output_redirected_is_told_on_a_terminal_standard_error(self):
        self.listing(70)
        for redirections, expected in [("> log", True), ("> log 2> err", False)]:
            with self.subTest(redirections):
                sh = Shell(self)
                sh.type(f"LPT1=spool quadrix list.txt {redirections}")
                pid = sh.job()
                wait_until(lambda: waiting_for_its_key(pid), "the prompt's wait")
                if expected:
                    sh.session.wait_for(told, what="the line on standard error")
                sh.session.keys("x")
                self.assertEqual(sh.status(), 0)
                self.assertEqual(told(sh.session.screen()), expected)
                if not expected:
                    self.assertEqual((self.dir / "err").read_bytes(), b"")

if __name__ == "__main__":
    unittest.main()
