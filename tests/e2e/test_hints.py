"""The hint on standard error after a run that a Unix or UTF-8 file spoilt, or that found no
printer: one line, after the report copy, never on standard output or the printer, whose bytes
stay as they were."""

import fcntl
import os
import subprocess
import unittest

import tmux
from harness import PAGORA, QUADRIX, TempDirTest, crlf_lines, run

# CMD stands for the program's name.
LINE_ENDS = b"the file has lone LF line ends (a Unix text file); read it with --unix: CMD -u FILE\n"
UTF8 = b"the file is in UTF-8; read it with --unix: CMD -u FILE\n"
BOTH = b"the file is a Unix text file in UTF-8; read it with --unix: CMD -u FILE\n"
# PAGORA passes UTF-8 as it is; a terminal shows its bytes as code page 437 characters.
UTF8_SHOWN = b"the file is in UTF-8, shown here as code page 437; quadrix --unix prints it\n"


def named(hint, command):
    return hint.replace(b"CMD", command)

UNIX_40 = b"".join(b"line %d of a Unix text file\n" % i for i in range(1, 41))
UNIX_200K = b"".join(b"line %d of a long Unix text file, to pass 32767\n" % i for i in range(5000))
UTF8_DOS = "caf\u00e9 cr\u00e8me \u2500\u2500\r\nna\u00efve\r\n".encode()
UTF8_UNIX = "caf\u00e9\nna\u00efve\nend\n".encode()
DOS = crlf_lines(["plain", "lines"])
STRAY_LF = b"one\nstray\r\nlinefeed\nhere\r\n"
CP437 = b"\xc4\xc4\xc4\xbf box \x82t\x82\r\n"


class Hints(TempDirTest):
    # file, (quadrix hint, pagora hint) with standard output redirected; None for no hint.
    CASES = [
        ("unix40", UNIX_40, LINE_ENDS, LINE_ENDS),
        ("unix200k", UNIX_200K, LINE_ENDS, LINE_ENDS),
        ("utf8dos", UTF8_DOS, UTF8, None),  # PAGORA's redirected output is the bytes as they were
        ("utf8unix", UTF8_UNIX, BOTH, LINE_ENDS),
        ("dos", DOS, None, None),
        ("stray", STRAY_LF, None, None),
        ("cp437", CP437, None, None),
    ]

    def run_both_ways(self, program, name, stdin):
        """The run with standard error apart, and again with 2>&1 into one file."""
        spool = self.dir / (name + ".prn")
        spool.unlink(missing_ok=True)
        apart = run(program, [name], stdin=stdin, env={"LPT1": str(spool)}, cwd=self.dir)
        spool_apart = spool.read_bytes() if spool.exists() else None
        spool.unlink(missing_ok=True)
        joined = self.dir / (name + ".joined")
        with open(joined, "wb") as out:
            done = subprocess.run([str(program), name], input=stdin, stdout=out,
                                  stderr=subprocess.STDOUT, cwd=self.dir,
                                  env={"LPT1": str(spool), "PATH": "/usr/bin:/bin"}, timeout=120)
        spool_joined = spool.read_bytes() if spool.exists() else None
        spool.unlink(missing_ok=True)
        return apart, spool_apart, done.returncode, joined.read_bytes(), spool_joined

    def test_hint_lines(self):
        for name, data, quadrix_hint, pagora_hint in self.CASES:
            self.write(name, data)
            for program, command, hint in ((QUADRIX, b"quadrix", quadrix_hint),
                                           (PAGORA, b"pagora", pagora_hint)):
                with self.subTest(file=name, program=command):
                    apart, spool, status, joined, spool_joined = self.run_both_ways(
                        program, name, b"x")
                    failed = name == "unix200k"
                    self.assertEqual(apart.status, 1 if failed else 0)
                    lines = apart.stderr.splitlines(keepends=True)
                    if hint is None:
                        self.assertEqual(apart.stderr, b"")
                        continue
                    self.assertEqual(lines[-1], command + b": " + named(hint, command))
                    if failed:
                        report = apart.stdout.rsplit(b"\r\n", 2)[-2]
                        self.assertIn(b"Illegal function call in line", report)
                        # Before the hint, the report's copy.
                        self.assertEqual(lines[:-1], [report + b"\n"])
                    else:
                        self.assertEqual(len(lines), 1)
                    # With standard error into standard output's file, no hint and no copy:
                    # the file holds standard output exactly as before, the printer likewise.
                    self.assertEqual((status, joined), (apart.status, apart.stdout))
                    self.assertEqual(spool_joined, spool)
                    if spool is not None:
                        self.assertNotIn(b"--unix", spool)

    def test_the_hinted_command_reads_the_file(self):
        for name, data in (("unix40", UNIX_40), ("utf8dos", UTF8_DOS), ("utf8unix", UTF8_UNIX)):
            self.write(name, data)
            r = run(QUADRIX, [name], stdin=b"\x1b", cwd=self.dir)
            command = r.stderr.decode().split("read it with --unix: ", 1)[1].rstrip("\n")
            args = command.replace("FILE", name).split()
            self.assertEqual(args[0], "quadrix")
            r = run(QUADRIX, args[1:], stdin=b"\x1b", cwd=self.dir)
            self.assertEqual((r.status, r.stderr), (0, b""), name)
            self.assertIn(b" %d  lines counted" % data.count(b"\n"), r.stdout, name)

    def test_pagora_output_is_the_bytes_as_read(self):
        self.write("unix40", UNIX_40)
        r = run(PAGORA, ["unix40"], cwd=self.dir)
        self.assertEqual(r.stdout, UNIX_40.replace(b"\n", b"\r\n") + b"\r\n")
        self.assertEqual(r.stderr, b"pagora: " + named(LINE_ENDS, b"pagora"))

    def test_prompt_at_exhausted_input_gives_the_hint(self):
        self.write("unix40", UNIX_40)
        r = run(QUADRIX, ["unix40"], stdin=b"", cwd=self.dir)
        self.assertEqual((r.status, r.stderr), (0, b"quadrix: " + named(LINE_ENDS, b"quadrix")))
        self.assertIn(b" 1  lines counted", r.stdout)

    def test_no_hint_after_another_error(self):
        self.write("unix40", UNIX_40)
        r = run(QUADRIX, ["unix40"], stdin=b"x", env={"LPT1": str(self.dir / "none" / "x.prn")},
                cwd=self.dir)
        self.assertEqual(r.status, 1)
        self.assertIn(b"Device unavailable", r.stdout)
        self.assertNotIn(b"--unix", r.stderr)


