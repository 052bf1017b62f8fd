"""lptview on real spool files: QUADRIX's printer bytes drawn as sheets, read back from the
PDF with pdftotext -bbox and from the PNG pixels."""

import os
import re
import shutil
import stat
import struct
import subprocess
import select
import threading
import time
import unittest
import zlib

import tmux
from harness import BIN_DIR, QUADRIX, SOURCE_DIR, TempDirTest, crlf_lines, run

LPTVIEW = BIN_DIR / "lptview" / "lptview"

# Letter paper, the 8-inch line centred on it: column 1 starts a quarter inch in.
LEFT = 18.0
PITCH = 72.0 / 20  # condensed elite
LINE = 72.0 / 12  # ESC A 6
FORM = 72.0 * 5.5  # 33 lines of 1/6 inch
NUMBER = r'"(-?[\d.]+)"'
WORD = re.compile(f"<word xMin={NUMBER} yMin={NUMBER} xMax={NUMBER} yMax={NUMBER}>(.*?)</word>")


def column(n):
    return LEFT + (n - 1) * PITCH


def read_pdf(path):
    """The sheets of a PDF, each a list of (xMin, yMin, xMax, yMax, text) words."""
    done = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, check=True)
    pages = done.stdout.decode().split("<page ")[1:]
    return [[(float(a), float(b), float(c), float(d), t) for a, b, c, d, t in WORD.findall(p)]
            for p in pages]


