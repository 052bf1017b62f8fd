"""The console on a real terminal (tmux): the screen rules, the keys, the break, pause and echo
keys, the end-of-run prompt, and the terminal modes put back after every kind of end."""

import ctypes
import os
import platform
import signal
import unittest

import tmux
from harness import (FRAME_PROBE, SANITIZER, TempDirTest, press_until_ended, process_state,
                     stty, wait_until, wait_until_waiting)


@unittest.skipUnless(tmux.available(), "needs tmux")
class TerminalTest(TempDirTest):
    def start(self, *args, **kwargs):
        session = tmux.Session([str(a) for a in args], **kwargs)
        self.addCleanup(session.close)
        return session

    def assertModesKept(self, session):
        before, after = session.modes()
        self.assertEqual(before, after)


class ScreenRules(TerminalTest):
    def test_status_rewritten_in_place_and_items_that_do_not_fit(self):
        s = self.start(FRAME_PROBE, "text:first", "endline", "loop:20000", "endline",
                       "text:" + "x" * 75, "text:" + "y" * 10, "endline", "key")
        rows = s.wait_for_text("yyyyyyyyyy")
        self.assertEqual(rows[0], "EARLIER-LINE")
        self.assertEqual(rows[1], "first")
        self.assertEqual(rows[2], "Status  20000")  # one row for all 20000 rewrites
        self.assertEqual(rows[3], "x" * 75)
        self.assertEqual(rows[4], "y" * 10)
        s.keys("q")
        self.assertEqual(s.status(), 0)
        self.assertModesKept(s)

    def test_rows_the_rules_fill_exactly(self):
        # A full row and a line end leave no empty row; width + 1 wraps one character; at
        # column 1 an item of 300 characters is not preceded by a line end.
        s = self.start(FRAME_PROBE, "text:" + "a" * 80, "endline", "text:" + "b" * 81, "endline",
                       "text:" + "c" * 300, "endline", "text:A\\tB", "endline", "key")
        rows = s.wait_for_text("A       B")
        self.assertEqual(rows[1:9], ["a" * 80, "b" * 80, "b", "c" * 80, "c" * 80, "c" * 80,
                                     "c" * 60, "A       B"])
        s.keys("q")
        self.assertEqual(s.status(), 0)

    def test_form_feed_clears_the_window(self):
        s = self.start(FRAME_PROBE, "text:one", "endline", "text:two", "endline",
                       "text:\\fafter", "endline", "key")
        rows = s.wait_for_text("after")
        self.assertEqual(rows[0], "after")
        self.assertEqual([r for r in rows[1:] if r], [])
        s.keys("q")
        self.assertEqual(s.status(), 0)

    def test_escape_sequences_in_data_are_shown_as_glyphs(self):
        s = self.start(FRAME_PROBE, "text:keep", "endline",
                       "text:\\e[2J\\ec\\e[31mred\\e]0;title\\x9b\\x01\\x7f\\xc9\\xcd", "endline", "key")
        rows = s.wait_for_text("red")
        self.assertEqual(rows[0], "EARLIER-LINE")  # nothing was cleared or reset
        self.assertEqual(rows[1], "keep")
        self.assertEqual(rows[2], "←[2J←c←[31mred←]0;title¢☺⌂╔═")
        s.keys("q")
        self.assertEqual(s.status(), 0)

    def test_lines_that_scroll_out_reach_the_scrollback(self):
        args = []
        for i in range(1, 201):
            args += [f"text:line {i}", "endline"]
        s = self.start(FRAME_PROBE, *args, "key")
        s.wait_for_text("line 200")
        history = [r for r in s.screen(history=True) if r]
        self.assertEqual(history[0], "EARLIER-LINE")
        self.assertEqual(history[1:201], [f"line {i}" for i in range(1, 201)])
        s.keys("q")
        self.assertEqual(s.status(), 0)

    def test_a_terminal_larger_than_the_layer_can_count(self):
        # 300 x 270: the screen is 255 x 255, in the terminal's bottom rows.
        args = []
        for i in range(1, 401):
            args += [f"text:line {i}", "endline"]
        s = self.start(FRAME_PROBE, *args, "text:" + "w" * 300, "endline", "key",
                       width=300, height=270)
        s.wait_for_text("w" * 45)
        history = [r for r in s.screen(history=True) if r]
        self.assertEqual(history, ["EARLIER-LINE"] + [f"line {i}" for i in range(1, 401)]
                         + ["w" * 255, "w" * 45])
        s.keys("q")
        self.assertEqual(s.status(), 0)
        self.assertModesKept(s)

    def test_without_utf8_glyphs_become_question_marks(self):
        s = self.start(FRAME_PROBE, "text:A\\x01\\e[2J\\xc9", "endline", "key",
                       env={"LC_ALL": "C", "LANG": "C"})
        rows = s.wait_for_text("[2J")
        self.assertEqual(rows[1], "A??[2J?")
        s.keys("q")
        self.assertEqual(s.status(), 0)


