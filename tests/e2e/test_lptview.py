"""lptview on real spool files: QUADRIX's printer bytes drawn as sheets, read back from the
PDF with pdftotext -bbox and from the PNG pixels."""

import re
import shutil
import struct
import subprocess
import unittest
import zlib

from harness import BIN_DIR, QUADRIX, TempDirTest, crlf_lines, run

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
    """Width, height and rows of grey levels of a non-interlaced 8-bit RGB or RGBA PNG."""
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
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    channels = 3 if colour == 2 else 4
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
        one = read_pdf(self.view(spool, "one.pdf", "--threads", "1"))
        many = read_pdf(self.view(spool, "many.pdf", "--threads", "4"))
        self.assertEqual(len(many), 35)
        self.assertEqual(one, many)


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
            ([str(spool)], 2, "usage"),
            (["--dpi", "0", str(spool), str(self.dir / "o.png")], 2, "--dpi"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                r = run(LPTVIEW, args)
                self.assertEqual(r.status, status)
                self.assertIn(message, r.stderr.decode())
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["s.pdf", "s.prn"])

    def test_standard_input(self):
        r = run(LPTVIEW, ["-", str(self.dir / "in.pdf")], stdin=b"from a pipe\f")
        self.assertEqual(r.status, 0, r.stderr)
        sheets = read_pdf(self.dir / "in.pdf")
        self.assertEqual([[w[4] for w in s] for s in sheets], [["from", "a", "pipe"]])


if __name__ == "__main__":
    unittest.main()
