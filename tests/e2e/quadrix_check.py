"""Running the real QUADRIX on a file in a temporary folder and holding it to the model."""

import re

import quadrix_model as model
from harness import QUADRIX, TempDirTest, run

ADDRESS = re.compile(rb"\A[0-9A-F]{4}:[0-9A-F]{4}\r\n\Z")


class Ran:
    def __init__(self, result, spool):
        self.status = result.status
        self.stdout = result.stdout
        self.stderr = result.stderr
        self.spool = spool


class QuadrixTest(TempDirTest):
    maxDiff = 4000

    def quadrix(self, data, name="listing.txt", keys=b"x", lpt1=None, options=()):
        self.write(name, data)
        spool = self.dir / "spool.prn"
        if spool.exists():
            spool.unlink()
        result = run(QUADRIX, [*options, name], stdin=keys, cwd=self.dir,
                     env={"LPT1": lpt1 or str(spool)})
        return Ran(result, spool.read_bytes() if spool.exists() else None)

    def assertMatchesModel(self, data, name="listing.txt", keys=b"x", lpt1=None, options=(),
                           **model_options):
        """Runs the program and compares status, standard output and printer bytes whole;
        options go on its command line, model_options to the model."""
        ran = self.quadrix(data, name, keys, lpt1, options)
        expected = model.run(data, name, keys, self.banner(ran.stdout), **model_options)
        self.assertEqual(ran.status, expected.status, ran.stdout[-300:])
        if expected.error is None:
            self.assertBytes(ran.stdout, expected.stdout, "standard output")
        else:
            head = expected.stdout + model.report(expected.error)
            self.assertBytes(ran.stdout[:len(head)], head, "standard output")
            self.assertRegex(ran.stdout[len(head):], ADDRESS)
            self.assertEqual(len(ran.stdout), len(head) + 11)
        if lpt1 is None:
            self.assertBytes(ran.spool, expected.printer, "printer")
        return ran, expected

    def banner(self, stdout):
        """The first line, checked as far as its wording is fixed."""
        line = stdout.split(b"\r\n", 1)[0]
        self.assertTrue(line.startswith(model.BANNER_START), line)
        self.assertGreater(len(line), len(model.BANNER_START))
        return line

    def assertBytes(self, actual, expected, what):
        if actual == expected:
            return
        if actual is None or expected is None:
            self.fail(f"{what}: got {actual!r:.200}, expected {expected!r:.200}")
        at = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b),
                  min(len(actual), len(expected)))
        self.fail(f"{what} differs at byte {at} (lengths {len(actual)}, {len(expected)}):\n"
                  f"  got      {actual[max(0, at - 60):at + 60]!r}\n"
                  f"  expected {expected[max(0, at - 60):at + 60]!r}")


def sheets(spool):
    """The printed rows of a spool, sheet by sheet: each row is (heading, [60 text lines]).
    Checks the frame of the stream on the way: set-up first, reset last, and exactly two form
    feeds a sheet: one after the upper row, one after the lower row or at once in its place."""
    assert spool.startswith(model.SETUP + b"\n"), spool[:20]
    assert spool.endswith(model.RESET), spool[-20:]
    body = spool[len(model.SETUP) + 1:-len(model.RESET)]
    at = 0

    def row():
        nonlocal at
        lines = []
        for _ in range(62):
            end = body.index(b"\r\n", at)
            lines.append(body[at:end])
            at = end + 2
        assert lines[0].startswith(b"Printing pages "), lines[0]
        assert lines[1] == b"", lines[1]
        assert body[at] == 0x0C, body[at:at + 20]
        at += 1
        return lines[0], lines[2:]

    result = []
    while at < len(body):
        upper = row()
        if body[at] == 0x0C:
            at += 1
            result.append([upper])
        else:
            result.append([upper, row()])
    return result


def right(line):
    """The right page's text of a printed line (columns 82 on)."""
    assert line[79:81] == b"| ", line
    return line[81:]


def left(line):
    assert line[79:81] == b"| ", line
    return line[:79].rstrip(b" ")