class Keys(TerminalTest):
    def test_keys_arrive_as_pc_codes(self):
        cases = [("Escape", "key 27"), ("F10", "key 0  68"), ("Up", "key 0  72"),
                 ("Left", "key 0  75"), ("Right", "key 0  77"), ("Down", "key 0  80"),
                 ("M-x", "key 0  45"), ("F1", "key 0  59"), ("Enter", "key 13"), ("a", "key 97")]
        s = self.start(FRAME_PROBE, "text:ready", "endline", *["key"] * len(cases), "text:done",
                       "endline")
        s.wait_for_text("ready")
        for i, (key, shown) in enumerate(cases):
            s.keys(key)
            rows = s.wait_for(lambda rows: len([r for r in rows if r.startswith("key")]) > i,
                              what=key)
            self.assertEqual([r for r in rows if r.startswith("key")][i], shown, key)
        s.wait_for_text("done")
        self.assertEqual(s.status(), 0)
        self.assertModesKept(s)

    def test_characters_outside_the_pc_character_set_are_question_marks(self):
        s = self.start(FRAME_PROBE, "text:ready", "endline", "key", "key", "key", "text:done",
                       "endline")
        s.wait_for_text("ready")
        for i, (typed, shown) in enumerate([("€", "key 63"), ("é", "key 130"), ("ñ", "key 164")]):
            s.keys(typed, literal=True)
            rows = s.wait_for(lambda rows: len([r for r in rows if r.startswith("key")]) > i,
                              what=typed)
            self.assertEqual([r for r in rows if r.startswith("key")][i], shown, typed)
        s.wait_for_text("done")
        self.assertEqual(s.status(), 0)

    def test_a_key_pressed_before_the_wait_is_kept(self):
        s = self.start(FRAME_PROBE, "text:ready", "endline", "loop:3000000", "endline", "key")
        s.wait_for_text("ready")
        s.keys("z")
        rows = s.wait_for_text("key 122")
        self.assertIn("Status  3000000", rows)
        self.assertEqual(s.status(), 0)


class OneHandleATerminal(TerminalTest):
    def test_output_redirected_the_terminal_is_raw_only_at_the_key_wait(self):
        out = self.dir / "out.bin"
        s = self.start(FRAME_PROBE, "text:go", "endline", "key", "busy", stdout=out,
                       job_control=True)
        tty = os.readlink(f"/proc/{s.pid()}/fd/0")
        before = (s.dir / "before").read_text().strip()
        # What was written is out before the key wait, and the terminal is raw for it.
        s.wait_for(lambda rows: out.exists() and out.read_bytes() == b"go\r\n", what="the start")
        wait_until(lambda: stty(tty) != before)
        s.keys("F10")
        # Back at once after the key: Ctrl+C is the terminal's, and reaches the program as
        # SIGINT.
        wait_until(lambda: stty(tty) == before)
        s.keys("C-c")
        self.assertEqual(s.status(), 130)  # no key prompt: standard output is redirected
        self.assertEqual(out.read_bytes(), b"go\r\nkey 0  68 \r\n*Break*")
        self.assertModesKept(s)

    def test_input_redirected_screen_on_the_terminal(self):
        keys = self.write("keys", b"q")
        s = self.start(FRAME_PROBE, "text:go", "endline", "key", "error:5", stdin=keys)
        self.assertEqual(s.status(), 1)  # no key prompt: standard input is redirected
        # The cursor report comes from the controlling terminal: the output starts where the
        # shell left the cursor, with no gap of blank rows.
        rows = s.screen(history=True)
        self.assertEqual(rows[:4], ["EARLIER-LINE", "go", "key 113", ""])
        self.assertTrue(rows[4].startswith("Illegal function call in line No line number"))
        self.assertModesKept(s)


