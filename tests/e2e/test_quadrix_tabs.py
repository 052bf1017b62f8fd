"""Tabs in QUADRIX listings: each stands for blanks up to the next 8-column stop of its logical
page, in the pre-scan's measure and on the printer. The real binary on real files, the spool
and standard output compared byte for byte with the model, and the columns checked by hand."""

import random
import re
import shutil
import subprocess
import unittest

import quadrix_model as model
from harness import BIN_DIR, crlf_lines, run
from quadrix_check import QuadrixTest, left, right, sheets

LPTVIEW = BIN_DIR / "lptview" / "lptview"
SHEETS_ANNOUNCED = re.compile(rb"\r\n (\d+)  pieces of paper will be used\.\.\.\r\n")
TRUNCATION = re.compile(rb"\r\nTruncation of  (\d+)  bytes will occur\r\n")


def filler(count, start=1):
    return [b"filler %d" % i for i in range(start, start + count)]


class Columns(QuadrixTest):
    def test_a_tab_at_each_of_the_first_nine_columns(self):
        # Line c holds c - 1 digits, then a tab, then END: END starts at column 9, or at 17
        # when the tab itself stands in column 9. The same lines open pages 1 and 2.
        tabbed = [b"12345678"[:c - 1] + b"\tEND" for c in range(1, 10)]
        lines = tabbed + filler(51) + tabbed + [b"last"]
        ran, _ = self.assertMatchesModel(crlf_lines(lines))
        page = sheets(ran.spool)[0][0][1]
        for c in range(1, 10):
            digits = b"12345678"[:c - 1]
            stop = 17 if c == 9 else 9
            with self.subTest(column=c):
                text = digits + b" " * (stop - 1 - len(digits)) + b"END"
                self.assertEqual(page[c - 1], text + b" " * (79 - len(text)) + b"| " + text)
                self.assertEqual(page[c - 1].index(b"END", 80), 81 + stop - 1)
        self.assertEqual(right(page[9]), b"last")
        self.assertNotIn(b"\t", ran.spool)
        self.assertIn(b"No truncation problems found", ran.stdout)

    def test_tabs_near_and_past_column_79(self):
        past = b"p" * 85 + b"\tTAIL"  # the tab at column 86 reaches 89: 92 columns
        crossing = b"c" * 76 + b"\tzz"  # 79 bytes; the tab fills 77 to 80: 82 columns
        trailing = b"t" * 72 + b"\t"  # ends at column 80
        fitting = b"f" * 71 + b"\t" + b"f" * 7  # ends at column 79 exactly
        chapter = b"\f\tCHAPTER 2"  # the form feed takes column 1, the tab 2 to 8
        lines = [past, crossing, trailing, fitting] + filler(54) + [chapter, crossing, b"next"]
        ran, _ = self.assertMatchesModel(crlf_lines(lines))

        reports = [(int(n), ran.stdout[m.end():].split(b"\r\n", 1)[0])
                   for m in TRUNCATION.finditer(ran.stdout) for n in m.groups()]
        self.assertEqual(reports, [(13, past), (3, crossing), (1, trailing), (3, crossing)],
                         "the columns past 79 are counted, the line is shown as read")
        self.assertIn(b"\r\nTotal of 4 line(s) found in error\r\n", ran.stdout)

        upper = sheets(ran.spool)[0][0][1]
        self.assertEqual(upper[0][:81], b"p" * 79 + b"| ")
        self.assertEqual(upper[1][:81], b"c" * 76 + b"   | ")
        self.assertEqual(upper[2][:81], b"t" * 72 + b" " * 7 + b"| ")
        self.assertEqual(upper[3][:81], b"f" * 71 + b" " + b"f" * 7 + b"| ")
        # The form-feed line opens the right page; the blanks a tab stands for are printed
        # there too.
        self.assertEqual(left(upper[58]), b"")
        self.assertEqual(right(upper[0]), b" " * 8 + b"CHAPTER 2")
        self.assertEqual(right(upper[1]), b"c" * 76 + b"   ")
        self.assertEqual(right(upper[2]), b"next")
        self.assertNotIn(b"\t", ran.spool)

    def test_a_line_wider_than_a_16_bit_count(self):
        # 5000 tabs take 40000 columns: the count past 79 is written, not an overflow.
        ran, _ = self.assertMatchesModel(crlf_lines([b"\t" * 5000 + b"x", b"y"]))
        self.assertEqual(ran.status, 0)
        self.assertIn(b"\r\nTruncation of  39922  bytes will occur\r\n", ran.stdout)
        self.assertEqual(sheets(ran.spool)[0][0][1][0], b" " * 79 + b"| ")

    def test_form_feed_and_code_16_after_tabs_are_blanked(self):
        # Tabs move the first form feed and code 16 to other columns; they are still the ones
        # made blanks, and a second form feed reaches the printer where the tabs put it.
        # A form feed that tabs push past column 79 is cut off but still ends the page.
        lines = [b"\ta\x10b\tc\fd\fe", b"more", b"\t" * 9 + b"abcdefg\fX", b"last"]
        ran, _ = self.assertMatchesModel(crlf_lines(lines))
        upper, lower = sheets(ran.spool)[0]
        self.assertEqual(right(upper[1][0]), b" " * 8 + b"a b" + b" " * 5 + b"c d\fe")
        self.assertEqual(right(upper[1][1]), b"more")
        self.assertEqual(right(upper[1][2]), b"")
        self.assertEqual(left(lower[1][0]), b" " * 72 + b"abcdefg")
        self.assertEqual(left(lower[1][1]), b"last")


