"""Opening the input file on a real file system, seen through PAGORA: the name arrives
upper-cased and is matched ignoring case, every byte but a control byte or a wildcard may be in
it, and every refusal has its own error and a hint that names the file and the reason."""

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

    def assertRefused(self, args, message, hint=None, **kw):
        """hint: what follows "pagora: " on standard error, after the report's copy."""
        r = self.open_args(args, **kw)
        self.assertEqual(r.status, 1, args)
        m = REPORT.match(r.stdout)
        self.assertIsNotNone(m, (args, r.stdout))
        self.assertEqual(m.group(1), message, args)
        if hint is not None:
            copy = r.stdout[2:-2] + b"\n"
            self.assertEqual(r.stderr, copy + b"pagora: " + hint + b"\n", args)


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
    # Each refusal is followed by a hint naming the file as typed and the system's reason.
    def test_missing_file_and_path(self):
        self.write("file.txt", b"x")
        os.mkdir(self.dir / "dir")
        missing = b"No such file or directory"
        for name, message, reason in [
                ("none.txt", b"File not found", missing),
                ("dir/None.txt", b"File not found", missing),
                ("nodir/file.txt", b"Path not found", missing),
                ("nodir/deeper/file.txt", b"Path not found", missing),
                ("file.txt/inner.txt", b"Path not found", b"Not a directory")]:
            self.assertRefused([name], message, name.encode() + b": " + reason)

    def test_directory_is_no_file(self):
        os.mkdir(self.dir / "dir")
        self.assertRefused(["dir"], b"Path/File access error", b"dir: Is a directory")
        self.assertRefused(["."], b"Path/File access error", b".: Is a directory")

    def test_bad_names(self):
        # Only control bytes and the wildcards break the byte rule; the hint names the byte.
        self.write("a*b", b"exists")  # even a file of that name is refused
        for name, shown, reason in [
                ("a*b", "a*b", "a file name may not hold '*'"),
                ("a?", "a?", "a file name may not hold '?'"),
                ("a\tb", "a\\x09b", "a file name may not hold the control byte 0x09"),
                ("a\x01b", "a\\x01b", "a file name may not hold the control byte 0x01"),
                ("a\x7fb", "a\\x7Fb", "a file name may not hold the control byte 0x7F"),
                ("\x1b[2J", "\\x1B[2J", "a file name may not hold the control byte 0x1B"),
                ("...", "...", "a part of a path may not begin with two dots"),
                ("..x/file", "..x/file", "a part of a path may not begin with two dots"),
                ("/..", "/..", "'..' goes above the root directory")]:
            with self.subTest(name=name):
                self.assertRefused([name], b"Bad file name", (shown + ": " + reason).encode())
        above = "../" * len(self.dir.resolve().parts) + "etc/passwd"  # the root counts as a part
        self.assertRefused([above], b"Bad file name",
                           above.encode() + b": '..' goes above the root directory")

    def test_no_name_and_devices(self):
        self.assertRefused([], b"Bad file name or number", b"no file name was given")
        self.assertRefused(["scrn:"], b"Device unavailable",
                           b"scrn:: the device SCRN: cannot be read")

    def test_linux_names_are_reached(self):
        names = ["a+b", "c++/vector", "g++-notes.txt", "a,b.txt", "r\u00e9sum\u00e9.txt",
                 "a<b>|c", "c:file.txt", "[x];y=z", "'q'\"", "~tilde", "A.B.C", "long-name-of-a-file"]
        for name in names:
            self.write(name, name.encode() + b" content")
        # Names in another encoding are bytes too.
        latin = os.fsencode(self.dir) + b"/caf\xe9"
        with open(latin, "wb") as f:
            f.write(b"latin content")
        for name in names:
            with self.subTest(name=name):
                self.assertOpens([name], name.encode() + b" content")
                # Case is ASCII's alone: the É of RÉSUMÉ would be another name.
                upper = name.encode().upper().decode()
                self.assertOpens([upper], name.encode() + b" content")
        done = subprocess.run([str(PAGORA), b"caf\xe9"], cwd=self.dir, capture_output=True)
        self.assertEqual((done.returncode, done.stdout), (0, b"latin content\r\n"))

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
        self.assertRefused(["secret.txt"], b"Path/File access error",
                           b"secret.txt: Permission denied", preexec=preexec)
        os.chmod(self.dir / "secret.txt", 0o644)
        os.mkdir(self.dir / "locked")
        self.write("locked/inside.txt", b"x")
        os.chmod(self.dir / "locked", 0)
        self.assertRefused(["locked/inside.txt"], b"Path/File access error",
                           b"locked/inside.txt: Permission denied", preexec=preexec)
        os.chmod(self.dir / "locked", 0o755)


if __name__ == "__main__":
    unittest.main()
