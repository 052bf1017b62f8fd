"""PAGORA on real files: standard output byte for byte, the fatal reports and the ends of a run."""

import os
import pty
import random
import re
import subprocess
import unittest

from harness import PAGORA, QUADRIX, TempDirTest, crlf_lines, run

REPORT = re.compile(
    rb"^\r\n([^\r\n]*) in line No line number in module PAGORA   at address "
    rb"[0-9A-F]{4}:[0-9A-F]{4}\r\n$")

ADDRESS = rb"at address [0-9A-F]{4}:[0-9A-F]{4}"
FILLER = [" "] * 54


def body(tag, count=60):
    return ["%s body %d" % (tag, i) for i in range(1, count + 1)]


def page(tag, margin):
    """One 66-line block: 60 body lines, then the six margin lines given."""
    assert len(margin) == 6
    return body(tag) + margin


class PagoraTest(TempDirTest):
    def pagora(self, data, name="IN.TXT", args=None):
        if data is not None:
            self.write(name, data)
        return run(PAGORA, [name] if args is None else args, cwd=self.dir)

    def assertOutput(self, data, expected_lines):
        r = self.pagora(data)
        self.assertEqual(r.status, 0, r.stdout[-300:])
        self.assertEqual(r.stdout, crlf_lines(expected_lines))
        self.assertEqual(r.stderr, b"")

    def assertReportAlone(self, result, message):
        self.assertEqual(result.status, 1)
        m = REPORT.match(result.stdout)
        self.assertIsNotNone(m, result.stdout)
        self.assertEqual(m.group(1), message)


