"""The command line of both programs: options in GNU form before the file, --help and
--version, a bad command line, and the file's tail as it was without options."""

import re
import subprocess

from harness import PAGORA, QUADRIX, SOURCE_DIR, TempDirTest, crlf_lines, run
from quadrix_check import QuadrixTest

PROGRAMS = ((QUADRIX, b"quadrix"), (PAGORA, b"pagora"))


def project_version():
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"project\(\S+ VERSION (\S+)", text).group(1)


def version_text(name):
    return (name + b" " + project_version().encode() + b"\n"
            b"Copyright (c) 2026 The QUADRIX and PAGORA developers\n"
            b"License MIT: <https://opensource.org/license/mit>.\n"
            b"This is free software: you are free to change and redistribute it.\n"
            b"There is NO WARRANTY, to the extent permitted by law.\n")


class HelpAndVersion(TempDirTest):
    OPTIONS = {b"quadrix": [b"-u, --unix", b"-y, --yes", b"-n, --dry-run", b"-P, --printer=DEST",
                            b"--help", b"--version"],
               b"pagora": [b"-u, --unix", b"-P, --printer=DEST", b"--help", b"--version"]}

    def test_help_and_version_print_and_touch_nothing(self):
        for program, name in PROGRAMS:
            spool = self.dir / "spool.prn"
            env = {"LPT1": str(spool)}
            for args in (["--help"], ["--he"], ["-y", "--help", "file"], ["--help", "--version"]):
                if name == b"pagora" and "-y" in args:
                    continue
                r = run(program, args, stdin=b"\x1b", env=env, cwd=self.dir)
                self.assertEqual((r.status, r.stderr), (0, b""), (name, args))
                self.assertTrue(r.stdout.startswith(b"Usage: " + name + b" [OPTION]... FILE"))
                self.assertTrue(r.stdout.endswith(b"See " + name + b"(1).\n"), r.stdout)
                self.assertNotIn(b"\r", r.stdout)
                for option in self.OPTIONS[name]:
                    self.assertIn(b"  " + option + b" ", r.stdout, (name, option))
            for args in (["--version"], ["--v"], ["--version", "--help"]):
                r = run(program, args, stdin=b"\x1b", env=env, cwd=self.dir)
                self.assertEqual((r.status, r.stdout, r.stderr), (0, version_text(name), b""))
            self.assertFalse(spool.exists(), name)

    def test_failed_write_is_status_1(self):
        for program, name in PROGRAMS:
            for option in ("--help", "--version"):
                with open("/dev/full", "wb") as full:
                    done = subprocess.run([str(program), option], stdout=full,
                                          stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((done.returncode, done.stderr),
                                 (1, name + b": cannot write to standard output\n"))


class BadCommandLine(TempDirTest):
    # arguments, the C library's line
    CASES = [
        (["--foo", "a.txt"], b"unrecognized option '--foo'"),
        (["--HELP"], b"unrecognized option '--HELP'"),
        (["-h"], b"invalid option -- 'h'"),
        (["-x", "a.txt"], b"invalid option -- 'x'"),
        (["-P"], b"option requires an argument -- 'P'"),
        (["--printer"], b"option '--printer' requires an argument"),
        (["--help=yes"], b"option '--help' doesn't allow an argument"),
    ]

    def test_two_lines_and_status_2_with_nothing_done(self):
        self.write("a.txt", b"a line\r\n")
        spool = self.dir / "spool.prn"
        for program, name in PROGRAMS:
            cases = self.CASES + ([(["-yx", "a.txt"], b"invalid option -- 'x'"),
                                   (["--yes=1", "a.txt"], b"option '--yes' doesn't allow an argument")]
                                  if name == b"quadrix" else
                                  [(["-y", "a.txt"], b"invalid option -- 'y'"),
                                   (["-uy", "a.txt"], b"invalid option -- 'y'"),
                                   (["--dry-run", "a.txt"], b"unrecognized option '--dry-run'")])
            for args, words in cases:
                with self.subTest(program=name, args=args):
                    r = run(program, args, stdin=b"x", env={"LPT1": str(spool)}, cwd=self.dir)
                    self.assertEqual(r.status, 2)
                    self.assertEqual(r.stdout, b"")
                    self.assertEqual(r.stderr, name + b": " + words + b"\n"
                                     b"Try '" + name + b" --help' for more information.\n")
                    self.assertFalse(spool.exists())


class FileArguments(TempDirTest):
    """What follows the options is the tail, joined as it always was."""

    def test_tails(self):
        self.write("-x", b"dash x\r\n")
        self.write("--help", b"dash dash help\r\n")
        self.write("a b", b"a blank b\r\n")
        self.write("a.txt", b"plain\r\n")
        # arguments, the file whose lines PAGORA writes (None: "File not found")
        cases = [
            (["--", "-x"], "-x"),
            (["./-x"], "-x"),
            (["./--help"], "--help"),
            (["--", "--help"], "--help"),
            (["a", "b"], "a b"),
            (["-P", "/dev/null", "--", "a", "b"], "a b"),
            (["a.txt", "-P", "x"], None),  # options end at the file: its name is "A.TXT -P X"
            ([" --help"], "--help"),  # a blank first: no option, and skipped as ever
        ]
        for args, file in cases:
            with self.subTest(args=args):
                r = run(PAGORA, args, cwd=self.dir)
                if file is None:
                    self.assertEqual(r.status, 1)
                    self.assertIn(b"File not found in line", r.stdout)
                else:
                    self.assertEqual((r.status, r.stdout), (0, (self.dir / file).read_bytes()))


class PromptOptions(QuadrixTest):
    SHORT = crlf_lines(["line %d" % i for i in range(1, 70)])
    LONG = crlf_lines(["short", "x" * 100, "short again"])

    def test_yes_prints_as_after_a_key(self):
        # With nothing on standard input, or ESC typed ahead, the prompt does not wait.
        for data in (self.SHORT, self.LONG):
            for keys in (b"", b"\x1b"):
                for options in (["-y"], ["--yes"], ["--y"]):
                    with self.subTest(keys=keys, options=options, lines=len(data)):
                        self.assertMatchesModel(data, keys=keys, options=options, yes=True)

    def test_dry_run_reports_and_prints_nothing(self):
        for data in (self.SHORT, self.LONG):
            for options in (["-n"], ["--dry-run"], ["--dry"], ["-yn"], ["-ny"], ["-n", "-y"]):
                with self.subTest(options=options, lines=len(data)):
                    ran, _ = self.assertMatchesModel(data, keys=b"x", options=options,
                                                     dry_run=True)
                    self.assertIsNone(ran.spool)
                    self.assertTrue(ran.stdout.endswith(
                        b"No truncation problems found\r\n" if data is self.SHORT
                        else b"line(s) found in error\r\n"), ran.stdout[-100:])


class PrinterOption(TempDirTest):
    def test_printer_stands_before_lpt1(self):
        self.write("list.txt", crlf_lines(["printed line %d" % i for i in range(1, 100)]))
        reference = self.dir / "reference.prn"
        r = run(QUADRIX, ["list.txt"], stdin=b"x", env={"LPT1": str(reference)}, cwd=self.dir)
        self.assertEqual(r.status, 0)
        expected = reference.read_bytes()
        lpt1 = self.dir / "lpt1.prn"
        chosen = self.dir / "chosen.prn"
        piped = self.dir / "piped.prn"
        for args, out in [(["-P", str(chosen)], chosen), (["-P" + str(chosen)], chosen),
                          (["--printer", str(chosen)], chosen),
                          (["--printer=" + str(chosen)], chosen), (["--pr=" + str(chosen)], chosen),
                          (["-yP", str(chosen)], chosen),
                          (["-P", "|cat > '%s'" % piped], piped)]:
            with self.subTest(args=args):
                out.unlink(missing_ok=True)
                stdin = b"" if "-yP" in args else b"x"
                r = run(QUADRIX, [*args, "list.txt"], stdin=stdin, env={"LPT1": str(lpt1)},
                        cwd=self.dir)
                self.assertEqual(r.status, 0, r.stdout[-200:])
                self.assertEqual(out.read_bytes(), expected)
                self.assertFalse(lpt1.exists())

    def test_an_empty_printer_is_unavailable(self):
        self.write("list.txt", b"one line\r\n")
        lpt1 = self.dir / "lpt1.prn"
        r = run(QUADRIX, ["--printer=", "list.txt"], stdin=b"x", env={"LPT1": str(lpt1)},
                cwd=self.dir)
        self.assertEqual(r.status, 1)
        self.assertIn(b"\r\nDevice unavailable in line", r.stdout)
        self.assertFalse(lpt1.exists())