class BreakAndPause(TerminalTest):
    def status_count(self, rows):
        for r in rows:
            if r.startswith("Status"):
                return float(r.split()[1])  # past 1E+07 the count is in E-form
        return None

    def wait_running(self, s):
        s.wait_for(lambda rows: (self.status_count(rows) or 0) > 0, what="the status")

    def assertFrozen(self, s):
        # Paused: the program settles into its wait, and the count stays.
        wait_until_waiting(s.pid())
        first = self.status_count(s.screen())
        wait_until_waiting(s.pid())
        self.assertEqual(self.status_count(s.screen()), first)

    def assertMoving(self, s):
        first = self.status_count(s.screen())
        s.wait_for(lambda rows: self.status_count(rows) != first, what="the status to move")

    def test_ctrl_c_breaks_then_waits_for_a_key(self):
        s = self.start(FRAME_PROBE, "text:start", "endline", "loop:1000000000")
        self.wait_running(s)
        s.keys("C-c")
        rows = s.wait_for_text("Hit any key to return to system")
        # The break lands between two of the loop's calls: before the text, the number or the
        # next rewrite, each overwriting the row from where the cursor stood.
        status_row = next(r for r in rows if r.startswith(("Status", "*Break*")))
        self.assertRegex(status_row, r"^(\*Break\*|Status \*Break\*|Status +\d+ \*Break\*)")
        wait_until_waiting(s.pid())  # for the key
        self.assertFalse(s.ended())
        press_until_ended(s, "x")
        self.assertEqual(s.status(), 130)
        self.assertModesKept(s)

    def test_ctrl_s_pauses_until_any_key(self):
        s = self.start(FRAME_PROBE, "loop:1000000000")
        self.wait_running(s)
        s.keys("C-s")
        self.assertFrozen(s)
        s.keys("C-s")  # ignored while paused
        self.assertFrozen(s)
        s.keys("F5")  # any key ends it
        self.assertMoving(s)
        # A break during a pause only ends the pause; the next one stops the run.
        s.keys("C-s")
        self.assertFrozen(s)
        s.keys("C-c")
        self.assertMoving(s)
        self.assertFalse(s.ended())
        s.keys("C-c")
        s.wait_for_text("Hit any key to return to system")
        press_until_ended(s, "Enter")  # keys in the first quarter second do not count
        self.assertEqual(s.status(), 130)
        self.assertModesKept(s)

    def test_keys_that_ended_a_pause_do_not_reach_poll_key(self):
        s = self.start(FRAME_PROBE, "loop:5000000", "endline", "key")
        self.wait_running(s)
        s.keys("C-s")
        wait_until_waiting(s.pid())
        s.keys("a")
        rows = s.wait_for_text("Status  5000000")
        self.assertFalse(any(r.startswith("key") for r in rows))
        s.keys("b")
        s.wait_for_text("key 98")
        self.assertEqual(s.status(), 0)


class EndOfRun(TerminalTest):
    def test_the_shell_prompt_starts_on_a_line_of_its_own(self):
        cases = [
            ("mid-row", ["text:ne  60"], None, ["ne  60", "PROMPT$"]),
            ("pending wrap", ["text:" + "w" * 80], None, ["w" * 80, "PROMPT$"]),
            ("after a line end", ["text:done", "endline"], None, ["done", "PROMPT$"]),
            ("SIGTERM", ["text:go", "busy"], signal.SIGTERM, ["go*Break*", "PROMPT$"]),
            ("SIGHUP", ["text:go", "busy"], signal.SIGHUP, ["go*Break*", "PROMPT$"]),
        ]
        for name, args, sig, expected in cases:
            with self.subTest(name):
                s = self.start(FRAME_PROBE, *args, after="printf 'PROMPT$ '")
                if sig is not None:
                    s.wait_for_text("go")
                    os.kill(s.pid(), sig)
                s.status()
                rows = s.wait_for_text("PROMPT$")
                self.assertEqual(rows[1:3], expected)
                self.assertModesKept(s)


def signal_thread(pid, tid, sig):
    """Sends sig to one thread of pid (tgkill), as a fault on that thread would raise it."""
    number = {"x86_64": 234, "aarch64": 131}[platform.machine()]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.syscall(number, pid, tid, sig) != 0:
        raise OSError(ctypes.get_errno(), "tgkill")


