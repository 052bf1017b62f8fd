"""QUADRIX and PAGORA on a real terminal (tmux): the pre-scan's screen and prompt, data that
holds escape sequences, and the printer echo copying console output to the spool file."""

import os
import threading
import unittest

import tmux
from harness import (PAGORA, QUADRIX, TempDirTest, bytes_waiting, crlf_lines, group_members,
                     kill_group, main_thread_waiting, press_until_ended, run, stty,
                     taken_while_waiting, wait_until, wait_until_waiting)


@unittest.skipUnless(tmux.available(), "needs tmux")
class ProgramTest(TempDirTest):
    def start(self, *args, **kwargs):
        session = tmux.Session([str(a) for a in args], cwd=self.dir, **kwargs)
        self.addCleanup(session.close)
        return session

    def spool_env(self):
        return {"LPT1": str(self.dir / "spool")}

    def assertModesKept(self, session):
        before, after = session.modes()
        self.assertEqual(before, after)


def prompt_shown(rows):
    return any(r.startswith("Press ESC to abort") or r.startswith("Press CTL-BREAK") for r in rows)


class QuadrixPreScan(ProgramTest):
    def long_lines_file(self):
        lines = [f"short {i}" for i in range(1, 2001)]
        lines += ["L" * 100] + [f"mid {i}" for i in range(3)] + ["M" * 85]
        lines += [f"end {i}" for i in range(3)]
        return self.write("LISTING.TXT", crlf_lines(lines))

    def test_status_in_place_and_truncation_reports_scrolling_up(self):
        self.long_lines_file()
        s = self.start(QUADRIX, "listing.txt", env=self.spool_env())
        rows = s.wait_for(prompt_shown, what="the prompt")
        start = rows.index("Testing for print file truncation...")
        self.assertTrue(rows[start - 1].startswith("QUADRIX Version"))  # the banner
        self.assertEqual(rows[start + 1:start + 21], [
            "Reading record  2001",
            "Truncation of  21  bytes will occur",
            "L" * 80,
            "L" * 20,
            "",
            "Reading record  2005",
            "Truncation of  6  bytes will occur",
            "M" * 80,
            "M" * 5,
            "",
            "Reading record  2008",
            "Completed reading file for test of truncation",
            " 34 pages will be printed,  2008  lines counted",
            " 9  pieces of paper will be used...",
            "",
            "Truncation will occur during print process",
            "Total of 2 line(s) found in error",
            "Press any key to continue with print",
            "Press CTL-BREAK or ESC to abort...",
            "",
        ])
        s.keys("Escape")
        self.assertEqual(s.status(), 0)
        self.assertFalse((self.dir / "spool").exists())
        self.assertModesKept(s)

    def test_form_feed_in_an_echoed_long_line_clears_the_window(self):
        lines = ["one", "two", "A" * 85 + "\f" + "after the form feed", "three"]
        self.write("FF.TXT", crlf_lines(lines))
        s = self.start(QUADRIX, "ff.txt", env=self.spool_env())
        rows = s.wait_for(prompt_shown, what="the prompt")
        self.assertEqual(rows[0], "after the form feed")
        self.assertEqual(rows[1], "")
        self.assertEqual(rows[2], "Reading record  4")
        self.assertNotIn("EARLIER-LINE", rows)
        s.keys("Escape")
        self.assertEqual(s.status(), 0)

    def test_escape_at_the_prompt_aborts_and_an_arrow_key_goes_on(self):
        self.write("SHORT.TXT", crlf_lines([f"line {i}" for i in range(70)]))
        s = self.start(QUADRIX, "short.txt", env=self.spool_env())
        s.wait_for(prompt_shown, what="the prompt")
        s.keys("Escape")
        self.assertEqual(s.status(), 0)
        self.assertFalse((self.dir / "spool").exists())
        self.assertFalse(any("Printing" in r for r in s.screen()))
        self.assertModesKept(s)

        s = self.start(QUADRIX, "short.txt", env=self.spool_env())
        s.wait_for(prompt_shown, what="the prompt")
        s.keys("Down")
        self.assertEqual(s.status(), 0)
        self.assertModesKept(s)
        printed = (self.dir / "spool").read_bytes()
        os.remove(self.dir / "spool")
        # The same job with the key from a redirected input sends the same bytes.
        redirected = run(QUADRIX, ["short.txt"], stdin=b"x", env=self.spool_env(), cwd=self.dir)
        self.assertEqual(redirected.status, 0)
        self.assertEqual(printed, (self.dir / "spool").read_bytes())

    def test_only_escape_stops_at_the_prompt(self):
        self.write("SHORT.TXT", crlf_lines([f"line {i}" for i in range(70)]))
        redirected = run(QUADRIX, ["short.txt"], stdin=b"x", env=self.spool_env(), cwd=self.dir)
        self.assertEqual(redirected.status, 0)
        expected = (self.dir / "spool").read_bytes()
        # The bytes each key sends, in one write: Alt+Enter, Shift+F3 of the Linux console (F13
        # elsewhere), and Alt+ESC.
        for name, sent, prints in [("Alt+Enter", "1b 0d", True),
                                   ("Shift+F3", "1b 5b 32 35 7e", True), ("ESC ESC", "1b 1b", False)]:
            with self.subTest(name):
                (self.dir / "spool").unlink(missing_ok=True)
                s = self.start(QUADRIX, "short.txt", env=self.spool_env())
                s.wait_for(prompt_shown, what="the prompt")
                s.keys("-H", *sent.split())
                self.assertEqual(s.status(), 0)
                if prints:
                    self.assertEqual((self.dir / "spool").read_bytes(), expected)
                else:
                    self.assertFalse((self.dir / "spool").exists())
                self.assertModesKept(s)

    def test_break_at_the_prompt(self):
        self.write("SHORT.TXT", crlf_lines(["a", "b"]))
        s = self.start(QUADRIX, "short.txt", env=self.spool_env())
        s.wait_for(prompt_shown, what="the prompt")
        s.keys("C-c")
        rows = s.wait_for_text("Hit any key to return to system")
        self.assertIn("*Break*", "".join(rows))
        press_until_ended(s, "Space")
        self.assertEqual(s.status(), 130)
        self.assertFalse((self.dir / "spool").exists())
        self.assertModesKept(s)

    def test_printer_echo(self):
        self.write("SHORT.TXT", crlf_lines([f"line {i}" for i in range(70)]))
        plain = run(QUADRIX, ["short.txt"], stdin=b"x", env=self.spool_env(), cwd=self.dir)
        self.assertEqual(plain.status, 0)
        plain_spool = (self.dir / "spool").read_bytes()
        os.remove(self.dir / "spool")

        # Ctrl+P at the prompt: what the job writes to the console goes to the printer too.
        s = self.start(QUADRIX, "short.txt", env=self.spool_env())
        s.wait_for(prompt_shown, what="the prompt")
        s.keys("C-p", "x")  # the echo is on before the next output, as keys come in order
        self.assertEqual(s.status(), 0)
        echoed = (self.dir / "spool").read_bytes()
        self.assertIn(b"Reading data for print", echoed)
        self.assertNotIn(b"Reading data for print", plain_spool)
        os.remove(self.dir / "spool")

        # A second Ctrl+P stops it again.
        s = self.start(QUADRIX, "short.txt", env=self.spool_env())
        s.wait_for(prompt_shown, what="the prompt")
        s.keys("C-p", "C-p", "x")  # each press counts
        self.assertEqual(s.status(), 0)
        self.assertEqual((self.dir / "spool").read_bytes(), plain_spool)

    def test_cons_reads_the_keys(self):
        # The key reader is the terminal's only reader: CONS: gets its bytes from the keys.
        s = self.start(QUADRIX, "CONS:", env=self.spool_env())
        s.wait_for_text("Testing for print file truncation...")
        s.keys("first line", "Enter", "second", "Enter")
        rows = s.wait_for_text("Reading record  1")
        self.assertFalse(any("first line" in r for r in rows))  # no echo
        s.keys("C-c")
        s.wait_for_text("Hit any key to return to system")
        press_until_ended(s, "q")
        self.assertEqual(s.status(), 130)
        self.assertModesKept(s)


