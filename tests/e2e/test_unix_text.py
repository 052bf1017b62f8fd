"""--unix: a lone LF ends a line in both programs; QUADRIX reads UTF-8 as code page 437
characters, held to the model (Python's own cp437 codec and the near forms of the quotes, dashes
and ellipsis), and PAGORA writes LF line ends to redirected output."""

import quadrix_model as model
from harness import PAGORA, TempDirTest, run
from quadrix_check import QuadrixTest


def utf8(text):
    return text.encode("utf-8")


class LineEnds(QuadrixTest):
    # name, the file's bytes
    CASES = [
        ("lf", b"".join(b"unix line %d\n" % i for i in range(1, 130))),
        ("crlf", b"".join(b"dos line %d\r\n" % i for i in range(1, 70))),
        ("cr", b"".join(b"mac line %d\r" % i for i in range(1, 70))),
        ("mixed", b"a\nb\r\nc\rd\n\re\r\r\nf\n\ng\x00h\ni"),
        ("end of file byte", b"kept\nkept too\x1anever\nread\n"),
        ("empty lines", b"\n\n\r\n\r\r\n"),
        ("form feeds", b"page one\n\x0cpage two\n" + b"filler\n" * 70 + b"\x0c\n"),
        ("long unix", b"".join(b"%05d long unix line of a file past 32767 bytes\n" % i
                               for i in range(3000))),
        ("empty", b""),
    ]

    def test_lone_lf_ends_a_line(self):
        for name, data in self.CASES:
            for options in (["-u"], ["--unix"], ["--un"]):
                with self.subTest(file=name, options=options):
                    ran, _ = self.assertMatchesModel(data, options=options, unix=True)
                    self.assertEqual(ran.stderr, b"")

    def test_bundled_with_the_other_options(self):
        data = self.CASES[0][1]
        for options, model_options in [(["-uy"], {"yes": True}), (["-yu"], {"yes": True}),
                                       (["-un"], {"dry_run": True}),
                                       (["-nu", "--unix"], {"dry_run": True})]:
            with self.subTest(options=options):
                self.assertMatchesModel(data, keys=b"", options=options, unix=True,
                                        **model_options)

    def test_pagora_writes_lf_line_ends(self):
        page = b"".join(b"body %d\n" % i for i in range(1, 61)) + b"\n" * 5 + b" \n"
        # the file, PAGORA's output
        cases = [
            (page * 2, b"".join(b"body %d\n" % i for i in range(1, 61)) * 2),
            (page.replace(b"\n", b"\r\n"), b"".join(b"body %d\n" % i for i in range(1, 61))),
            (b"one\ntwo\rthree\r\nfour", b"one\ntwo\nthree\nfour\n"),
            (utf8("caf\u00e9 \u2500\u2500\n"), utf8("caf\u00e9 \u2500\u2500\n")),  # bytes as read
        ]
        for data, expected in cases:
            with self.subTest(data=data[:16]):
                self.write("in.txt", data)
                r = run(PAGORA, ["-u", "in.txt"], cwd=self.dir)
                self.assertEqual((r.status, r.stdout, r.stderr), (0, expected, b""))


class Utf8Characters(QuadrixTest):
    CASES = [
        ("70 two-byte characters, not cut", utf8("\u00e9" * 70 + "\n")),
        ("80 two-byte characters, cut", utf8("\u00e9" * 80 + "\nnext\n")),
        ("79 three-byte and one ASCII", utf8("\u2500" * 79 + "x\n")),
        ("box drawing", utf8("\u250c\u2500\u2510\n\u2502 \u2502\n\u2514\u2500\u2518\n")),
        ("near forms", utf8("\u2018a\u2019 \u201cb\u201d \u201a\u201e \u2032\u2033 "
                            "\u2010\u2011\u2012\u2013\u2014\u2015\u2212 wait\u2026\n")),
        ("none in code page 437", utf8("\u20ac \u4e2d\u6587 \U0001f600 \u0100\n")),
        ("no-break space and symbols", utf8("a\u00a0b \u00b0 \u00b1 \u00b2 \u00bd \u03c0 "
                                            "\u221e \u2248 \u25a0\n")),
        ("a BOM at the start", utf8("\ufeffstarts with a BOM\nline two\n")),
        ("a BOM later", utf8("first\n\ufeffnot at the start\n")),
        ("only a BOM", utf8("\ufeff")),
        ("invalid and overlong", b"\xc0\x80 \xe0\x80\x80 \xed\xa0\x80 \xf4\x90\x80\x80 \xf5 "
                                 b"\x80 \xc3\n\xe2\x82\n\xe2\x82x\xc3\xa9\xff\xfe\n"
                                 b"a NUL in a sequence: \xc3\x00\xa9\n"),
        ("tabs after multi-byte characters", utf8("\u00e9\tafter\n\u2500\u2500\t|\n"
                                                  + "\u00e9" * 7 + "\tx\n" + "\u00e8" * 8
                                                  + "\ty\n" + "\u00e0\t" * 10 + "end\n")),
        ("a long line of them is echoed as characters", utf8("\u00fc" * 100 + "\n")),
        ("CR LF lines", utf8("r\u00e9sum\u00e9\r\nna\u00efve\r\n")),
        ("cp437 bytes that are no UTF-8", b"\xc4\xc4\xc4\xbf box \x82t\x82\n"),
        ("every code page 437 character", b"".join(
            bytes(range(b, b + 16)).decode("cp437").encode() + b"\n" for b in range(128, 256, 16))),
    ]
    # Lines whose sequences and line ends fall on every place of a 64 KiB read's end; the
    # second kind holds only characters that are mapped 64 bytes at a time.
    BOUNDARIES = [("boundary %d, %s" % (shift, last), b"." * shift + utf8(
        "".join(("\u00e9" * 20 + "\u2500" * 7 + last + ("\r\n" if i % 3 else "\n"))
                for i in range(1200)))) for shift in range(4)
        for last in ("\U0001f600", "\u2588\u2591 \u201cq\u201d \u00a0\u253c")]

    def test_characters_are_code_page_437_bytes(self):
        for name, data in self.CASES + self.BOUNDARIES:
            with self.subTest(file=name):
                ran, _ = self.assertMatchesModel(data, options=["-u"], unix=True)
                self.assertEqual(ran.stderr, b"")

    def test_the_pre_scan_counts_characters(self):
        ran = self.quadrix(self.CASES[0][1], options=["-u"])
        self.assertIn(b"No truncation problems found", ran.stdout)
        ran = self.quadrix(self.CASES[1][1], options=["-u"])
        self.assertIn(b"Truncation of  1  bytes will occur\r\n" + b"\x82" * 80 + b"\r\n\r\n",
                      ran.stdout)

    def test_a_utf8_name_is_code_page_437_in_the_heading(self):
        for name in ("r\u00e9sum\u00e9.txt", "\u2500box\u2500.txt"):
            with self.subTest(name=name):
                ran, _ = self.assertMatchesModel(b"a line\n", name=name, options=["-u"],
                                                 unix=True)
                heading = b"of " + model.characters(name.encode().upper()) + b" -"
                self.assertIn(heading, ran.spool)

    def test_without_unix_nothing_changes(self):
        # Python's own codec, apart from the model: the bytes as they are.
        for name, data in self.CASES:
            with self.subTest(file=name):
                self.assertMatchesModel(data)
