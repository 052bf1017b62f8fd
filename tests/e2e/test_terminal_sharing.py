"""The terminal shared as Linux programs share it: with a pager reading the keys, with the
shell's job control, across a resize of the window, and from the first moment of a run."""

import fcntl
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import termios
import threading
import time
import unittest

import tmux
from harness import (FRAME_PROBE, PAGORA, QUADRIX, TempDirTest, crlf_lines, press_until_ended,
                     process_state, run, stty, wait_until)


@unittest.skipUnless(tmux.available(), "needs tmux")
class SharingTest(TempDirTest):
    def start(self, *args, **kwargs):
        session = tmux.Session([str(a) for a in args], cwd=self.dir, **kwargs)
        self.addCleanup(session.close)
        return session

    def assertModesKept(self, session):
        before, after = session.modes()
        self.assertEqual(before, after)

    def tty_of(self, session):
        return os.readlink(f"/proc/{session.pid()}/fd/2")

    def resize(self, s, width, height):
        subprocess.run(s._tmux("resize-window", "-t", "t", "-x", str(width), "-y", str(height)),
                       check=True)
        # tmux may hold the new size back from the pane's terminal for a while.
        tty = self.tty_of(s)
        wait_until(lambda: subprocess.run(["stty", "size", "-F", tty], capture_output=True,
                                          text=True).stdout.split() == [str(height), str(width)],
                   "the new size")


class WithAPager(SharingTest):
    def test_keys_reach_less_and_q_gives_the_shell_back_at_once(self):
        # Far more than a pipe holds: PAGORA is still running, its output waiting for less,
        # while the keys are pressed.
        self.write("LIST.TXT", crlf_lines(f"row {i:05d}" for i in range(1, 20001)))
        shown = [line for line in run(PAGORA, ["list.txt"], cwd=self.dir).stdout.decode()
                 .split("\r\n")]
        s = self.start(PAGORA, "list.txt", pipe_to=["less"], job_control=True,
                       env={"LESS": "", "LESSHISTFILE": "-"})
        s.wait_for(lambda rows: rows[0] == shown[0], what="less's first page")
        # Every Space moves less one page on (24 rows on a 25-row window): none is taken away.
        for page in range(1, 9):
            s.keys("Space")
            s.wait_for(lambda rows: rows[0] == shown[24 * page].rstrip(), what=f"page {page}")
        # less is gone: PAGORA ends quietly on the closed pipe, and the shell is back.
        s.keys("q")
        self.assertEqual(s.status(timeout=5), 141)
        self.assertModesKept(s)


class Resizing(SharingTest):
    def test_every_row_kept_across_a_shrink_and_a_grow(self):
        batches = [[f"batch {b} line {i}" for i in range(30)] for b in range(5)]
        lines = [line for batch in batches for line in batch]
        self.write("ALL.TXT", crlf_lines(lines))
        expected = [line.rstrip() for line in
                    run(PAGORA, ["all.txt"], cwd=self.dir).stdout.decode().split("\r\n")[:-1]]
        fifo = self.dir / "FEED"
        os.mkfifo(fifo)
        s = self.start(PAGORA, "feed")
        sizes = [(80, 12), (80, 30), (60, 20), (80, 25)]
        with open(fifo, "wb") as feed:
            for i, batch in enumerate(batches):
                feed.write(crlf_lines(batch))
                feed.flush()
                s.wait_for_text(batch[-1])
                if i < len(sizes):
                    self.resize(s, *sizes[i])
        self.assertEqual(s.status(), 0)
        history = s.screen(history=True)
        start = history.index("EARLIER-LINE") + 1
        self.assertEqual(history[start:start + len(expected)], expected)
        self.assertEqual([r for r in history[start + len(expected):] if r], [])
        self.assertModesKept(s)

    def test_a_shrink_at_the_prompt_keeps_every_printing_row(self):
        self.write("LONG.TXT", crlf_lines(f"line {i}" for i in range(1, 14401)))
        env = {"LPT1": str(self.dir / "spool")}
        redirected = run(QUADRIX, ["long.txt"], stdin=b"x", env=env, cwd=self.dir)
        expected = [r.rstrip() for r in redirected.stdout.decode().split("\r\n")
                    if r.startswith("Printing pages")]
        self.assertEqual(len(expected), 120)
        s = self.start(QUADRIX, "long.txt", env=env)
        s.wait_for_text("Press ESC to abort")
        self.resize(s, 80, 12)
        s.keys("x")
        self.assertEqual(s.status(timeout=60), 0)
        history = s.screen(history=True)
        self.assertEqual([r for r in history if r.startswith("Printing pages")], expected)
        self.assertModesKept(s)

    def test_a_break_after_a_shrink_is_shown_and_kept(self):
        fifo = self.dir / "FEED"
        os.mkfifo(fifo)
        s = self.start(PAGORA, "feed")
        lines = [f"line {i}" for i in range(40)]
        with open(fifo, "wb") as feed:
            feed.write(crlf_lines(lines))
            feed.flush()
            s.wait_for_text(lines[-1])
            self.resize(s, 80, 10)
            s.keys("C-c")
            rows = s.wait_for_text("Hit any key to return to system")
            press_until_ended(s, "x")
        self.assertEqual(s.status(), 130)
        self.assertIn("*Break*", rows)
        history = [r for r in s.screen(history=True) if r]
        end = history.index("*Break*")
        self.assertEqual(history[end - len(lines):end], lines)
        self.assertModesKept(s)


