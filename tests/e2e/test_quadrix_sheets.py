"""QUADRIX page assembly and sheet printing: the real binary on real files, with the spool file
and standard output compared byte for byte with the model, and the layout checked directly."""

import os
import subprocess
import time
import unittest
from pathlib import Path

import quadrix_model as model
from harness import QUADRIX, SANITIZER, SOURCE_DIR, crlf_lines, high_water_kib
from quadrix_check import QuadrixTest, left, right, sheets


def numbered(count, start=1):
    return [b"line %d" % i for i in range(start, start + count)]


class LineCounts(QuadrixTest):
    def test_plain_files(self):
        # lines in the file -> [rows per sheet]
        # 3000 lines fill several blocks of the spool and of standard output.
        cases = [(0, []), (60, [1]), (100, [1]), (121, [2]), (240, [2]), (241, [2, 1]),
                 (3000, [2] * 12 + [1])]
        for count, rows in cases:
            with self.subTest(lines=count):
                ran, _ = self.assertMatchesModel(crlf_lines(numbered(count)))
                printed = sheets(ran.spool)
                self.assertEqual([len(s) for s in printed], rows)
                if count:
                    self.assertEqual(ran.stdout.count(b"Printing pages "), sum(rows))
                    upper = printed[0][0][1]
                    self.assertEqual(left(upper[0]), b"line 1")
                    self.assertEqual(left(upper[59]), b"line %d" % min(count, 60))
                if count == 100:
                    self.assertEqual(right(upper[0]), b"line 61")
                    self.assertEqual(right(upper[39]), b"line 100")
                    self.assertEqual(right(upper[40]), b"")
                if count == 121:
                    lower = printed[0][1][1]
                    self.assertEqual(left(lower[0]), b"line 121")
                    self.assertEqual(lower[1], b" " * 79 + b"| ")

    def test_empty_file_sends_set_up_and_reset_only(self):
        ran, _ = self.assertMatchesModel(b"")
        self.assertEqual(ran.spool, model.SETUP + b"\n" + model.RESET)
        self.assertTrue(ran.stdout.endswith(b"Press ESC to abort ...\r\n\x07"))

    def test_second_sheet_headings(self):
        ran, _ = self.assertMatchesModel(crlf_lines(numbered(420)))
        headings = [row[0] for sheet in sheets(ran.spool) for row in sheet]
        self.assertEqual([h[:30] for h in headings], [
            b"Printing pages  1 thru  2 of L", b"Printing pages  3 thru  4 of L",
            b"Printing pages  5 thru  6 of L", b"Printing pages  7 thru  8 of L"])
        self.assertEqual(headings[2], b"Printing pages  5 thru  6 of LISTING.TXT " + b"-" * 119)
        self.assertIn(b"Clearing pages  5  to  9 ", ran.stdout)
        self.assertIn(b"Printing pages  7  thru  8 \r\n", ran.stdout)


    def test_sample_listing(self):
        self.assertMatchesModel((SOURCE_DIR / "samples" / "sample.txt").read_bytes())