class TerminalModesAfterEveryEnd(TerminalTest):
    @unittest.skipIf(SANITIZER == "thread", "ThreadSanitizer takes the crash signals itself")
    def test_a_crash_on_a_helper_thread_puts_the_modes_back(self):
        for sig in (signal.SIGSEGV, signal.SIGABRT):
            with self.subTest(sig.name):
                s = self.start(FRAME_PROBE, "text:go", "endline", "key",
                               env={"ASAN_OPTIONS": "handle_segv=0:handle_abort=0"})
                s.wait_for_text("go")
                pid = s.pid()
                helpers = [int(t) for t in os.listdir(f"/proc/{pid}/task") if int(t) != pid]
                self.assertTrue(helpers)
                signal_thread(pid, helpers[0], sig)
                self.assertEqual(s.status(), 128 + sig)
                self.assertModesKept(s)

    def run_to_end(self, s, end):
        end(s)
        status = s.status()
        self.assertIsNotNone(status, "\n".join(s.screen()))
        self.assertModesKept(s)
        return status

    def test_every_end_puts_the_modes_back(self):
        def key_then_q(s):
            s.wait_for_text("go")
            s.keys("q")

        def error_then_key(s):
            s.wait_for_text("Hit any key to return to system")
            press_until_ended(s, "x")

        def signal_end(sig):
            def end(s):
                s.wait_for_text("go")
                os.kill(s.pid(), sig)
            return end

        cases = [
            ("normal", ["text:go", "endline", "key"], key_then_q, 0),
            ("run-time error", ["text:go", "endline", "error:53"], error_then_key, 1),
            ("break", ["text:go", "endline", "busy"],
             lambda s: (s.wait_for_text("go"), s.keys("C-c"), error_then_key(s)), 130),
            ("SIGINT", ["text:go", "endline", "busy"],
             lambda s: (signal_end(signal.SIGINT)(s), error_then_key(s)), 130),
            ("SIGTERM", ["text:go", "endline", "busy"], signal_end(signal.SIGTERM), 130),
            ("SIGHUP", ["text:go", "endline", "busy"], signal_end(signal.SIGHUP), 130),
            ("crash", ["text:go", "endline", "busy"], signal_end(signal.SIGSEGV),
             128 + signal.SIGSEGV),
            ("abort", ["text:go", "endline", "key"], signal_end(signal.SIGABRT),
             128 + signal.SIGABRT),
        ]
        if SANITIZER == "thread":
            cases = [c for c in cases if c[0] not in ("crash", "abort")]
        for name, args, end, expected in cases:
            with self.subTest(name):
                # A sanitizer build would report the crash itself and exit with 1.
                s = self.start(FRAME_PROBE, *args, env={"ASAN_OPTIONS": "handle_segv=0"})
                self.assertEqual(self.run_to_end(s, end), expected)

    def test_a_stop_from_outside_gives_the_modes_back_until_continued(self):
        # Under a shell's job control: a stopped job of a group without one would never be
        # brought back, so the suspend signal does not stop it.
        s = self.start(FRAME_PROBE, "text:go", "endline", "key", "text:second", "endline",
                       job_control=True)
        s.wait_for_text("go")
        before = (s.dir / "before").read_text().strip()
        pid = s.pid()
        tty = os.readlink(f"/proc/{pid}/fd/0")
        wait_until(lambda: stty(tty) != before)  # raw while it runs
        os.kill(pid, signal.SIGTSTP)
        s.wait_stopped()
        self.assertEqual(process_state(pid), "T")
        self.assertEqual(stty(tty), before)
        s.foreground()
        wait_until(lambda: stty(tty) != before)
        s.keys("k")
        s.wait_for_text("second")
        self.assertIn("key 107", s.screen())
        self.assertEqual(s.status(), 0)
        self.assertModesKept(s)

    def test_a_background_job_leaves_the_modes_alone(self):
        s = self.start(FRAME_PROBE, "loop:1000000000", background=True)
        # Two counts drawn: frame ticks have come, and at each the key reader would have
        # taken the terminal had it been the foreground job.
        seen = set()
        s.wait_for(lambda rows: seen.update(r for r in rows if r.startswith("Status")) or
                   len(seen) >= 3, what="the status to move")
        before = (s.dir / "before").read_text()
        # The modes while it runs, read from outside through the pane's terminal.
        tty = os.readlink(f"/proc/{s.pid()}/fd/1")
        self.assertEqual(stty(tty), before.strip())
        os.kill(s.pid(), signal.SIGTERM)
        self.assertEqual(s.status(), 130)
        self.assertModesKept(s)


if __name__ == "__main__":
    unittest.main()