class JobControl(SharingTest):
    def test_a_background_run_stops_under_tostop(self):
        s = self.start(FRAME_PROBE, "text:go", "endline", "busy", background=True,
                       setup="stty tostop")
        pid = s.pid()
        wait_until(lambda: process_state(pid) == "T", "the job to stop")
        self.assertNotIn("go", s.screen())
        # Let it write after all: then it goes on, and ends as usual.
        subprocess.run(["stty", "-tostop", "-F", self.tty_of(s)], check=True)
        os.kill(pid, signal.SIGCONT)
        s.wait_for_text("go")
        os.kill(pid, signal.SIGTERM)
        # The shell stopped waiting at the stop: nobody reaps it.
        wait_until(lambda: process_state(pid) == "Z", "the end")

    def test_ctrl_z_at_the_prompt_suspends_and_fg_takes_the_terminal_again(self):
        self.write("SHORT.TXT", crlf_lines([f"line {i}" for i in range(70)]))
        spool = self.dir / "spool"
        s = self.start(QUADRIX, "short.txt", env={"LPT1": str(spool)}, job_control=True)
        s.wait_for_text("Press ESC to abort")
        tty = self.tty_of(s)
        before = (s.dir / "before").read_text().strip()
        s.keys("C-z")
        s.wait_stopped()
        self.assertEqual(stty(tty), before)  # the shell's modes while stopped
        self.assertFalse(spool.exists())  # no key: printing did not start
        s.foreground()
        wait_until(lambda: stty(tty) != before, "raw mode again")
        s.wait_for_text("Press ESC to abort")
        s.keys("Escape")
        self.assertEqual(s.status(), 0)
        self.assertFalse(spool.exists())
        self.assertModesKept(s)

    def test_after_fg_new_lines_follow_the_redrawn_screen(self):
        fifo = self.dir / "FEED"
        os.mkfifo(fifo)
        s = self.start(PAGORA, "feed", job_control=True)
        lines = [f"line {i}" for i in range(20)]
        with open(fifo, "wb") as feed:
            feed.write(crlf_lines(lines[:10]))
            feed.flush()
            s.wait_for_text(lines[9])
            s.keys("C-z")
            s.wait_stopped()
            s.foreground()
            wait_until(lambda: stty(self.tty_of(s)) != (s.dir / "before").read_text().strip(),
                       "raw mode again")
            feed.write(crlf_lines(lines[10:]))
            feed.flush()
            rows = s.wait_for_text(lines[19])
            self.assertEqual(rows[:21], ["EARLIER-LINE"] + lines)
        self.assertEqual(s.status(), 0)
        self.assertModesKept(s)

    def test_a_resize_while_stopped_is_followed_after_fg(self):
        batches = [[f"before {i}" for i in range(30)], [f"after {i}" for i in range(30)]]
        self.write("ALL.TXT", crlf_lines(batches[0] + batches[1]))
        expected = [line.rstrip() for line in
                    run(PAGORA, ["all.txt"], cwd=self.dir).stdout.decode().split("\r\n")[:-1]]
        fifo = self.dir / "FEED"
        os.mkfifo(fifo)
        s = self.start(PAGORA, "feed", job_control=True)
        tty = self.tty_of(s)
        before = (s.dir / "before").read_text().strip()
        with open(fifo, "wb") as feed:
            feed.write(crlf_lines(batches[0]))
            feed.flush()
            s.wait_for_text(batches[0][-1])
            s.keys("C-z")
            s.wait_stopped()
            self.resize(s, 80, 12)  # its signal goes to the shell, which has the terminal
            s.foreground()
            wait_until(lambda: stty(tty) != before, "raw mode again")
            feed.write(crlf_lines(batches[1]))
            feed.flush()
            s.wait_for_text(batches[1][-1])
        self.assertEqual(s.status(), 0)
        history = s.screen(history=True)
        start = history.index("EARLIER-LINE") + 1
        self.assertEqual(history[start:start + len(expected)], expected)
        self.assertModesKept(s)