class FinalKeyWait(ProgramTest):
    def test_pause_and_echo_keys_leave_it_waiting_and_ctrl_c_ends_it(self):
        s = self.start(QUADRIX, "missing.txt")
        s.wait_for_text("Hit any key to return to system")
        pid = s.pid()
        wait_until_waiting(pid)  # past the moment in which keys do not count
        tty = os.open(os.readlink(f"/proc/{pid}/fd/0"), os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
        self.addCleanup(os.close, tty)
        s.keys("C-s", "C-p")
        # Both read by the program, and it has gone back to its wait, not to its end.
        wait_until(lambda: bytes_waiting(tty) == 0, "the keys to be read")
        looks = []
        def settled():  # three looks in a row at its wait, or its end
            looks.append(main_thread_waiting(pid))
            return s.ended() or looks[-3:] == [True] * 3
        wait_until(settled, "the program to settle")
        self.assertFalse(s.ended())
        s.keys("C-c")
        self.assertEqual(s.status(), 1)  # the run's own status: "File not found"
        self.assertModesKept(s)


class PagoraOnTheTerminal(ProgramTest):
    def test_escape_sequences_in_the_file_are_shown_not_obeyed(self):
        self.write("ESC.TXT", crlf_lines([b"before", b"\x1b[2J\x1b[H\x1bc\x1b[?1049h\x1b[31mX",
                                          b"\x1b]0;title\x07after"]))
        s = self.start(PAGORA, "esc.txt")
        self.assertEqual(s.status(), 0)
        rows = s.screen()
        self.assertEqual(rows[:4], ["EARLIER-LINE", "before", "←[2J←[H←c←[?1049h←[31mX",
                                    "←]0;titleafter"])  # BEL sounds rather than shows
        self.assertModesKept(s)

    def test_printer_echo_copies_what_goes_to_the_screen_between_two_ctrl_p(self):
        fifo = self.dir / "FEED"
        os.mkfifo(fifo)
        # All within the body of the first page, where every line is copied as it is.
        batches = [[f"first {i}" for i in range(10)], [f"second {i}" for i in range(20)],
                   [f"third {i}" for i in range(10)]]
        s = self.start(PAGORA, "feed", env=self.spool_env())
        with open(fifo, "wb") as feed:
            def send(batch):
                feed.write(crlf_lines(batch))
                feed.flush()
                s.wait_for_text(batch[-1])

            send(batches[0])
            taken_while_waiting(s.pid(), lambda: s.keys("C-p"))
            send(batches[1])
            taken_while_waiting(s.pid(), lambda: s.keys("C-p"))
            send(batches[2])
        self.assertEqual(s.status(), 0)
        self.assertEqual((self.dir / "spool").read_bytes(), crlf_lines(batches[1]))
        self.assertModesKept(s)

    def test_an_echo_command_that_fails_leaves_nothing_of_its_group(self):
        fifo = self.dir / "FEED"
        os.mkfifo(fifo)
        command = "|echo $$ > group; sleep 300 & head -c 10 > /dev/null; exit 1"
        s = self.start(PAGORA, "feed", env={"LPT1": command})
        with open(fifo, "wb") as feed:
            feed.write(crlf_lines(["before the echo"]))
            feed.flush()
            s.wait_for_text("before the echo")
            taken_while_waiting(s.pid(), lambda: s.keys("C-p"))
            feed.write(crlf_lines([f"echoed {i}" for i in range(20)]))
        s.wait_for_text("Device fault")
        press_until_ended(s, "Enter")
        self.assertEqual(s.status(), 1)
        group = int((self.dir / "group").read_text())
        self.addCleanup(kill_group, group)
        self.assertEqual(group_members(group), [])
        self.assertModesKept(s)

    def test_every_line_reaches_the_scrollback_in_order(self):
        lines = []
        for page in range(12):  # 66-line pages: 60 of body, a margin with a footer
            lines += [f"page {page} line {i} " + "x" * (i % 70) for i in range(60)]
            lines += ["", "", f"footer {page}", "", "", ""]
        self.write("LONG.TXT", crlf_lines(lines))
        expected = run(PAGORA, ["long.txt"], cwd=self.dir).stdout.decode().split("\r\n")[:-1]
        # More than one batch of scrolled lines, fewer than tmux's 2000 lines of history.
        self.assertTrue(1024 < len(expected) < 1900, len(expected))
        s = self.start(PAGORA, "long.txt")
        self.assertEqual(s.status(), 0)
        history = s.screen(history=True)
        start = history.index("EARLIER-LINE") + 1
        shown = history[start:start + len(expected)]
        self.assertEqual(shown, [line.rstrip() for line in expected])
        self.assertEqual([r for r in history[start + len(expected):] if r], [])

    def test_the_keyboard_as_its_file_keeps_the_line_ends_with_the_output_redirected(self):
        for device in ("KYBD:", "CONS:", "PIPE:"):
            with self.subTest(device):
                out = self.dir / "out"
                s = self.start(PAGORA, device, stdout=out)
                tty = os.readlink(f"/proc/{s.pid()}/fd/0")
                before = (s.dir / "before").read_text().strip()
                wait_until(lambda: stty(tty) != before, "the keys read raw")
                # A line ends at its CR once the next byte shows that no LF follows.
                s.keys("one", "Enter", "two", "Enter", "three", "Enter", "x")
                lines = b"one\r\ntwo\r\nthree\r\n"
                wait_until(lambda: out.read_bytes() == lines, "the three lines")
                s.keys("C-c")  # the break key acts as at any time
                self.assertEqual(s.status(), 130)
                self.assertEqual(out.read_bytes(), lines + b"*Break*")
                self.assertModesKept(s)

    def test_pause_and_break(self):
        # Fed through a FIFO, so what reaches the screen while paused is under the test's
        # control.
        fifo = self.dir / "FEED"
        os.mkfifo(fifo)
        s = self.start(PAGORA, "feed")
        with open(fifo, "wb") as feed:
            feed.write(crlf_lines(["before the pause"]))
            feed.flush()
            s.wait_for_text("before the pause")
            taken_while_waiting(s.pid(), lambda: s.keys("C-s"))
            feed.write(crlf_lines(["during the pause"]))
            feed.flush()
            wait_until_waiting(s.pid())
            self.assertGreater(bytes_waiting(feed.fileno()), 0)  # paused: nothing more is read
            self.assertFalse(any("during the pause" in r for r in s.screen()))
            s.keys("Space")
            s.wait_for_text("during the pause")
            s.keys("C-c")
            rows = s.wait_for_text("Hit any key to return to system")
            self.assertIn("*Break*", rows)
            press_until_ended(s, "Enter")
            self.assertEqual(s.status(), 130)
        self.assertModesKept(s)



class QuadrixPrinterCommand(ProgramTest):
    def test_ctrl_c_stops_a_stalled_printer_command_and_waits_for_it(self):
        self.write("LONG.TXT", crlf_lines(f"line {i}" for i in range(3000)))
        # The command never reads: QUADRIX waits on the full pipe until the break.
        s = self.start(QUADRIX, "long.txt",
                       env={"LPT1": "|echo $$ > command.pid; exec sleep 300"})
        s.wait_for(prompt_shown, what="the prompt")
        s.keys("Space")
        pid_file = self.dir / "command.pid"
        s.wait_for(lambda rows: pid_file.exists() and pid_file.read_text().strip() != "",
                   what="the command's start")
        pid = int(pid_file.read_text())
        s.keys("C-c")
        s.wait_for_text("Hit any key to return to system")
        # The run is still waiting for its key, and the command is already gone: stopped and
        # waited for, not left behind as a zombie.
        self.assertFalse(s.ended())
        self.assertFalse(os.path.exists(f"/proc/{pid}"), "the command is still there")
        press_until_ended(s, "Space")
        self.assertEqual(s.status(), 130)
        self.assertModesKept(s)


if __name__ == "__main__":
    unittest.main()
