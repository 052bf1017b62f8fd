"""The QUADRIX pre-scan on redirected handles: the whole console output compared byte for byte
with the model, the counts checked directly, and the prompt answered in every way."""

import re
import unittest

import quadrix_model as model
from harness import QUADRIX, crlf_lines, run
from quadrix_check import ADDRESS, QuadrixTest

ESC = b"\x1b"
COUNTS = re.compile(rb"\r\n (\d+) pages will be printed,  (\d+)  lines counted\r\n"
                    rb" (\d+)  pieces of paper will be used\.\.\.\r\n\r\n")


def lines(count):
    return [b"%d" % i for i in range(1, count + 1)]


class Counts(QuadrixTest):
    def test_pages_lines_and_sheets(self):
        ff = b"\f"
        # file lines -> pages, lines and sheets reported
        cases = {
            "empty": ([], 1, 0, 1),
            "60 lines": (lines(60), 1, 60, 1),
            "61 lines": (lines(61), 2, 61, 1),
            "4 pages": (lines(240), 4, 240, 1),
            "5 pages": (lines(241), 5, 241, 2),
            "8 pages": (lines(480), 8, 480, 2),
            "9 pages": (lines(481), 9, 481, 3),
            "form feed first": ([ff + b"top"] + lines(3), 2, 4, 1),
            "form feed after 60": (lines(60) + [ff + b"x"], 2, 61, 1),
            "form feeds in a row": (lines(2) + [ff, ff] + lines(2), 3, 6, 1),
            "form feed past column 79": (lines(3) + [b"z" * 85 + ff], 2, 4, 1),
        }
        for case, (file_lines, pages, counted, paper) in cases.items():
            with self.subTest(case):
                ran, _ = self.assertMatchesModel(crlf_lines(file_lines), keys=ESC)
                self.assertIsNone(ran.spool)
                found = COUNTS.search(ran.stdout)
                self.assertIsNotNone(found, ran.stdout[-400:])
                self.assertEqual([int(n) for n in found.groups()], [pages, counted, paper])

    def test_empty_file_writes_no_status(self):
        ran, _ = self.assertMatchesModel(b"", keys=ESC)
        self.assertEqual(ran.stdout, self.banner(ran.stdout) + b"\r\nTesting for print file truncation...\r\n"
                         b"\r\nCompleted reading file for test of truncation\r\n"
                         b" 1 pages will be printed,  0  lines counted\r\n"
                         b" 1  pieces of paper will be used...\r\n\r\n"
                         b"No truncation problems found\r\n"
                         b"Press any key to continue with print...\r\nPress ESC to abort ...\r\n")

    def test_sheet_count_limit(self):
        # 131068 pages make 32767 sheets; one page more overflows the 16-bit count.
        ran, _ = self.assertMatchesModel(crlf_lines([b"\f"] * 131067), keys=ESC)
        self.assertIn(b" 32767  pieces of paper", ran.stdout)
        ran, expected = self.assertMatchesModel(crlf_lines([b"\f"] * 131068), keys=ESC)
        self.assertEqual((ran.status, expected.error), (1, b"Overflow"))
        self.assertIn(b" 131069 pages will be printed,  131068  lines counted\r\n\r\nOverflow in",
                      ran.stdout)
        self.assertIsNone(ran.spool)


    def test_missing_file_ends_after_the_first_line(self):
        spool = self.dir / "spool.prn"
        ran = run(QUADRIX, ["absent.txt"], stdin=b"x", cwd=self.dir, env={"LPT1": str(spool)})
        head = (self.banner(ran.stdout) + b"\r\nTesting for print file truncation...\r\n"
                + model.report(b"File not found"))
        self.assertEqual(ran.status, 1)
        self.assertEqual(ran.stdout[:len(head)], head)
        self.assertRegex(ran.stdout[len(head):], ADDRESS)
        self.assertFalse(spool.exists())


class Truncation(QuadrixTest):
    def test_long_lines_are_reported(self):
        cases = [(79, None), (80, 1), (200, 121)]
        for width, beyond in cases:
            with self.subTest(width=width):
                long_line = bytes(0x41 + i % 26 for i in range(width))
                ran, _ = self.assertMatchesModel(crlf_lines([b"a", long_line, b"b"]), keys=ESC)
                if beyond is None:
                    self.assertNotIn(b"Truncation", ran.stdout)
                    self.assertIn(b"No truncation problems found", ran.stdout)
                else:
                    self.assertIn(b"\r\nTruncation of  %d  bytes will occur\r\n" % beyond
                                  + long_line + b"\r\n\r\nReading record  3 ", ran.stdout)
                    self.assertIn(b"\r\nTotal of 1 line(s) found in error\r\nPress any key to "
                                  b"continue with print\r\nPress CTL-BREAK or ESC to abort...\r\n",
                                  ran.stdout)

    def test_long_line_with_control_bytes_is_echoed_by_the_console_rules(self):
        # TAB moves to a tab stop, CR and LF become CR LF, VT and FF restart the column, BEL,
        # BS and ESC are written as they are and counted.
        long_line = (b"x" * 30 + b"\t\x07\x08\x1b[2J" + b"y" * 40 + b"\f" + b"z" * 50 + b"\x0b"
                     + b"\x10\x80\xff" + b"w" * 20 + b"\n\r" + b"v" * 70)
        ran, _ = self.assertMatchesModel(crlf_lines([b"first", long_line, b"last"] * 3),
                                         keys=ESC)
        self.assertIn(b"\r\nTotal of 3 line(s) found in error\r\n", ran.stdout)


class Prompt(QuadrixTest):
    def test_answers(self):
        listing = crlf_lines(lines(70))
        # keys on standard input -> printed
        cases = {"ESC": (ESC, False), "x": (b"x", True), "extended F1": (b"\x00\x3b", True),
                 "Ctrl+C as a character": (b"\x03", True), "ESC after x": (b"x\x1b", True),
                 "end of input": (b"", False)}
        for case, (keys, printed) in cases.items():
            with self.subTest(case):
                ran, _ = self.assertMatchesModel(listing, keys=keys)
                self.assertEqual(ran.status, 0)
                self.assertEqual(ran.spool is not None, printed)
                if not printed:
                    self.assertTrue(ran.stdout.endswith(b"Press ESC to abort ...\r\n"))


if __name__ == "__main__":
    unittest.main()
