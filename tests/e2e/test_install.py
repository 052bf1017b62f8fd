"""What cmake --install puts where: the manual pages name the sample where it is, and the README
shipped beside it links to nothing the installation lacks."""

import gzip
import re
import shutil
import subprocess
import unittest

from harness import BIN_DIR, TempDirTest


@unittest.skipUnless(shutil.which("cmake") and (BIN_DIR / "cmake_install.cmake").exists(),
                     "no CMake build folder to install from")
class Install(TempDirTest):
    def install(self, prefix):
        done = subprocess.run(["cmake", "--install", str(BIN_DIR), "--prefix", str(prefix)],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_manuals_and_readme_match_the_installation(self):
        for prefix in (self.dir / "usr", self.dir / "opt" / "quadrix"):
            with self.subTest(prefix=prefix):
                self.install(prefix)
                docs = prefix / "share" / "doc" / "quadrix"
                self.assertTrue((docs / "sample.txt").is_file())
                for page in ("quadrix", "pagora"):
                    text = gzip.decompress(
                        (prefix / "share" / "man" / "man1" / f"{page}.1.gz").read_bytes()).decode()
                    named = re.findall(r"^\.I (\S*/sample\.txt)$", text, re.M)
                    self.assertEqual(named, [str(docs / "sample.txt")], page)
                readme = (docs / "README.md").read_text()
                links = [t for t in re.findall(r"\]\(([^)#]*)[^)]*\)", readme)
                         if t and not re.match(r"[a-z]+:", t)]
                self.assertIn("docs/sample-sheet.png", links)
                for target in links:
                    self.assertTrue((docs / target).exists(), target)