class FormFeeds(QuadrixTest):
    def test_page_breaks(self):
        chapter = numbered(16) + [b"\fCHAPTER 2"] + numbered(5, 17)
        long_ff = numbered(10) + [b"y" * 89 + b"\f tail"] + [b"after"]
        cases = {
            "line 17": (chapter, lambda s: (
                self.assertEqual(left(s[0][0][1][15]), b"line 16"),
                self.assertEqual(left(s[0][0][1][16]), b""),
                self.assertEqual(right(s[0][0][1][0]), b" CHAPTER 2"),
                self.assertEqual(right(s[0][0][1][1]), b"line 17"))),
            "column 90": (long_ff, lambda s: (
                self.assertEqual(left(s[0][0][1][10]), b""),
                self.assertEqual(right(s[0][0][1][0]), b"y" * 79),
                self.assertEqual(right(s[0][0][1][1]), b"after"))),
            # Past the first 16 bytes of a line, and so past any one word or vector of it.
            "column 21 of line 10": (numbered(9) + [b"y" * 20 + b"\fNEXT"] + numbered(80, 11),
                                     lambda s: (
                self.assertEqual(left(s[0][0][1][9]), b""),
                self.assertEqual(right(s[0][0][1][0]), b"y" * 20 + b" NEXT"),
                self.assertEqual(left(s[0][1][1][0]), b"line 70"))),
            "first line": ([b"\fFIRST"] + numbered(3), lambda s: (
                self.assertEqual(left(s[0][0][1][0]), b""),
                self.assertEqual(right(s[0][0][1][0]), b" FIRST"))),
            "twice in a line": ([b"a\fb\fc", b"next"], lambda s: (
                self.assertEqual(right(s[0][0][1][0]), b"a b\fc"),
                self.assertEqual(right(s[0][0][1][1]), b"next"))),
            "after a full page": (numbered(60) + [b"\fNEW", b"more"], lambda s: (
                self.assertTrue(all(right(l) == b"" for l in s[0][0][1])),
                self.assertEqual(left(s[0][1][1][0]), b" NEW"),
                self.assertEqual(left(s[0][1][1][1]), b"more"))),
            "on page 4": (numbered(190) + [b"\fCARRIED", b"following"], lambda s: (
                self.assertEqual(right(s[0][1][1][9]), b"line 190"),
                self.assertEqual(right(s[0][1][1][10]), b""),
                self.assertEqual(left(s[1][0][1][0]), b" CARRIED"),
                self.assertEqual(left(s[1][0][1][1]), b"following"))),
            "last line on page 2": (numbered(70) + [b"\fLAST"], lambda s: (
                self.assertEqual(len(s[0]), 2),
                self.assertEqual(left(s[0][1][1][0]), b" LAST"))),
            "last line on page 4": (numbered(200) + [b"\fLAST"], lambda s: (
                self.assertEqual(len(s), 2),
                self.assertEqual(len(s[1]), 1),
                self.assertEqual(left(s[1][0][1][0]), b" LAST"),
                self.assertEqual(s[1][0][0][:26], b"Printing pages  5 thru  6 "))),
        }
        for case, (lines, check) in cases.items():
            with self.subTest(case):
                ran, _ = self.assertMatchesModel(crlf_lines(lines))
                check(sheets(ran.spool))

    def test_every_line_of_a_form_feed_file_is_printed(self):
        # Each line is a page of its own, so page 4 carries a line to the next sheet each time.
        ran, _ = self.assertMatchesModel(crlf_lines([b"\f%d" % i for i in range(1, 14)]))
        firsts = [side(row[1][0]) for sheet in sheets(ran.spool) for row in sheet
                  for side in (left, right)]
        self.assertEqual(firsts, [b""] + [b" %d" % i for i in range(1, 14)])


class Lines(QuadrixTest):
    def test_width_and_code_16(self):
        lines = [b"a" * 79, b"b" * 80, b"c\x10d\x10e", b"\x10"] + numbered(2)
        ran, _ = self.assertMatchesModel(crlf_lines(lines))
        page = sheets(ran.spool)[0][0][1]
        self.assertEqual(page[0], b"a" * 79 + b"| ")
        self.assertEqual(page[1], b"b" * 79 + b"| ")
        self.assertEqual(left(page[2]), b"c d\x10e")
        self.assertEqual(left(page[3]), b"")
        self.assertEqual(left(page[4]), b"line 1")

    def test_control_bytes_reach_the_printer(self):
        lines = [b"bell\x07esc\x1b@", b"lf\nin line", b"\xb3box\xc4", b"bs\bx"]
        self.assertMatchesModel(crlf_lines(lines * 30))


