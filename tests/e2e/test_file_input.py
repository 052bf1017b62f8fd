"""Opening the input file on a real file system, seen through PAGORA: the name arrives
upper-cased and is matched ignoring case, and every refusal has its own error."""

import os
import re
import subprocess
import unittest

from harness import PAGORA, Result, TempDirTest, run

REPORT = re.compile(
    rb"^\r\n([^\r\n]*) in line No line number in module PAGORA   at address "
    rb"[0-9A-F]{4}:[0-9A-F]{4}\r\n$")


class FileInputTest(TempDirTest):
    def open_args(self, args, preexec=None):
        if preexec is None:
            return run(PAGORA, args, cwd=self.dir)
        done = subprocess.run([str(PAGORA), *args], cwd=self.dir, stdin=subprocess.DEVNULL,
                              capture_output=True, preexec_fn=preexec, timeout=60)
        return Result(done.returncode, done.stdout, done.stderr)

    def assertOpens(self, args, content):
        r = self.open_args(args)
        self.assertEqual((r.status, r.stdout), (0, content + b"\r\n"), args)

    def assertRefused(self, args, message, **kw):
        r = self.open_args(args, **kw)
        self.assertEqual(r.status, 1, args)
        m = REPORT.match(r.stdout)
        self.assertIsNotNone(m, (args, r.stdout))
        self.assertEqual(m.group(1), message, args)


class Lookup(FileInputTest):
    def test_names_match_ignoring_case(self):
        self.write("readme.txt", b"lower")
        self.write("Sub/Deeper/Notes.Txt", b"deep")
        self.assertOpens(["README.TXT"], b"lower")
        self.assertOpens(["readme.txt"], b"lower")
        self.assertOpens(["sub/DEEPER/notes.txt"], b"deep")
        self.assertOpens(["SUB\\DEEPER\\NOTES.TXT"], b"deep")
        self.assertOpens(["./sub/../Sub/./deeper/notes.txt"], b"deep")
        self.assertOpens([str(self.dir / "Sub" / "Deeper" / "Notes.Txt").upper()], b"deep")

    def test_exact_spelling_wins_then_byte_order(self):
        for name in ("ReadMe.txt", "README.TXT", "readme.txt"):
            self.write(name, name.encode())
        self.assertOpens(["readme.txt"], b"readme.txt")
        self.assertOpens(["ReadMe.txt"], b"ReadMe.txt")
        self.assertOpens(["README.TXT"], b"README.TXT")
        self.assertOpens(["rEADME.TXT"], b"README.TXT")  # none exact: first in byte order

    def test_blanks_stay_in_the_name(self):
        self.write("name.txt", b"plain")
        self.write("spaced.txt ", b"spaced")
        self.write("two words", b"joined")
        self.assertOpens(["  name.txt"], b"plain")  # leading blanks are skipped
        self.assertOpens(["spaced.txt "], b"spaced")
        self.assertRefused(["name.txt "], b"File not found")
        self.assertOpens(["two", "words"], b"joined")  # arguments join with one blank

    def test_standard_input_and_pipes_by_name(self):
        self.write("in.txt", b"a\r\nb\x1ac\r\n")
        with open(self.dir / "in.txt", "rb") as f:
            done = subprocess.run([str(PAGORA), "/dev/stdin"], stdin=f, capture_output=True)
        self.assertEqual(done.stdout, b"a\r\nb\r\n")
        # A pipe carries a file's bytes: 1Ah still ends them.
        done = subprocess.run(["bash", "-c", 'cat in.txt | "$0" /dev/stdin', str(PAGORA)],
                              cwd=self.dir, capture_output=True)
        self.assertEqual(done.stdout, b"a\r\nb\r\n")


class Refusals(FileInputTest):
    def test_missing_file_and_path(self):
        self.write("file.txt", b"x")
        os.mkdir(self.dir / "dir")
        self.assertRefused(["none.txt"], b"File not found")
        self.assertRefused(["dir/none.txt"], b"File not found")
        self.assertRefused(["nodir/file.txt"], b"Path not found")
        self.assertRefused(["nodir/deeper/file.txt"], b"Path not found")
        self.assertRefused(["file.txt/inner.txt"], b"Path not found")  # a file as a directory

    def test_directory_is_no_file(self):
        os.mkdir(self.dir / "dir")
        self.assertRefused(["dir"], b"Path/File access error")
        self.assertRefused(["."], b"Path/File access error")

    def test_bad_names(self):
        for name in ["a+b", "a<b", "a|b", "*.txt", "a?", "c:file.txt", "a\tb", "a\x01b",
                     "caf\xe9", "a\x7fb", "...", "..x/file"]:
            with self.subTest(name=name):
                self.write("a+b", b"exists")  # even a file of that name is refused
                self.assertRefused([name], b"Bad file name")
        depth = len(self.dir.resolve().parts)  # the root counts as a part
        self.assertRefused(["../" * depth + "etc/passwd"], b"Bad file name")
        self.assertRefused(["/.."], b"Bad file name")

    def test_no_permission(self):
        self.write("secret.txt", b"x")
        os.chmod(self.dir / "secret.txt", 0)
        preexec = None
        if os.geteuid() == 0:
            # Root reads anything: run as nobody, who needs to reach the folder and the binary.
            os.chmod(self.dir, 0o755)
            nobody = 65534
            probe = subprocess.run(["setpriv", "--reuid=%d" % nobody, "--regid=%d" % nobody,
                                    "--clear-groups", "test", "-x", str(PAGORA)],
                                   capture_output=True)
            if probe.returncode != 0:
                self.skipTest("running as root, and user nobody cannot run %s, so the file "
                              "would stay readable" % PAGORA)

            def preexec():
                os.setgroups([])
                os.setgid(nobody)
                os.setuid(nobody)
        self.assertRefused(["secret.txt"], b"Path/File access error", preexec=preexec)
        os.chmod(self.dir / "secret.txt", 0o644)
        os.mkdir(self.dir / "locked")
        self.write("locked/inside.txt", b"x")
        os.chmod(self.dir / "locked", 0)
        self.assertRefused(["locked/inside.txt"], b"Path/File access error", preexec=preexec)
        os.chmod(self.dir / "locked", 0o755)


if __name__ == "__main__":
    unittest.main()