def read_png(path):
    """Width, height and rows of grey levels of a non-interlaced 8-bit grey, RGB or RGBA PNG."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (0, 2, 6) and interlace == 0, header
    channels = {0: 1, 2: 3, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line[i] for i in range(0, stride, channels)))
        previous = line
    return width, height, rows


def listing(pages):
    """A listing of 60-line logical pages whose lines name their page and line."""
    return crlf_lines(f"P{p}L{l:02d} text of page {p}" for p in range(1, pages + 1)
                      for l in range(1, 61))


@unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
class QuadrixSheets(TempDirTest):
    def setUp(self):
        super().setUp()
        self.assertIsNotNone(shutil.which("pdftotext"), "pdftotext (poppler-utils) is needed")

    def spool(self, data, name="LISTING.TXT"):
        self.write(name, data)
        r = run(QUADRIX, [name], stdin=b"x", env={"LPT1": str(self.dir / "sheet.prn")},
                cwd=self.dir)
        self.assertEqual(r.status, 0, r.stdout[-300:])
        return self.dir / "sheet.prn"

    def view(self, spool, out, *options, layout=("--paper", "letter", "--actual-size",
                                                  "--margin", "0")):
        r = run(LPTVIEW, [*layout, *options, str(spool), str(self.dir / out)])
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, b"", "a QUADRIX stream holds nothing unknown")
        return self.dir / out

    def test_four_up_layout_read_back_from_the_pdf(self):
        sheets = read_pdf(self.view(self.spool(listing(8)), "sheet.pdf"))
        self.assertEqual(len(sheets), 2, "two forms make one sheet")
        upper_tops = []
        for number, words in enumerate(sheets):
            rows = {}
            for w in words:
                rows.setdefault(round(w[1], 2), []).append(w)
            tops = sorted(rows)
            self.assertEqual(len(tops), 2 * 61, "a heading and 60 lines on each form")
            upper, lower = tops[:61], tops[61:]
            upper_tops.append(upper[0])
            for first, form in ((4 * number + 1, upper), (4 * number + 3, lower)):
                heading = " ".join(w[4] for w in sorted(rows[form[0]]))
                self.assertTrue(heading.startswith(
                    f"Printing pages {first} thru {first + 1} of LISTING.TXT ---"), heading)
                self.assertAlmostEqual(max(w[2] for w in rows[form[0]]), column(161), delta=0.1)
                # The empty line, then 60 lines of 1/12 inch: 62 lines on the form.
                self.assertAlmostEqual(form[1] - form[0], 2 * LINE, places=2)
                for a, b in zip(form[1:], form[2:]):
                    self.assertAlmostEqual(b - a, LINE, places=2)
                for i, top in enumerate(form[1:], start=1):
                    texts = [w[4] for w in sorted(rows[top])]
                    self.assertEqual(texts[0], f"P{first}L{i:02d}")
                    self.assertIn(f"P{first + 1}L{i:02d}", texts)
                    bar = [w for w in rows[top] if w[4] == "|"]
                    self.assertEqual(len(bar), 1)
                    self.assertAlmostEqual(bar[0][0], column(80), delta=0.01)
                    right = [w for w in rows[top] if w[4] == f"P{first + 1}L{i:02d}"]
                    self.assertAlmostEqual(right[0][0], column(82), delta=0.02)
            # The lower row starts at the next top of form, 5.5 inches below the first; the
            # first sheet's upper row is two lines down, after the set-up's CR LF LF.
            skip = 2 * LINE if number == 0 else 0
            self.assertAlmostEqual(lower[0] - upper[0], FORM - skip, places=2)
        self.assertAlmostEqual(upper_tops[0] - upper_tops[1], 2 * LINE, places=2)

    def test_superscript_is_smaller_than_normal_print(self):
        spool = self.write("modes.prn", b"\x1b@normal\r\n\x1bS0super\x1bT \x1bS1sub\x1bT\r\n")
        words = {w[4]: w for w in read_pdf(self.view(spool, "modes.pdf"))[0]}
        height = {k: w[3] - w[1] for k, w in words.items()}
        self.assertAlmostEqual(height["super"] / height["normal"], 2 / 3, delta=0.02)
        self.assertAlmostEqual(height["sub"], height["super"], delta=0.01)
        self.assertGreater(words["sub"][1], words["super"][1] + 2, "subscript in the lower part")
        quadrix = read_pdf(self.view(self.spool(listing(1)), "sheet.pdf"))[0]
        self.assertAlmostEqual(quadrix[0][3] - quadrix[0][1], height["super"], delta=0.01)

    def test_pictures_show_the_four_pages_where_they_stand(self):
        dpi = 50
        out = self.view(self.spool(listing(3)), "sheet.png", "--dpi", str(dpi))
        self.assertEqual(sorted(p.name for p in self.dir.glob("*.png")), ["sheet.png"])
        width, height, rows = read_png(out)
        self.assertEqual((width, height), (8.5 * dpi, 11 * dpi))

        def ink(left, top, right, bottom):
            """Inked pixels in a box given in inches."""
            return sum(1 for y in range(int(top * dpi), int(bottom * dpi))
                       for v in rows[y][int(left * dpi):int(right * dpi)] if v < 200)

        text_top = (1 / 6 + 2 / 12, 5.5 + 2 / 12)
        text_bottom = (1 / 6 + 62 / 12, 5.5 + 62 / 12)
        left_page, right_page = (0.25, 0.25 + 78 * 0.05), (0.25 + 81 * 0.05, 8.25)
        for row, expect_right in ((0, True), (1, False)):
            top, bottom = text_top[row], text_bottom[row]
            self.assertGreater(ink(left_page[0], top, left_page[1], bottom), 500)
            if expect_right:
                self.assertGreater(ink(right_page[0], top, right_page[1], bottom), 500)
            else:
                self.assertEqual(ink(right_page[0], top, right_page[1], bottom), 0,
                                 "page 4 is empty")
            # The separator column holds a bar on every text line.
            self.assertGreater(ink(4.2, top, 4.3, bottom), 60)
        self.assertEqual(ink(0, 0, 0.24, 11), 0, "nothing left of the line")
        self.assertEqual(ink(8.26, 0, 8.5, 11), 0, "nothing right of it")
        self.assertEqual(ink(0, 10.8, 8.5, 11), 0, "nothing below the lower form")

    def test_pictures_of_several_sheets_are_numbered(self):
        self.view(self.spool(listing(5)), "sheet.png", "--dpi", "20")
        self.assertEqual(sorted(p.name for p in self.dir.glob("*.png")),
                         ["sheet-0001.png", "sheet-0002.png"])

    def test_threads_draw_the_same_sheets_as_one(self):
        # 35 sheets: more than one run of sheets drawn side by side.
        spool = self.spool(listing(140))
        one = self.view(spool, "one.pdf", "--threads", "1")
        many = self.view(spool, "many.pdf", "--threads", "4")
        self.assertEqual(len(read_pdf(many)), 35)
        self.assertEqual(read_pdf(one), read_pdf(many))
        # Byte for byte, whatever the number of threads.
        for threads in ("1", "3"):
            self.assertEqual(self.view(spool, f"{threads}.pdf", "--threads", threads).read_bytes(),
                             many.read_bytes(), threads)


@unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
class Command(TempDirTest):
    def test_errors_and_warnings(self):
        spool = self.write("s.prn", b"a\x1bz\x1bK\x02\x00XYb\x1bK\x01\x00Z")
        r = run(LPTVIEW, [str(spool), str(self.dir / "s.pdf")])
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr.decode().splitlines(), [
            "lptview: warning: 2 escape sequences not drawn (ESC K 2x)",
            "lptview: warning: 1 escape sequence unknown, skipped (ESC z 1x)",
        ])
        self.assertEqual([w[4] for w in read_pdf(self.dir / "s.pdf")[0]], ["ab"])

        cases = [
            ([str(self.dir / "missing.prn"), str(self.dir / "o.pdf")], 1, "cannot open"),
            ([str(spool), str(self.dir / "o.txt")], 2, "must end in .pdf or .png"),
            ([str(spool), str(self.dir / "no" / "o.pdf")], 1, "cannot write"),
            ([str(spool)], 2, "missing operand OUT after"),
            (["--dpi", "0", str(spool), str(self.dir / "o.png")], 2, "--dpi"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                r = run(LPTVIEW, args)
                self.assertEqual(r.status, status)
                self.assertIn(message, r.stderr.decode())
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["s.pdf", "s.prn"])
        # A name cannot steer the terminal from a message: its control bytes are shown as \xHH.
        r = run(LPTVIEW, ["\x1b[2Jgone.prn", "o.pdf"], cwd=self.dir)
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr,
                         b"lptview: cannot open \\x1B[2Jgone.prn: No such file or directory\n")

    def test_help_and_version_go_to_standard_output(self):
        r = run(LPTVIEW, ["--help"])
        self.assertEqual((r.status, r.stderr), (0, b""))
        self.assertTrue(r.stdout.startswith(b"Usage: lptview [OPTION]... SPOOL OUT\n"), r.stdout)
        self.assertEqual(run(LPTVIEW, ["-h"]).stdout, r.stdout)
        r = run(LPTVIEW, ["--version"])
        version = re.search(rb"project\(\S+ VERSION (\S+)", (SOURCE_DIR / "CMakeLists.txt").read_bytes())
        self.assertEqual((r.status, r.stderr), (0, b""))
        self.assertEqual(r.stdout.decode().splitlines(), [
            "lptview " + version.group(1).decode(),
            "Copyright (c) 2026 The QUADRIX and PAGORA developers",
            "License MIT: <https://opensource.org/license/mit>.",
            "This is free software: you are free to change and redistribute it.",
            "There is NO WARRANTY, to the extent permitted by law.",
        ])

    def test_options_in_gnu_form(self):
        self.write("-odd.prn", b"gnu form\r\n")
        spool = "./-odd.prn"
        plain = run(LPTVIEW, ["--paper", "a4", "--margin", "7", spool, "-"], cwd=self.dir)
        self.assertEqual(plain.status, 0, plain.stderr)
        # The same run: attached values, unambiguous abbreviations, options after the names.
        for args in (["--paper=a4", "--margin=7", spool, "-"],
                     ["--pap", "a4", "--mar=7", spool, "-"],
                     [spool, "-", "--paper", "a4", "--margin", "7.0"]):
            with self.subTest(args=args):
                r = run(LPTVIEW, args, cwd=self.dir)
                self.assertEqual((r.status, r.stderr), (0, b""))
                self.assertEqual(r.stdout, plain.stdout)
        # -- ends the options: a spool whose name starts with a dash.
        r = run(LPTVIEW, ["--", "-odd.prn", "out.pdf"], cwd=self.dir)
        self.assertEqual((r.status, r.stderr), (0, b""))
        self.assertEqual([w[4] for w in read_pdf(self.dir / "out.pdf")[0]], ["gnu", "form"])

    def test_a_bad_command_line_is_two_lines_and_status_2(self):
        spool = str(self.write("s.prn", b"x\r\n"))
        out = str(self.dir / "o.png")
        cases = [
            (["--foo", spool, out], "unrecognized option '--foo'"),
            (["--a4", spool, out], "unrecognized option '--a4'"),
            (["-x", spool, out], "invalid option -- 'x'"),
            ([spool, out, "--paper"], "option '--paper' requires an argument"),
            (["--escp2=yes", spool, out], "option '--escp2' doesn't allow an argument"),
            (["--dpi", "10.5", spool, out], "--dpi takes a whole number from 10 to 1200, not '10.5'"),
            (["--dpi", "0x10", spool, out], "--dpi takes a whole number from 10 to 1200, not '0x10'"),
            (["--dpi", " 100", spool, out], "--dpi takes a whole number from 10 to 1200, not ' 100'"),
            (["--dpi", "1201", spool, out], "--dpi takes a whole number from 10 to 1200, not '1201'"),
            (["--threads", "2.0", spool, out], "--threads takes a whole number from 1 to 64, not '2.0'"),
            (["--margin", "1e1", spool, out], "--margin takes millimetres from 0 to 50, not '1e1'"),
            (["--margin", "-1", spool, out], "--margin takes millimetres from 0 to 50, not '-1'"),
            (["--paper", "b5", spool, out], "--paper takes letter, a4 or legal, not 'b5'"),
            (["--format", "svg", spool, out], "--format takes pdf or png, not 'svg'"),
            ([], "missing operands SPOOL and OUT"),
            ([spool, out, "third"], "extra operand 'third'"),
            ([spool, str(self.dir / "o.txt")], str(self.dir / "o.txt")
             + ": the output must end in .pdf or .png, or take --format"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(LPTVIEW, args)
                self.assertEqual((r.status, r.stdout), (2, b""))
                self.assertEqual(r.stderr.decode().splitlines(), [
                    "lptview: " + message, "Try 'lptview --help' for more information."])
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["s.prn"])

    def test_standard_input(self):
        r = run(LPTVIEW, ["-", str(self.dir / "in.pdf")], stdin=b"from a pipe\f")
        self.assertEqual(r.status, 0, r.stderr)
        sheets = read_pdf(self.dir / "in.pdf")
        self.assertEqual([[w[4] for w in s] for s in sheets], [["from", "a", "pipe"]])


PAGES = {"letter": (612.0, 792.0), "a4": (595.28, 841.89), "legal": (612.0, 1008.0)}
MARGIN = 5 / 25.4 * 72


def headings(sheet):
    """The top of each heading on a page, from the top."""
    return sorted({round(w[1], 3) for w in sheet if w[4] == "Printing"})


@unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
class Paper(TempDirTest):
    def setUp(self):
        super().setUp()
        self.write("LISTING.TXT", listing(12))
        r = run(QUADRIX, ["LISTING.TXT"], stdin=b"x", env={"LPT1": str(self.dir / "job.prn")},
                cwd=self.dir)
        self.assertEqual(r.status, 0)
        self.spool = self.dir / "job.prn"

    def draw(self, *options, env=None):
        out = self.dir / "out.pdf"
        r = run(LPTVIEW, [*options, str(self.spool), str(out)], env=env)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        size = subprocess.run(["pdfinfo", str(out)], capture_output=True, text=True).stdout
        width, height = map(float, re.search(r"Page size:\s+([\d.]+) x ([\d.]+)", size).groups())
        return (width, height), read_pdf(out)

    def test_three_sheets_fit_inside_the_border_of_each_paper(self):
        for paper in ("letter", "a4", "legal"):
            with self.subTest(paper=paper):
                size, sheets = self.draw("--paper", paper)
                self.assertEqual(size, tuple(round(v, 3) for v in size))
                self.assertAlmostEqual(size[0], PAGES[paper][0], delta=0.01)
                self.assertAlmostEqual(size[1], PAGES[paper][1], delta=0.01)
                self.assertEqual(len(sheets), 3, "one page per sheet")
                for words in sheets:
                    for x0, y0, x1, y1, text in words:
                        self.assertGreaterEqual(min(x0, y0), MARGIN - 0.01, text)
                        self.assertLessEqual(x1, size[0] - MARGIN + 0.01, text)
                        self.assertLessEqual(y1, size[1] - MARGIN + 0.01, text)
                tops = [headings(words) for words in sheets]
                self.assertTrue(all(len(t) == 2 for t in tops), tops)
                # Every page alike: the later sheets' headings stand where the second's do, and
                # the first sheet's upper one two lines lower, after the set-up's line feeds.
                self.assertEqual(tops[1], tops[2])
                self.assertAlmostEqual(tops[0][1], tops[1][1], places=2)
                scale = (tops[1][1] - tops[1][0]) / FORM
                self.assertLessEqual(scale, 1.0)
                self.assertAlmostEqual(tops[0][0] - tops[1][0], 2 * LINE * scale, places=2)
                # The top form starts just inside the border.
                self.assertTrue(MARGIN <= tops[1][0] <= MARGIN + 1, tops[1][0])
                # The whole sheet is scaled, the pitch with it: the bar stays in column 80.
                first = sorted((w for w in sheets[1] if w[4] == "P5L01"), key=lambda w: w[0])[0]
                bar = sorted((w for w in sheets[1] if w[4] == "|" and abs(w[1] - first[1]) < 1))
                self.assertAlmostEqual(bar[0][0] - first[0], 79 * PITCH * scale, places=2)

    def test_pictures_keep_their_ink_inside_the_border(self):
        dpi = 40
        border = int(MARGIN / 72 * dpi)  # whole pixels inside the 5 mm border
        for paper in ("letter", "a4"):
            with self.subTest(paper=paper):
                out = self.dir / paper / "p.png"
                out.parent.mkdir()
                r = run(LPTVIEW, ["--paper", paper, "--dpi", str(dpi), str(self.spool), str(out)])
                self.assertEqual(r.status, 0, r.stderr)
                pictures = sorted(out.parent.glob("p-*.png"))
                self.assertEqual(len(pictures), 3)
                for picture in pictures:
                    width, height, rows = read_png(picture)
                    self.assertEqual((width, height),
                                     tuple(round(v / 72 * dpi) for v in PAGES[paper]))
                    inked = [(x, y) for y, row in enumerate(rows) for x, v in enumerate(row)
                             if v < 255]
                    self.assertTrue(inked)
                    self.assertGreaterEqual(min(x for x, _ in inked), border)
                    self.assertGreaterEqual(min(y for _, y in inked), border)
                    self.assertLess(max(x for x, _ in inked), width - border)
                    self.assertLess(max(y for _, y in inked), height - border)

    def test_the_default_paper_is_the_systems(self):
        for setting, expected in (("a4", "a4"), ("legal", "legal")):
            with self.subTest(setting=setting):
                size, _ = self.draw(env={"PAPERSIZE": setting})
                self.assertAlmostEqual(size[1], PAGES[expected][1], delta=0.01)
        papersize = self.write("papersize", "# the paper\n  legal\n")
        size, _ = self.draw(env={"PAPERCONF": str(papersize)})
        self.assertAlmostEqual(size[1], PAGES["legal"][1], delta=0.01)

    def test_a_paper_it_does_not_know_is_named_in_a_warning(self):
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        out = self.dir / "out.pdf"
        # (environment, the warning's name and source); a file without an end, or a FIFO that
        # nobody writes, is not waited for.
        cases = [
            ({"PAPERSIZE": "a5"}, "'a5' (PAPERSIZE)"),
            ({"PAPERCONF": str(self.write("conf", "b5 \n"))}, f"'b5' ({self.dir / 'conf'})"),
            ({"PAPERCONF": "/dev/zero"}, "'" + "?" * 40 + "...' (/dev/zero)"),
            ({"PAPERCONF": str(fifo)}, None),
        ]
        for env, named in cases:
            with self.subTest(env=env):
                r = run(LPTVIEW, [str(self.spool), str(out)], env=env)
                self.assertEqual(r.status, 0, r.stderr)
                warning = [] if named is None else [
                    f"lptview: warning: the system's paper {named} is not letter, a4 or legal: "
                    "letter pages"]
                self.assertEqual(r.stderr.decode().splitlines(), warning)
                size = subprocess.run(["pdfinfo", str(out)], capture_output=True, text=True)
                self.assertIn("612 x 792", size.stdout)

    def test_actual_size_keeps_the_pitch_and_a_margin_moves_the_top(self):
        _, sheets = self.draw("--paper", "a4", "--actual-size")
        tops = headings(sheets[1])
        self.assertAlmostEqual(tops[1] - tops[0], FORM, places=2)
        _, wider = self.draw("--paper", "a4", "--margin", "12")
        _, narrow = self.draw("--paper", "a4", "--margin", "0")
        self.assertTrue(0 <= headings(narrow[1])[0] <= 1, headings(narrow[1]))
        self.assertAlmostEqual(headings(wider[1])[0] - headings(narrow[1])[0], 12 / 25.4 * 72,
                               delta=0.5)
        for args in (["--paper", "a3"], ["--margin", "51"], ["--margin", "x"]):
            with self.subTest(args=args):
                r = run(LPTVIEW, [*args, str(self.spool), str(self.dir / "o.pdf")])
                self.assertEqual(r.status, 2)
                self.assertIn(args[0], r.stderr.decode())


@unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
class Output(TempDirTest):
    def setUp(self):
        super().setUp()
        self.spool = self.write("s.prn", b"one sheet\r\n")

    def test_standard_output_gives_the_bytes_of_the_file(self):
        for out, options in (("f.pdf", []), ("f.png", []), ("f.out", ["--format", "png"])):
            with self.subTest(out=out):
                r = run(LPTVIEW, [*options, str(self.spool), str(self.dir / out)])
                self.assertEqual(r.status, 0, r.stderr)
                fmt = ["--format", "png"] if out != "f.pdf" else []
                piped = run(LPTVIEW, [*fmt, str(self.spool), "-"])
                self.assertEqual(piped.status, 0, piped.stderr)
                self.assertEqual(piped.stdout, (self.dir / out).read_bytes())
        self.assertTrue((self.dir / "f.out").read_bytes().startswith(b"\x89PNG"))
        r = run(LPTVIEW, ["--format", "png", str(self.write("two.prn", b"a\f\fb")), "-"])
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stdout, b"")
        self.assertIn("standard output takes the picture of one sheet", r.stderr.decode())

    def test_a_failed_run_leaves_the_earlier_output(self):
        out = self.dir / "out.pdf"
        self.assertEqual(run(LPTVIEW, [str(self.spool), str(out)]).status, 0)
        out.chmod(0o640)
        good = out.read_bytes()
        # A folder opens as a spool but cannot be read: the run fails after the output opened.
        r = run(LPTVIEW, [str(self.dir), str(out)])
        self.assertEqual(r.status, 1)
        self.assertIn("cannot read", r.stderr.decode())
        self.assertEqual(out.read_bytes(), good)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["out.pdf", "s.prn"])
        # A good run replaces it, keeping its mode.
        self.assertEqual(run(LPTVIEW, [str(self.write("t.prn", b"other\r\n")), str(out)]).status,
                         0)
        self.assertNotEqual(out.read_bytes(), good)
        self.assertEqual(stat.S_IMODE(out.stat().st_mode), 0o640)

    def test_links_devices_and_fifos_are_written_through(self):
        full = self.dir / "full.pdf"
        full.symlink_to("/dev/full")
        r = run(LPTVIEW, [str(self.spool), str(full)])
        self.assertEqual(r.status, 1)
        self.assertIn("No space left on device", r.stderr.decode())
        self.assertEqual(os.readlink(full), "/dev/full")

        target = self.write("real.pdf", b"old")
        link = self.dir / "link.pdf"
        link.symlink_to("real.pdf")
        self.assertEqual(run(LPTVIEW, [str(self.spool), str(link)]).status, 0)
        self.assertEqual(os.readlink(link), "real.pdf")
        self.assertTrue(target.read_bytes().startswith(b"%PDF"))

        fifo = self.dir / "fifo.pdf"
        os.mkfifo(fifo)
        got = []
        reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()))
        reader.start()
        r = run(LPTVIEW, [str(self.spool), str(fifo)])
        reader.join(60)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertTrue(got[0].startswith(b"%PDF") and got[0].rstrip().endswith(b"%%EOF"))
        self.assertTrue(stat.S_ISFIFO(fifo.lstat().st_mode))
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                         ["fifo.pdf", "full.pdf", "link.pdf", "real.pdf", "s.prn"])

    def test_a_stream_cut_short_is_named(self):
        cases = [
            (b"text\x1b", "it ends in a lone ESC"),
            (b"text\x1bC", "it ends inside ESC C: 2 bytes of it came"),
            (b"text\x1bK\x0a\x00abc", "it ends inside the data of ESC K: 3 of its 10 bytes came"),
            (b"text\x1b(t\x03\x00\x01", "it ends inside the data of ESC (t: 1 of its 3 bytes came"),
        ]
        for data, message in cases:
            with self.subTest(data=data):
                r = run(LPTVIEW, ["-", str(self.dir / "cut.pdf")], stdin=data)
                self.assertEqual(r.status, 0, r.stderr)
                lines = r.stderr.decode().splitlines()
                self.assertEqual(lines[0], "lptview: warning: the stream is cut short: " + message)
                self.assertEqual([w[4] for w in read_pdf(self.dir / "cut.pdf")[0]], ["text"])


@unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
class Pictures(TempDirTest):
    def test_threads_draw_the_same_pictures_as_one(self):
        spool = self.write("s.prn", b"".join(b"sheet %d\f" % n for n in range(1, 10)))
        for threads in ("1", "4"):
            (self.dir / threads).mkdir()
            r = run(LPTVIEW, ["--threads", threads, "--dpi", "30", str(spool),
                              str(self.dir / threads / "p.png")])
            self.assertEqual(r.status, 0, r.stderr)
        names = [f"p-{n:04d}.png" for n in range(1, 10)]
        for threads in ("1", "4"):
            self.assertEqual(sorted(p.name for p in (self.dir / threads).iterdir()), names)
        for name in names:
            self.assertEqual((self.dir / "1" / name).read_bytes(),
                             (self.dir / "4" / name).read_bytes(), name)

    @unittest.skipUnless(tmux.available(), "tmux is not installed")
    def test_off_the_foreground_a_long_job_keeps_quiet(self):
        # As a printer command behind QUADRIX's screen: a process group of its own.
        fifo = self.dir / "in.prn"
        os.mkfifo(fifo)
        session = tmux.Session([str(LPTVIEW), "--dpi", "20", str(fifo), str(self.dir / "p.png")],
                               width=60, background=True)
        self.addCleanup(session.close)
        with open(fifo, "wb", buffering=0) as spool:
            start = time.monotonic()
            # Well past the second after which a job in the foreground shows its line, and a
            # sheet drawn since then.
            drawn_late = False
            while not drawn_late:
                spool.write(b"sheet\f")
                self.assertFalse(any("sheets drawn" in r for r in session.screen()))
                if time.monotonic() - start > 2:
                    late = time.monotonic()
                    # The pictures wait in the set's temporary folder until the end.
                    count = len(list(self.dir.glob(".p.png.*/p-*.png")))
                    spool.write(b"sheet\f" * 64)
                    while len(list(self.dir.glob(".p.png.*/p-*.png"))) <= count:
                        self.assertLess(time.monotonic() - late, 60, "no sheet drawn")
                        select.select([], [], [], 0.01)
                    drawn_late = True
        self.assertEqual(session.status(60), 0)
        self.assertFalse(any("sheets drawn" in r for r in session.screen()))

    @unittest.skipUnless(tmux.available(), "tmux is not installed")
    def test_a_long_job_shows_its_progress_on_a_terminal(self):
        fifo = self.dir / "in.prn"
        os.mkfifo(fifo)
        session = tmux.Session([str(LPTVIEW), "--dpi", "20", str(fifo),
                                str(self.dir / "p.png")], width=60)
        self.addCleanup(session.close)
        with open(fifo, "wb", buffering=0) as spool:
            # Sheets keep coming until the line shows: only a long job has one.
            sheets = 0
            while not any("sheets drawn" in row for row in session.screen()):
                spool.write(b"sheet\f")
                sheets += 1
            rows = session.screen()
        self.assertEqual(session.status(60), 0)
        line = [r for r in rows if "sheets drawn" in r][0]
        self.assertRegex(line, r"^lptview: \d+ sheets drawn$")
        rows = session.wait_for(lambda rows: not any("sheets drawn" in r for r in rows),
                                what="the line cleared")
        self.assertEqual(len(list(self.dir.glob("p-*.png"))), sheets)


if __name__ == "__main__":
    unittest.main()