class Headings(QuadrixTest):
    def test_long_names(self):
        # A name of 130 bytes fills the heading exactly on sheets 1 and 2 and passes 160
        # from sheet 3 on, where it is cut; one byte shorter leaves one dash.
        for size, dashes in ((130, 0), (129, 1)):
            name = "n" * (size - 4) + ".txt"
            with self.subTest(size=size):
                ran, _ = self.assertMatchesModel(crlf_lines(numbered(660)), name=name)
                self.assertEqual(ran.status, 0)
                headings = [row[0] for sheet in sheets(ran.spool) for row in sheet]
                self.assertEqual(len(headings), 6)
                self.assertTrue(all(len(h) == 160 for h in headings))
                self.assertTrue(headings[0].endswith(name.upper().encode() + b" " + b"-" * dashes))
                self.assertTrue(headings[3].endswith(b" " + b"-" * dashes))
                self.assertEqual(headings[5], (b"Printing pages  11 thru  12 of "
                                               + name.upper().encode())[:160])


class PageNumberOverflow(QuadrixTest):
    def test_sheet_8192_overflows(self):
        # Form-feed lines fill a page each; sheet 8192 starts at page 32765 and would count
        # its pages past 32767.
        data = crlf_lines([b"\f"] * (4 * 8191 + 1))
        ran, expected = self.assertMatchesModel(data, lpt1=os.devnull)
        self.assertEqual(expected.error, b"Overflow")
        self.assertIn(b"Printing pages  32763  thru  32764 \r\n", ran.stdout)
        self.assertIn(b"Clearing pages  32765  to \r\nOverflow in line", ran.stdout)


# A sanitizer build holds freed memory back for a while; without that it is comparable.
NO_QUARANTINE = {"ASAN_OPTIONS": "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}


@unittest.skipIf(SANITIZER == "thread", "ThreadSanitizer's shadow memory, several times what a "
                 "block of output touches, counts in the peak")
class Streaming(QuadrixTest):
    def peak(self, lines):
        """Peak memory at the prompt (after the pre-scan), read while the program waits there,
        and over the whole run, as the kernel tells it at the end: neither depends on when the
        test gets to look. GNU time reports the whole run's, as the parent of a process that
        never held this test's memory, as a child of it would have before its exec."""
        path = self.write("big.txt", crlf_lines(lines))
        spool = self.dir / "big.prn"
        out_path = self.dir / "big.out"
        peak_path = self.dir / "peak"
        with open(out_path, "wb") as out:
            timer = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", str(peak_path),
                                      str(QUADRIX), str(path)], stdin=subprocess.PIPE,
                                     stdout=out, env={"LPT1": str(spool), **NO_QUARANTINE})
        self.addCleanup(lambda: timer.poll() is None and timer.kill())
        deadline = time.monotonic() + 60
        while b"to abort" not in out_path.read_bytes():
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.005)
        children = Path(f"/proc/{timer.pid}/task/{timer.pid}/children").read_text().split()
        self.assertEqual(len(children), 1)
        at_prompt = high_water_kib(int(children[0]))
        timer.stdin.write(b"x")
        timer.stdin.close()
        self.assertEqual(timer.wait(timeout=120), 0)
        self.assertEqual(spool.read_bytes()[-2:], b"\x1b@")  # the whole job was printed
        return at_prompt, int(peak_path.read_text().split()[-1])

    def test_memory_does_not_grow_with_the_file(self):
        # The small file (4 MB) is long enough that the output of both its phases fills the
        # blocks a regular file is written in by a second thread, so both runs hold those.
        small = self.peak([b"x" * 77] * 50_000)
        large = self.peak([b"%06d " % i + b"y" * 70 for i in range(200_000)])
        print(f"\npeak KiB (at the prompt, whole run): 50000 lines {small}, "
              f"200000 lines (16 MB) {large}")
        reference = max(small)
        self.assertLess(large[0], reference + 512)
        self.assertLess(large[1], reference + 1024)


if __name__ == "__main__":
    unittest.main()
