"""Both programs under Valgrind on a few real jobs: no read or write outside an object (partial
loads count), and the same status, output bytes, printer bytes and messages as without it."""

import os
import unittest

from harness import PAGORA, QUADRIX, TempDirTest, crlf_lines, run

VALGRIND = [os.environ.get("QP_VALGRIND", "valgrind"), "-q", "--partial-loads-ok=no",
            "--error-exitcode=1"]


def quadrix_job():
    """Form feeds at several columns, tabs, lines past column 79, blank and 8-bit lines."""
    lines = []
    for i in range(1, 400):
        if i % 7 == 0:
            lines.append(b"\tindented\t%d\tend" % i)
        elif i % 11 == 0:
            lines.append(b"y" * (i % 70) + b"\f next %d" % i)
        elif i % 13 == 0:
            lines.append(b"long " * (17 + i % 9) + b"\x10\x01\xe9")
        elif i % 17 == 0:
            lines.append(b"")
        else:
            lines.append(b"line %d \x84\xfe" % i)
    return crlf_lines(lines)


def paged_input(pages):
    lines = []
    for p in range(pages):
        for r in range(60):
            lines.append(b"\tpage %d row %d" % (p, r) + b" wide" * (r % 20))
        lines += [b"", b" ", b"", b"margin %d" % p if p % 3 == 0 else b"", b"", b"\f"]
    return crlf_lines(lines)


class UnderValgrind(TempDirTest):
    def assertSameUnderValgrind(self, program, data, keys=b"", spooled=False):
        self.write("LIST.TXT", data)
        spool = self.dir / "spool.prn"
        env = {"LPT1": str(spool)} if spooled else {}

        def once(prefix):
            if spool.exists():
                spool.unlink()
            if prefix:
                r = run(prefix[0], [*prefix[1:], str(program), "LIST.TXT"], stdin=keys,
                        cwd=self.dir, env=env, timeout=600)
            else:
                r = run(program, ["LIST.TXT"], stdin=keys, cwd=self.dir, env=env)
            return r, spool.read_bytes() if spool.exists() else None

        plain, plain_spool = once([])
        checked, checked_spool = once(VALGRIND)
        self.assertEqual(checked.stderr, plain.stderr)  # Valgrind's reports land here
        self.assertEqual(checked.status, plain.status)
        self.assertEqual(checked.stdout, plain.stdout)
        self.assertEqual(checked_spool, plain_spool)
        return plain, plain_spool

    def test_quadrix_spooled_job(self):
        ran, spool = self.assertSameUnderValgrind(QUADRIX, quadrix_job(), keys=b"x", spooled=True)
        self.assertEqual(ran.status, 0)
        self.assertIn(b"\x0c", spool)

    def test_quadrix_short_lines(self):
        # 200 KB of short lines: the counters' status items and lines ending near a block's end.
        data = crlf_lines([b"%d" % i for i in range(36000)])
        ran, _ = self.assertSameUnderValgrind(QUADRIX, data, keys=b"x", spooled=True)
        self.assertEqual(ran.status, 0)

    def test_pagora_paged_input(self):
        ran, _ = self.assertSameUnderValgrind(PAGORA, paged_input(40))
        self.assertEqual(ran.status, 0)
        self.assertIn(b"margin 3\r\n", ran.stdout)


if __name__ == "__main__":
    unittest.main()
