"""The file "-": PAGORA reads standard input as it reads CONS:; QUADRIX keeps a copy of it for
its two passes, names it STDIN in its headings, and takes the prompt's key from the terminal, or
without one ends at the prompt with a hint unless --yes or --dry-run says what to do."""

import subprocess
import unittest

import quadrix_model as model
import tmux
from harness import PAGORA, QUADRIX, Result, TempDirTest, crlf_lines, wait_until
from quadrix_check import QuadrixTest

LISTING = crlf_lines([f"standard input line {i}" for i in range(1, 150)] + ["x" * 90, "last"])
NO_TERMINAL = (b"quadrix: no terminal answers the prompt, so nothing was printed; "
               b"--yes prints without a key\n")


def piped(program, args, data, cwd, env=None):
    """A run with data on standard input through a pipe and no controlling terminal."""
    done = subprocess.run([str(program), *args], input=data, capture_output=True, cwd=cwd,
                          env={"PATH": "/usr/bin:/bin", **(env or {})}, start_new_session=True,
                          timeout=120)
    return Result(done.returncode, done.stdout, done.stderr)


class PagoraStandardInput(TempDirTest):
    def test_dash_reads_as_cons(self):
        page = crlf_lines([f"body {i}" for i in range(1, 61)] + [""] * 6)
        for data in (page * 3, b"a\x1ab\r\nsecond\r\n", b"", b"no line end"):
            with self.subTest(data=data[:20]):
                cons = piped(PAGORA, ["CONS:"], data, self.dir)
                self.assertEqual(cons.status, 0)
                for args in (["-"], ["--", "-"]):
                    r = piped(PAGORA, args, data, self.dir)
                    self.assertEqual((r.status, r.stdout, r.stderr), (0, cons.stdout, b""))
        # 1Ah is data, as on a device.
        self.assertEqual(piped(PAGORA, ["-"], b"a\x1ab\r\n", self.dir).stdout, b"a\x1ab\r\n")


class QuadrixStandardInput(QuadrixTest):
    def expected(self, ran, **options):
        return model.run(LISTING, "STDIN", b"", self.banner(ran.stdout), **options)

    def test_yes_prints_it_under_the_name_stdin(self):
        spool = self.dir / "spool.prn"
        for options in (["-y", "-"], ["-y", "--", "-"]):
            with self.subTest(options=options):
                spool.unlink(missing_ok=True)
                r = piped(QUADRIX, options, LISTING, self.dir, {"LPT1": str(spool)})
                expected = self.expected(r, yes=True)
                self.assertEqual((r.status, r.stderr), (0, b""))
                self.assertBytes(r.stdout, expected.stdout, "standard output")
                self.assertBytes(spool.read_bytes(), expected.printer, "printer")
                self.assertIn(b"Printing pages  1 thru  2 of STDIN ---", spool.read_bytes())

    def test_without_a_terminal_the_prompt_ends_the_run(self):
        spool = self.dir / "spool.prn"
        r = piped(QUADRIX, ["-"], LISTING, self.dir, {"LPT1": str(spool)})
        self.assertEqual((r.status, r.stderr), (0, NO_TERMINAL))
        self.assertBytes(r.stdout, self.expected(r).stdout, "standard output")
        r = piped(QUADRIX, ["-n", "-"], LISTING, self.dir, {"LPT1": str(spool)})
        self.assertEqual((r.status, r.stderr), (0, b""))
        self.assertBytes(r.stdout, self.expected(r, dry_run=True).stdout, "standard output")
        self.assertFalse(spool.exists())

    def test_a_byte_1ah_is_data_in_it(self):
        spool = self.dir / "spool.prn"
        r = piped(QUADRIX, ["-y", "-"], b"before\x1aafter\r\n", self.dir, {"LPT1": str(spool)})
        self.assertEqual(r.status, 0)
        self.assertIn(b"before\x1aafter" + b" " * 67 + b"| ", spool.read_bytes())

    def test_dev_stdin_is_copied_too(self):
        spool = self.dir / "spool.prn"
        r = piped(QUADRIX, ["-y", "/dev/stdin"], LISTING, self.dir, {"LPT1": str(spool)})
        expected = model.run(LISTING, "/dev/stdin", b"", self.banner(r.stdout), yes=True)
        self.assertEqual(r.status, 0)
        self.assertBytes(spool.read_bytes(), expected.printer, "printer")


@unittest.skipUnless(tmux.available(), "needs tmux")
class KeysFromTheTerminal(QuadrixTest):
    def start(self, stdout=None, args=("-",)):
        listing = self.write("listing.txt", LISTING)
        session = tmux.Session([str(QUADRIX), *args], cwd=self.dir,
                               stdin=listing if "-" in args else None,
                               stdout=stdout, env={"LPT1": str(self.dir / "spool.prn")},
                               width=100, height=40)
        self.addCleanup(session.close)
        return session

    def test_the_prompt_takes_its_key_from_the_terminal(self):
        for key, prints in (("x", True), ("Escape", False)):
            with self.subTest(key=key):
                (self.dir / "spool.prn").unlink(missing_ok=True)
                session = self.start()
                session.wait_for_text("Press CTL-BREAK or ESC to abort...")
                session.keys(key)
                self.assertEqual(session.status(), 0)
                spool = self.dir / "spool.prn"
                self.assertEqual(spool.exists(), prints)
                if prints:
                    expected = model.run(LISTING, "STDIN", b"x")
                    self.assertBytes(spool.read_bytes(), expected.printer, "printer")
                self.assertEqual(*session.modes())

    def test_with_the_output_redirected_standard_error_tells_what_the_key_does(self):
        for args in (["-"], ["listing.txt"]):
            with self.subTest(args=args):
                out = self.dir / "out.txt"
                session = self.start(stdout=out, args=args)
                rows = session.wait_for_text("quadrix: waiting for a key")
                self.assertIn("quadrix: waiting for a key: any key prints, ESC stops", rows)
                wait_until(lambda: out.read_bytes().endswith(b"Press CTL-BREAK or ESC to abort"
                                                             b"...\r\n"), "the prompt")
                session.keys("x")
                self.assertEqual(session.status(), 0)
                self.assertTrue(out.read_bytes().endswith(b"\x07"), out.read_bytes()[-40:])
                self.assertEqual(*session.modes())


if __name__ == "__main__":
    unittest.main()