class Repagination(PagoraTest):
    def test_page_layouts(self):
        blank = ["", " ", "", "", " ", ""]
        cases = [
            ("empty file", [], []),
            ("fewer than 60 lines, a blank one among them",
             ["one", "", "  three  ", "four"], ["one", "", "  three  ", "four"]),
            ("66 lines with a blank margin", page("a", blank), body("a")),
            ("132 lines", page("a", blank) + page("b", blank), body("a") + body("b")),
            ("a footer on line 63", page("a", ["", "", "- 1 -", "", "", ""]),
             body("a") + ["- 1 -"] + FILLER),
            ("six margin lines", page("a", ["m1", "m2", "m3", "m4", "m5", "m6"]),
             body("a") + ["m1", "m2", "m3", "m4", "m5", "m6"] + FILLER),
            ("two spaces count as text", page("a", ["", "  ", "", "", "", ""]),
             body("a") + ["  "] + FILLER),
            ("a tab counts as text", page("a", ["", "", "\t", "", "", ""]),
             body("a") + ["\t"] + FILLER),
            ("a form feed counts as text", page("a", ["\f", "", "", "", "", ""]),
             body("a") + ["\f"] + FILLER),
            ("mixed margin keeps the text lines in order", page("a", ["", "x", " ", "y", "", "z"]),
             body("a") + ["x", "y", "z"] + FILLER),
            ("a text margin between blank ones",
             page("a", blank) + page("b", ["", "", "", "", "", "f"]) + page("c", blank),
             body("a") + body("b") + ["f"] + FILLER + body("c")),
            ("ends inside a margin after a text line", body("a") + ["", "foot", ""],
             body("a") + ["foot"] + FILLER),
            ("ends inside a margin before any text", body("a") + ["", " "], body("a")),
            ("ends inside a body", page("a", blank) + body("b", 30), body("a") + body("b", 30)),
        ]
        for name, lines, expected in cases:
            with self.subTest(name):
                self.assertOutput(crlf_lines(lines), expected)

    def test_a_last_line_without_a_line_end_gets_one(self):
        self.assertOutput(b"one\r\ntwo", ["one", "two"])
        self.assertOutput(b"x" * 300, ["x" * 300])  # long lines are not cut or wrapped

    def test_lines_end_by_the_input_rules(self):
        # A lone CR ends a line; NUL is dropped; the first 1Ah ends the input.
        self.assertOutput(b"a\rb\r\nc\0d\r\ne\x1af\r\n", ["a", "b", "cd", "e"])

    def test_line_bytes_pass_unchanged_across_output_blocks(self):
        # Lines of every length up to 100 with the bytes the output rules look at (controls
        # below 14 but CR, LF and NUL, which the input rules take) among plain ones, enough to
        # fill several output blocks.
        rng = random.Random(8)
        alphabet = bytes(range(1, 10)) + b"\x0b\x0c" + bytes(range(14, 256))
        alphabet = bytes(b for b in alphabet if b != 0x1A)
        lines, expected = [], []
        while len(expected) < 6000:
            if len(lines) % 66 >= 60:
                lines.append(b"")
                continue
            line = bytes(rng.choice(alphabet) for _ in range(rng.randint(0, 100)))
            lines.append(line)
            expected.append(line)
        self.assertOutput(crlf_lines(lines), expected)
        # A regular file as standard output is written behind the program: the same bytes.
        with open(self.dir / "OUT", "wb") as out:
            done = subprocess.run([str(PAGORA), "IN.TXT"], cwd=self.dir, stdout=out,
                                  stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual((self.dir / "OUT").read_bytes(), crlf_lines(expected))

    def test_lf_only_line_ends_make_one_line(self):
        # 70 lines, rows 61 to 66 blank: read as one line, so nothing is dropped. Each LF of it
        # leaves as CR LF, like any LF written to redirected output.
        lines = ["line %d" % i for i in range(1, 71)]
        for i in range(60, 66):
            lines[i] = ""
        data = b"".join(l.encode() + b"\n" for l in lines)
        r = self.pagora(data)
        self.assertEqual(r.status, 0)
        self.assertEqual(r.stdout, data.replace(b"\n", b"\r\n") + b"\r\n")

    def test_lf_only_line_past_32767_bytes_is_illegal_function_call(self):
        self.assertEqual(self.pagora(b"x\n" * 16383 + b"y").stdout,
                         (b"x\r\n" * 16383) + b"y\r\n")  # 32767 bytes: fine
        r = self.pagora(b"first\r\n" + b"x\n" * 16384)
        self.assertEqual(r.status, 1)
        self.assertTrue(r.stdout.startswith(b"first\r\n"), r.stdout[:40])
        m = REPORT.match(r.stdout[len(b"first\r\n"):])
        self.assertIsNotNone(m, r.stdout[:100])
        self.assertEqual(m.group(1), b"Illegal function call")


class Failures(PagoraTest):
    def test_no_argument_and_blank_argument(self):
        for args in ([], ["  "]):
            with self.subTest(args=args):
                self.assertReportAlone(self.pagora(None, args=args), b"Bad file name or number")

    def test_missing_file_and_missing_directory(self):
        self.assertReportAlone(self.pagora(None, args=["NONE.TXT"]), b"File not found")
        self.assertReportAlone(self.pagora(None, args=["NODIR/IN.TXT"]), b"Path not found")

    def test_report_is_also_on_a_terminal_standard_error(self):
        master, slave = pty.openpty()
        try:
            done = subprocess.run([str(PAGORA), "NONE.TXT"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=slave, timeout=30)
            os.close(slave)
            slave = -1
            seen = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal closed
                    break
                if not chunk:
                    break
                seen += chunk
        finally:
            if slave >= 0:
                os.close(slave)
            os.close(master)
        self.assertEqual(done.returncode, 1)
        self.assertIsNotNone(REPORT.match(done.stdout))
        # The terminal turns the LF into CR LF.
        self.assertRegex(seen, rb"^File not found in line No line number in module PAGORA   "
                               rb"at address [0-9A-F]{4}:[0-9A-F]{4}\r\n"
                               rb"pagora: NONE.TXT: No such file or directory\r\n$")

    def test_a_failed_write_is_an_error(self):
        self.write("IN.TXT", crlf_lines(body("a")))
        with open("/dev/full", "wb") as full:
            done = subprocess.run([str(PAGORA), "IN.TXT"], cwd=self.dir, stdout=full,
                                  stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, rb"^Disk full in line No line number in module PAGORA   "
                                      + ADDRESS + rb"\n$")

    def test_where_the_report_is_seen(self):
        # Standard error gets a copy unless it is standard output's own file; when standard
        # output cannot take the report, standard error gets it alone, and only the first.
        # The hint after the copy goes where the copy goes.
        line = rb"File not found in line No line number in module PAGORA   " + ADDRESS
        hint = rb"pagora: NONE.TXT: No such file or directory\n"
        cases = [
            ("2>err.txt", 'exec "$0" NONE.TXT > out.txt 2> err.txt', b"\r\n" + line + b"\r\n",
             line + b"\n" + hint),
            (">out 2>&1", 'exec "$0" NONE.TXT > out.txt 2>&1', b"\r\n" + line + b"\r\n", None),
            (">/dev/full", 'exec "$0" NONE.TXT > /dev/full 2> err.txt', None, line + b"\n" + hint),
        ]
        for name, script, out, err in cases:
            with self.subTest(name):
                for f in ("out.txt", "err.txt"):
                    if (self.dir / f).exists():
                        (self.dir / f).unlink()
                done = subprocess.run(["bash", "-c", script, str(PAGORA)], cwd=self.dir,
                                      stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual(done.returncode, 1)
                if out is not None:
                    self.assertRegex((self.dir / "out.txt").read_bytes(), b"^" + out + b"$")
                if err is not None:
                    self.assertRegex((self.dir / "err.txt").read_bytes(), b"^" + err + b"$")

    def test_the_output_is_the_input(self):
        # >> would feed the output back into the input without end: refused before any
        # output, the file unchanged. QUADRIX, which shows a banner first, holds it back.
        data = crlf_lines(body("self") * 40)
        for program, module in [(PAGORA, b"PAGORA   "), (QUADRIX, b"QUADRIX  ")]:
            with self.subTest(program=program.name):
                path = self.write("SELF.TXT", data)
                done = subprocess.run(["bash", "-c", 'exec "$0" SELF.TXT >> SELF.TXT',
                                       str(program)], cwd=self.dir, stdin=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, timeout=30)
                self.assertEqual(done.returncode, 1)
                self.assertRegex(done.stderr, rb"^File already open in line No line number in "
                                              rb"module " + module + ADDRESS + rb"\n" +
                                              program.name.encode() +
                                              rb": SELF.TXT: it is the file standard output "
                                              rb"writes to\n$")
                self.assertEqual(path.read_bytes(), data)

    def test_closed_pipe_ends_quietly(self):
        self.write("IN.TXT", crlf_lines(body("a")) * 20000)  # far more than a pipe holds
        done = subprocess.run(
            ["bash", "-c", '"$0" IN.TXT | head -n 1; echo "status ${PIPESTATUS[0]}" >&2',
             str(PAGORA)],
            cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual(done.stdout, b"a body 1\r\n")
        self.assertEqual(done.stderr, b"status 141\n")


class EveryBlock(PagoraTest):
    def test_input_past_block_999999_is_processed(self):
        # 999999 blocks of lone-CR empty lines (one byte a line), then one more line.
        blocks = 999999
        self.write("IN.TXT", b"\r" * (66 * blocks) + b"after the last DOS block\r\n")
        with open(self.dir / "OUT", "wb") as out:
            done = subprocess.run([str(PAGORA), "IN.TXT"], cwd=self.dir, stdout=out,
                                  stderr=subprocess.PIPE, timeout=500)
        self.assertEqual(done.returncode, 0, done.stderr)
        tail = b"after the last DOS block\r\n"
        self.assertEqual((self.dir / "OUT").stat().st_size, blocks * 60 * 2 + len(tail))
        with open(self.dir / "OUT", "rb") as out:
            out.seek(-len(tail) - 4, os.SEEK_END)
            self.assertEqual(out.read(), b"\r\n\r\n" + tail)


if __name__ == "__main__":
    unittest.main()