class PrinterHints(TempDirTest):
    """After "Device unavailable" at the printer: what named it, or that nothing did, and why."""

    def assertPrinterHint(self, args, env, hint):
        r = run(QUADRIX, [*args, "LIST.TXT"], stdin=b"x", env=env, cwd=self.dir)
        self.assertEqual(r.status, 1, r.stdout[-200:])
        report = r.stdout.rsplit(b"\r\n", 2)[-2]
        self.assertTrue(report.startswith(b"Device unavailable in line"), report)
        self.assertEqual(r.stderr, report + b"\nquadrix: " + hint + b"\n")

    def test_hint_names_the_printer_and_the_reason(self):
        self.write("LIST.TXT", DOS)
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        locked = self.write("locked.prn", b"")
        held = open(locked, "rb")
        self.addCleanup(held.close)
        fcntl.flock(held, fcntl.LOCK_EX)
        nodir = self.dir / "nodir" / "x.prn"
        # arguments, LPT1, what the hint says after "quadrix: "
        cases = [
            ([], str(nodir), b"LPT1=%s: No such file or directory" % bytes(nodir)),
            ([], str(self.dir), b"LPT1=%s: Is a directory" % bytes(self.dir)),
            ([], "LIST.TXT", b"LPT1=LIST.TXT: it is the file being read"),
            ([], str(locked), b"LPT1=%s: another job is printing on it" % bytes(locked)),
            ([], "| ", b"LPT1=| : the command is empty"),
            ([], "|qp-no-such-command 2>/dev/null",
             b"LPT1=|qp-no-such-command 2>/dev/null: the shell did not find the command"),
            (["-P", str(fifo)], "lpt1.prn", b"--printer=%s: no program reads the FIFO" % bytes(fifo)),
            (["--printer="], "lpt1.prn", b"--printer=: the name is empty"),
            ([], "x\x1b[2J/y", b"LPT1=x\\x1B[2J/y: No such file or directory"),
        ]
        for args, lpt1, hint in cases:
            with self.subTest(args=args, lpt1=lpt1):
                self.assertPrinterHint(args, {"LPT1": lpt1}, hint)
        self.assertFalse((self.dir / "lpt1.prn").exists())

    @unittest.skipIf(any(os.path.exists(d) for d in ("/dev/usb/lp0", "/dev/lp0")),
                     "this machine has a printer device")
    def test_hint_when_nothing_names_a_printer(self):
        self.write("LIST.TXT", DOS)
        self.assertPrinterHint([], {}, b"no printer: neither --printer nor LPT1 is set, and "
                                       b"there is no /dev/usb/lp0 or /dev/lp0")


@unittest.skipUnless(tmux.available(), "tmux is not installed")
class HintOnTheTerminal(TempDirTest):
    def test_hint_follows_the_restored_screen(self):
        self.write("utf8dos", UTF8_DOS)
        session = tmux.Session([str(PAGORA), "utf8dos"], width=160, cwd=self.dir)
        self.addCleanup(session.close)
        self.assertEqual(session.status(), 0)
        rows = session.wait_for_text("pagora: the file is in UTF-8")
        at = next(i for i, r in enumerate(rows) if r.startswith("pagora: "))
        # The bytes shown as code page 437 glyphs above, the hint on a line of its own after.
        self.assertEqual(rows[at - 2], "caf\u251c\u2310 cr\u251c\u00bfme \u0393\u00f6\u00c7\u0393\u00f6\u00c7")
        self.assertEqual(rows[at], "pagora: " + UTF8_SHOWN.decode().rstrip("\n"))
        before, after = session.modes()
        self.assertEqual(before, after)


    def test_hint_after_the_key_that_ends_a_failed_run(self):
        self.write("unix200k", UNIX_200K)
        session = tmux.Session([str(QUADRIX), "unix200k"], width=160, cwd=self.dir)
        self.addCleanup(session.close)
        session.wait_for_text("Hit any key to return to system")
        self.assertFalse(any(r.startswith("quadrix: ") for r in session.screen()))
        # Keys in the wait's first moment are dropped: press until one counts.
        status = None
        for _ in range(60):
            session.keys("x")
            status = session.status(timeout=0.5)
            if status is not None:
                break
        self.assertEqual(status, 1)
        rows = session.wait_for_text("quadrix: the file has lone LF")
        at = next(i for i, r in enumerate(rows) if r.startswith("quadrix: "))
        self.assertEqual(rows[at], "quadrix: " + named(LINE_ENDS, b"quadrix").decode().rstrip("\n"))
        self.assertTrue(any("Illegal function call in line" in r for r in rows[:at]))
        before, after = session.modes()
        self.assertEqual(before, after)


if __name__ == "__main__":
    unittest.main()
