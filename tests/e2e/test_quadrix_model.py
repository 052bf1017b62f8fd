"""The model the QUADRIX tests compare against, pinned by fixtures written out by hand."""

import unittest

import quadrix_model as model
from harness import crlf_lines

PROMPT = (b"No truncation problems found\r\nPress any key to continue with print...\r\n"
          b"Press ESC to abort ...\r\n")


class ModelPins(unittest.TestCase):
    def test_line_reading(self):
        cases = [
            (b"", []),
            (b"A\r\nB\r\n", [b"A", b"B"]),
            (b"A\r\nB", [b"A", b"B"]),
            (b"A\rB\r", [b"A", b"B"]),
            (b"A\nB\n", [b"A\nB\n"]),
            (b"A\n\rB\r\n", [b"A\n\rB"]),
            (b"A\r\n\nB\r\n", [b"A", b"\nB"]),
            (b"A\x00B\r\n", [b"AB"]),
            (b"A\x1aB\r\n", [b"A"]),
            (b"\r\n", [b""]),
        ]
        for data, lines in cases:
            with self.subTest(data=data):
                self.assertEqual(model.read_lines(data), lines)

    def test_number_form(self):
        cases = [(0, b" 0"), (5, b" 5"), (-12, b"-12"), (1000000, b" 1000000"),
                 (10000000, b" 1E+07"), (12345678, b" 1.234568E+07"), (99999995, b" 1E+08")]
        for value, text in cases:
            self.assertEqual(model.number_form(value), text)

    def test_logical_pages(self):
        numbered = [b"%d" % i for i in range(1, 101)]
        pages = model.logical_pages(numbered)
        self.assertEqual([len(p) for p in pages], [60, 40])
        self.assertEqual(pages[1][0], b"61")

        chapter = numbered[:16] + [b"\fCHAPTER 2", b"next"]
        pages = model.logical_pages(chapter)
        self.assertEqual(pages, [numbered[:16], [b" CHAPTER 2", b"next"]])

        after_full = numbered[:60] + [b"\fX"]
        self.assertEqual(model.logical_pages(after_full), [numbered[:60], [], [b" X"]])
        self.assertEqual(model.logical_pages([b"\fA\fB\x10C\x10"]), [[], [b" A\fB C\x10"]])
        self.assertEqual(model.logical_pages([b"x" * 89 + b"\f"]), [[], [b"x" * 79]])
        self.assertEqual(model.logical_pages([b"a", b"\f", b"\f"]), [[b"a"], [b" "], [b" "]])
        self.assertEqual(model.logical_pages([b"ab\tc\t", b"\f\tX", b"x" * 75 + b"\tyy"]),
                         [[b"ab      c       "], [b"        X", b"x" * 75 + b"    "]])

    def test_pre_scan_console_by_hand(self):
        long_line = b"L" * 85
        ran = model.run(crlf_lines([b"SHORT", long_line]), "t.txt", keys=b"\x1b")
        self.assertEqual(ran.stdout, model.BANNER_START + b"credit\r\n"
                         b"Testing for print file truncation...\r\n"
                         b"Reading record  1 Reading record  2 \r\n"
                         b"Truncation of  6  bytes will occur\r\n"
                         + long_line + b"\r\n\r\n\r\n"
                         b"Completed reading file for test of truncation\r\n"
                         b" 1 pages will be printed,  2  lines counted\r\n"
                         b" 1  pieces of paper will be used...\r\n\r\n"
                         b"Truncation will occur during print process\r\n"
                         b"Total of 1 line(s) found in error\r\n"
                         b"Press any key to continue with print\r\n"
                         b"Press CTL-BREAK or ESC to abort...\r\n")
        self.assertIsNone(ran.printer)

        # The status is appended and wraps where the next item no longer fits in 80 columns.
        ran = model.run(crlf_lines(["x"] * 5), "t.txt", keys=b"\x1b")
        self.assertIn(b"\r\nReading record  1 Reading record  2 Reading record  3 "
                      b"Reading record  4 \r\nReading record  5 \r\nCompleted", ran.stdout)
        self.assertTrue(ran.stdout.endswith(PROMPT))

    def test_one_line_job_by_hand(self):
        ran = model.run(b"HELLO\r\n", "h.txt")
        blank_line = b" " * 79 + b"| \r\n"
        self.assertEqual(ran.printer,
                         b"\x1b\x43\x21\x0f\x1b\x4d\x1b\x53\x30\x1b\x41\x06\r\n\n"
                         b"Printing pages  1 thru  2 of H.TXT " + b"-" * 125 + b"\r\n"
                         b"\r\n"
                         b"HELLO" + b" " * 74 + b"| \r\n" + blank_line * 59
                         + b"\x0c\x0c\x1b\x40")
        printing = ran.stdout[ran.stdout.index(PROMPT) + len(PROMPT):]
        self.assertTrue(printing.startswith(
            b"Reading data for printClearing pages  1  to  5 \r\n" + b" " * 53
            + b"Reading logical page 1\r\nReading logical page 2Reading logical page 3"
            b"Reading Logical page 4\r\nPrinting pages  1  thru  2 \r\n"
            + b"".join(b"Line  %d " % i for i in range(1, 10))
            + b"Line \r\n 10 " + b"".join(b"Line  %d " % i for i in range(11, 19))
            + b"\r\nLine  19 "), printing[:400])
        self.assertTrue(printing.endswith(b"Line  60 \x07"))

    def test_two_row_sheet_by_hand(self):
        ran = model.run(crlf_lines(b"%d" % i for i in range(1, 122)), "r")
        def text_line(a, b=b""):
            return a + b" " * (79 - len(a)) + b"| " + b + b"\r\n"
        self.assertEqual(ran.printer,
                         b"\x1b\x43\x21\x0f\x1b\x4d\x1b\x53\x30\x1b\x41\x06\r\n\n"
                         b"Printing pages  1 thru  2 of R " + b"-" * 129 + b"\r\n\r\n"
                         + b"".join(text_line(b"%d" % i, b"%d" % (i + 60)) for i in range(1, 61))
                         + b"\x0c"
                         b"Printing pages  3 thru  4 of R " + b"-" * 129 + b"\r\n\r\n"
                         + text_line(b"121") + text_line(b"") * 59
                         + b"\x0c\x1b\x40")
        self.assertIn(b"Line  60 \r\nPrinting pages  3  thru  4 \r\nLine  1 ", ran.stdout)

    def test_heading_is_cut_at_160(self):
        name = b"N" * 130
        self.assertEqual(model.heading(1, name), b"Printing pages  1 thru  2 of " + name + b" ")
        self.assertEqual(model.heading(9, name),
                         (b"Printing pages  9 thru  10 of " + name + b" ")[:160])
        self.assertEqual(len(model.heading(9, name)), 160)


if __name__ == "__main__":
    unittest.main()