class PtyRun:
    """A run on a pseudo-terminal of the test's own, so that the test answers the cursor
    report itself and can act before it does."""

    def __init__(self, test, argv, env=None):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        full_env = {k: v for k, v in os.environ.items() if k != "LPT1"}
        full_env.update({"LC_ALL": "C.UTF-8"}, **(env or {}))
        self.proc = subprocess.Popen(
            [str(a) for a in argv], stdin=slave, stdout=slave, stderr=slave, cwd=test.dir,
            env=full_env, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.output = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        test.addCleanup(self.close)

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.output += data

    def shown(self):
        with self.lock:
            return self.output

    def wait_for(self, needle):
        wait_until(lambda: needle in self.shown(), repr(needle))

    def send(self, data):
        os.write(self.master, data)

    def status(self, timeout=30):
        code = self.proc.wait(timeout=timeout)
        # The last bytes may still be in the pty when the process is gone: read them all (the
        # master reads as ended once no one holds the other side) before anyone looks.
        self.reader.join(timeout=timeout)
        return code

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(timeout=5)
        os.close(self.master)


class FromTheStart(TempDirTest):
    """Signals and keys that come while the run asks where the cursor is, before its first
    statement, take effect at the first event check."""

    def start_asking(self, *args, env=None):
        r = PtyRun(self, [FRAME_PROBE, *args], env)
        r.wait_for(b"\x1b[6n")
        return r

    def test_sigterm_before_the_first_statement(self):
        r = self.start_asking("loop:3000000", "text:ran to the end", "endline")
        os.kill(r.proc.pid, signal.SIGTERM)
        r.send(b"\x1b[1;1R")
        self.assertEqual(r.status(), 130)
        self.assertIn(b"*Break*", r.shown())
        self.assertNotIn(b"ran to the end", r.shown())

    def test_echo_keys_typed_ahead_each_toggle(self):
        for presses, printed in [(1, b"hello\r\n"), (2, b""), (3, b"hello\r\n")]:
            with self.subTest(presses=presses):
                spool = self.dir / f"spool{presses}"
                r = self.start_asking("text:hello", "endline", env={"LPT1": str(spool)})
                r.send(b"\x10" * presses + b"\x1b[1;1R")
                self.assertEqual(r.status(), 0)
                self.assertEqual(spool.read_bytes() if spool.exists() else b"", printed)

    def test_ctrl_c_typed_ahead_breaks(self):
        r = self.start_asking("loop:3000000", "text:ran to the end", "endline")
        r.send(b"\x03\x1b[1;1R")
        r.wait_for(b"Hit any key to return to system")
        self.assertNotIn(b"ran to the end", r.shown())
        # Keys in the first moment do not count: one each turn until the run ends.
        deadline = time.monotonic() + 15
        while r.proc.poll() is None and time.monotonic() < deadline:
            r.send(b"x")
            time.sleep(0.05)
        self.assertEqual(r.status(), 130)



@unittest.skipUnless(shutil.which("strace"), "needs strace")
class EchoToASpoolFile(TempDirTest):
    def test_echoed_lines_reach_the_spool_in_blocks(self):
        self.write("LIST.TXT", crlf_lines(f"listing line {i}" for i in range(3000)))
        expected = run(PAGORA, ["list.txt"], cwd=self.dir).stdout
        spool = self.dir / "spool"
        trace = self.dir / "trace"
        r = PtyRun(self, ["strace", "-f", "-qq", "-e", "trace=openat,write", "-o", trace, PAGORA,
                          "list.txt"],
                   # The leak check of a sanitizer build cannot run under ptrace.
                   env={"LPT1": str(spool), "ASAN_OPTIONS": "detect_leaks=0"})
        r.wait_for(b"\x1b[6n")
        r.send(b"\x10\x1b[1;1R")  # the echo on from the start
        self.assertEqual(r.status(), 0)
        self.assertEqual(spool.read_bytes(), expected)
        calls = trace.read_text()
        fd = re.search(r'openat\([^"]*"[^"]*spool", [^)]*\) = (\d+)', calls).group(1)
        writes = re.findall(r"write\(%s," % fd, calls)
        # About 60 KB in blocks, not a write for each of the 3000 lines: how many blocks depends
        # on how far the writer's thread keeps up (a sanitizer build or a loaded machine makes
        # more of them).
        self.assertLessEqual(len(writes), 30, len(writes))


if __name__ == "__main__":
    unittest.main()