def header_like(count, seed=18):
    """A C header in the GNU layout: indents of tabs and four blanks, comments aligned with
    tabs after the code, a few long lines, now and then a form feed of its own."""
    rng = random.Random(seed)
    words = [b"__first", b"__last", b"__pred", b"__comp", b"std::__iterator_category",
             b"_RandomAccessIterator", b"__gnu_cxx::__ops::__iter_less_iter()", b"__len",
             b"_GLIBCXX_MOVE(*__i)", b"typename iterator_traits<_Iter>::difference_type"]
    lines = []
    for n in range(count):
        depth = rng.randrange(0, 9)
        indent = b"\t" * (depth // 2) + b"    " * (depth % 2)
        code = b" ".join(rng.choice(words) for _ in range(rng.randrange(1, 5))) + b";"
        kind = rng.randrange(12)
        if kind < 3:
            code += b"\t" * rng.randrange(1, 4) + b"// " + rng.choice(words)
        elif kind == 3:
            code = b"/*\t" + code + b"\t*/"
        elif kind == 4 and n % 7 == 0:
            code = b"\f"
            indent = b""
        elif kind == 5:
            code = b"#define _GLIBCXX_X\t\\"
        lines.append(indent + code)
    return lines


class HeaderLikeListing(QuadrixTest):
    def test_prints_on_the_sheets_announced_in_its_columns(self):
        lines = header_like(2500)
        self.assertGreater(sum(b"\t" in l for l in lines), 1000)
        data = crlf_lines(lines)
        ran, _ = self.assertMatchesModel(data, name="stl_algo.h")
        announced = int(SHEETS_ANNOUNCED.search(ran.stdout).group(1))
        printed = sheets(ran.spool)
        self.assertEqual(len(printed), announced)
        self.assertGreater(announced, 10)
        for sheet in printed:
            for heading, text_lines in sheet:
                for line in text_lines:
                    self.assertLessEqual(len(line), 160, line)
                    self.assertEqual(line[79:81], b"| ", line)
        self.assertNotIn(b"\t", ran.spool)

        # The same file with its tabs expanded beforehand prints the same bytes, and the
        # pre-scan finds the same lines too long by the same counts.
        expanded = crlf_lines(l.expandtabs(8) for l in lines)
        self.assertNotIn(b"\t", expanded)
        ran_expanded = self.quadrix(expanded, name="stl_algo.h")
        self.assertEqual(ran_expanded.status, 0)
        self.assertEqual(ran_expanded.spool, ran.spool)
        self.assertEqual(TRUNCATION.findall(ran_expanded.stdout),
                         TRUNCATION.findall(ran.stdout))
        self.assertTrue(TRUNCATION.findall(ran.stdout), "some lines pass column 79")

        if LPTVIEW.exists() and shutil.which("pdfinfo"):
            spool = self.dir / "sheets.prn"
            spool.write_bytes(ran.spool)
            drawn = run(LPTVIEW, [str(spool), str(self.dir / "sheets.pdf")])
            self.assertEqual((drawn.status, drawn.stderr), (0, b""))
            info = subprocess.run(["pdfinfo", str(self.dir / "sheets.pdf")],
                                  capture_output=True, check=True).stdout
            self.assertEqual(int(re.search(rb"\nPages: *(\d+)\n", info).group(1)), announced)


if __name__ == "__main__":
    unittest.main()
