"""The manual pages as man shows them: no formatter warning, the usual sections in the usual
order, and lptview(1) naming each option of lptview --help and each message a failed run ends
with, in the words the program uses."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import BIN_DIR, SOURCE_DIR, TempDirTest, run

LPTVIEW = BIN_DIR / "lptview" / "lptview"
PAGES = ("quadrix.1", "pagora.1", "lptview.1")
SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS",
            "DIAGNOSTICS", "SEE ALSO")


def man(page, width=80, *extra):
    env = dict(os.environ, MANWIDTH=str(width), LC_ALL="C", MAN_KEEP_FORMATTING="")
    return subprocess.run(["man", *extra, "-l", str(SOURCE_DIR / "man" / page)],
                          capture_output=True, env=env, timeout=60)


def sections(page):
    """Each section of the page as man shows it in ASCII, by its heading, blanks run together."""
    done = man(page, 4000, "--no-hyphenation", "--no-justification")
    text = re.sub(rb".\x08", b"", done.stdout).decode("ascii", "replace")
    found = {}
    heading = None
    for line in text.splitlines():
        if line and not line[0].isspace():
            heading = line.strip()
            found[heading] = ""
        elif heading:
            found[heading] += " " + " ".join(line.split())
    return found


@unittest.skipUnless(shutil.which("man"), "man (man-db) is not installed")
class ManualPages(unittest.TestCase):
    def test_render_without_warnings(self):
        for page in PAGES:
            done = man(page, 80, "--warnings")
            self.assertEqual((done.returncode, done.stderr.decode()), (0, ""), page)
            if shutil.which("lexgrog"):
                names = subprocess.run(["lexgrog", str(SOURCE_DIR / "man" / page)],
                                       capture_output=True, timeout=60)
                self.assertEqual(names.returncode, 0, names.stdout + names.stderr)
                self.assertIn(page.split(".")[0] + " - ", names.stdout.decode(), page)

    def test_sections_in_order(self):
        for page in PAGES:
            found = [h for h in sections(page) if h in SECTIONS]
            self.assertEqual(found, list(SECTIONS), page)


@unittest.skipUnless(shutil.which("man"), "man (man-db) is not installed")
@unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
class LptviewManual(TempDirTest):
    def setUp(self):
        super().setUp()
        self.sections = sections("lptview.1")

    def test_every_option_of_help(self):
        r = run(LPTVIEW, ["--help"])
        self.assertEqual(r.status, 0)
        listed = re.findall(r"^  (?:(-[a-zA-Z]), |    )(--[a-z0-9-]+)", r.stdout.decode(), re.M)
        self.assertIn(("-h", "--help"), listed, r.stdout)
        for short, option in listed:
            self.assertIn(" " + option, self.sections["OPTIONS"], option)
            if short:
                self.assertRegex(self.sections["OPTIONS"], " " + short + "[ ,]", short)

    def test_every_message_of_a_failed_run(self):
        spool = self.write("job.prn", b"\x1b@text\r\n")
        folder = self.dir / "folder"
        folder.mkdir()
        # (command line, the message as the manual gives it, names the manual puts for ours)
        cases = [
            (["nothere.prn", "out.pdf"], "cannot open SPOOL: ", {"SPOOL": "nothere.prn"}),
            ([str(folder), "out.pdf"], "cannot read SPOOL: ", {"SPOOL": str(folder)}),
            ([str(spool), "nodir/out.pdf"], "cannot write OUT: ", {"OUT": "nodir/out.pdf"}),
            ([str(spool), "out.txt"], "OUT: the output must end in .pdf or .png, or take --format",
             {"OUT": "out.txt"}),
            (["--paper", "b5", str(spool), "out.pdf"], "--paper takes ", {}),
            (["--margin", "99", str(spool), "out.pdf"], "--margin takes ", {}),
            (["--format", "svg", str(spool), "out.pdf"], "--format takes ", {}),
            (["--dpi", "5", str(spool), "out.png"], "--dpi takes ", {}),
            (["--threads", "0", str(spool), "out.pdf"], "--threads takes ", {}),
            (["--nothing", str(spool), "out.pdf"], "unrecognized option '--OPTION'",
             {"--OPTION": "--nothing"}),
            ([str(spool)], "missing operand OUT after 'SPOOL'", {"SPOOL": str(spool)}),
        ]
        diagnostics = self.sections["DIAGNOSTICS"]
        for args, message, names in cases:
            r = run(LPTVIEW, args, cwd=self.dir)
            said = message
            for placeholder, ours in names.items():
                said = said.replace(placeholder, ours)
            self.assertIn(r.status, (1, 2), args)
            self.assertTrue(r.stderr.decode().startswith("lptview: " + said), (args, r.stderr))
            self.assertIn(message, diagnostics, args)
        # A picture of one sheet is all standard output takes.
        two = self.write("two.prn", b"one\r\n\x0ctwo\r\n")
        r = subprocess.run([str(LPTVIEW), "--format", "png", str(two), "-"],
                           capture_output=True, timeout=120)
        message = "standard output takes the picture of one sheet, and the stream has more"
        self.assertEqual(r.returncode, 1)
        self.assertIn(message, r.stderr.decode())
        self.assertIn(message, diagnostics)


if __name__ == "__main__":
    unittest.main()


@unittest.skipUnless(shutil.which("man"), "man (man-db) is not installed")
class ProgramManuals(unittest.TestCase):
    def test_every_option_of_help(self):
        from harness import PAGORA, QUADRIX
        for program, page in ((QUADRIX, "quadrix.1"), (PAGORA, "pagora.1")):
            r = run(program, ["--help"])
            self.assertEqual(r.status, 0)
            listed = re.findall(r"^  (?:(-[a-zA-Z]), |    )(--[a-z-]+)", r.stdout.decode(), re.M)
            self.assertIn(("", "--help"), listed, r.stdout)
            options = sections(page)["OPTIONS"]
            for short, long in listed:
                self.assertIn(" " + long, options, (page, long))
                if short:
                    self.assertRegex(options, " " + short + "[ ,]", (page, short))

    def test_every_hint_of_a_failed_open(self):
        from harness import PAGORA, QUADRIX
        with tempfile.TemporaryDirectory(prefix="qp-e2e-") as folder:
            work = Path(folder)
            (work / "LIST.TXT").write_bytes(b"a line\r\n")
            os.mkfifo(work / "fifo")
            # arguments, LPT1, what names the file or printer in the hint: each ends with a
            # hint whose fixed words the manual gives
            cases = [([], None, ""), (["a*b"], None, "a*b: "), (["a\x01b"], None, "a\\x01b: "),
                     (["/../x"], None, "/../x: "), (["..x"], None, "..x: "),
                     (["scrn:"], None, "scrn:: "), (["-y", "LIST.TXT"], "LIST.TXT", "LPT1=LIST.TXT: "),
                     (["-y", "LIST.TXT"], "fifo", "LPT1=fifo: "), (["-y", "LIST.TXT"], "| ", "LPT1=| : "),
                     (["-yP", "", "LIST.TXT"], None, "--printer=: "),
                     (["-y", "LIST.TXT"], "|qp-no-such-command 2>/dev/null",
                      "LPT1=|qp-no-such-command 2>/dev/null: ")]
            for program, page in ((QUADRIX, "quadrix.1"), (PAGORA, "pagora.1")):
                diagnostics = sections(page)["DIAGNOSTICS"]
                for args, lpt1, named in cases:
                    if program == PAGORA and args[:1] in (["-y"], ["-yP"]):
                        continue
                    r = run(program, args, env={} if lpt1 is None else {"LPT1": lpt1}, cwd=work)
                    hint = r.stderr.decode().splitlines()[-1]
                    head = page[:-2] + ": " + named
                    self.assertTrue(hint.startswith(head), (args, r.stderr))
                    self.assertIn('"' + hint[len(head):] + '"', diagnostics, (page, args, lpt1))
