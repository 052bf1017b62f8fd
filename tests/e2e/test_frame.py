"""The frame on redirected handles: byte rules, reports and exit statuses."""

import re
import signal
import subprocess
import tempfile
import unittest

from harness import FRAME_PROBE, run

REPORT = re.compile(rb"\r\n(.*) in line No line number in module PROBE    at address [0-9A-F]{4}:[0-9A-F]{4}\r\n$")


class RedirectedOutput(unittest.TestCase):
    def test_byte_rules(self):
        cases = [
            (["text:AB", "endline"], b"AB\r\n"),
            (["text:A\\nB", "endline"], b"A\r\nB\r\n"),
            (["text:A\\0B\\tC", "endline"], b"AB\tC\r\n"),
            (["text:" + "x" * 76, "int:123"], b"x" * 76 + b"\r\n 123 "),
            (["text:" + "x" * 75, "int:123"], b"x" * 75 + b" 123 "),
            (["text:AB", "col1", "text:C"], b"ABC"),
            (["text:A", "bell", "text:B"], b"A\aB"),
            (["real:2.5", "real:12345678", "real:0.25"], b" 2.5  1.234568E+07  .25 "),
        ]
        for ops, expected in cases:
            with self.subTest(ops=ops):
                r = run(FRAME_PROBE, ops)
                self.assertEqual(r.status, 0)
                self.assertEqual(r.stdout, expected)

    def test_fatal_report_and_status(self):
        r = run(FRAME_PROBE, ["text:before", "error:53", "text:after"])
        self.assertEqual(r.status, 1)
        self.assertTrue(r.stdout.startswith(b"before"))
        m = REPORT.search(r.stdout)
        self.assertIsNotNone(m, r.stdout)
        self.assertEqual(m.group(1), b"File not found")
        self.assertNotIn(b"after", r.stdout)

    def test_exhausted_input_at_a_key_wait_ends_normally(self):
        r = run(FRAME_PROBE, ["key", "text:never"], stdin=b"")
        self.assertEqual((r.status, r.stdout), (0, b""))
        r = run(FRAME_PROBE, ["key", "key"], stdin=b"\x1bq")
        self.assertEqual(r.stdout, b"key 27 \r\nkey 113 \r\n")

    def test_sigint_during_a_long_run_breaks_with_all_output_written(self):
        with tempfile.TemporaryFile() as sink:
            proc = subprocess.Popen([str(FRAME_PROBE), "text:started", "loop:100000", "busy"],
                                    stdin=subprocess.DEVNULL, stdout=sink, stderr=subprocess.PIPE)
            self.assertEqual(proc.stderr.readline(), b"busy\n")  # the loop is done
            proc.send_signal(signal.SIGINT)
            proc.communicate(timeout=10)
            sink.seek(0)
            out = sink.read()
        self.assertEqual(proc.returncode, 130)
        self.assertTrue(out.startswith(b"started"))
        self.assertTrue(out.endswith(b"Status  100000 *Break*"), out[-60:])

    def test_full_disk_is_reported_on_standard_error(self):
        with open("/dev/full", "wb") as full:
            done = subprocess.run([str(FRAME_PROBE), "loop:100000"], stdout=full,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=30)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, rb"^Disk full in line No line number in module PROBE    at address [0-9A-F]{4}:[0-9A-F]{4}\n$")


if __name__ == "__main__":
    unittest.main()
