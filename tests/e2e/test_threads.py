"""Runs that keep many threads busy at once, for the ThreadSanitizer build (the tsan workflow),
which ends a run at the first race it sees. Elsewhere they are left out: they only check what
other tests check, and a race there goes unseen."""

import os
import subprocess
import unittest

from harness import BIN_DIR, QUADRIX, SANITIZER, TempDirTest, crlf_lines, run

LPTVIEW = BIN_DIR / "lptview" / "lptview"


@unittest.skipUnless(SANITIZER == "thread", "only ThreadSanitizer sees a race")
@unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
class DrawingThreads(TempDirTest):
    def test_many_documents_drawn_on_eight_threads(self):
        # Each drawing thread's PDF asks for the local time of its date; with TZ unset the C
        # library reads the zone again on every call. A run found that race six times in ten.
        self.write("LONG.TXT", crlf_lines(f"line {i}" for i in range(100_000)))
        made = run(QUADRIX, ["-y", "LONG.TXT"], env={"LPT1": "long.prn"}, cwd=self.dir)
        self.assertEqual(made.status, 0)
        unset = {k: v for k, v in os.environ.items() if k != "TZ"}
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                drawn = subprocess.run([str(LPTVIEW), "--threads", "8", "long.prn", "long.pdf"],
                                       cwd=self.dir, env=unset, capture_output=True, timeout=300)
                self.assertEqual(drawn.returncode, 0, drawn.stderr[-2000:])
                self.assertTrue((self.dir / "long.pdf").read_bytes().startswith(b"%PDF-"))


if __name__ == "__main__":
    unittest.main()
