"""--help and --version: answered on standard output with status 0 before anything of a run
starts; any other tail, a file named --help included, is still a file name."""

import re
import subprocess

from harness import PAGORA, QUADRIX, SOURCE_DIR, TempDirTest, run


def project_version():
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"project\(\S+ VERSION (\S+)", text).group(1)


class HabitOptions(TempDirTest):
    PROGRAMS = ((QUADRIX, b"quadrix"), (PAGORA, b"pagora"))

    def test_help_and_version_print_and_touch_nothing(self):
        version = project_version().encode()
        for program, name in self.PROGRAMS:
            spool = self.dir / "spool.prn"
            env = {"LPT1": str(spool)}
            r = run(program, ["--help"], stdin=b"\x1b", env=env, cwd=self.dir)
            self.assertEqual((r.status, r.stderr), (0, b""), name)
            self.assertTrue(r.stdout.startswith(b"Usage: " + name + b" FILE"), r.stdout)
            self.assertIn(b"See " + name + b"(1).\n", r.stdout)
            self.assertNotIn(b"\r", r.stdout)
            r = run(program, ["--version"], stdin=b"\x1b", env=env, cwd=self.dir)
            self.assertEqual((r.status, r.stdout, r.stderr), (0, name + b" " + version + b"\n", b""))
            self.assertFalse(spool.exists(), name)

    def test_other_tails_are_file_names(self):
        self.write("--help", b"a file\r\n")
        r = run(PAGORA, ["./--help"], cwd=self.dir)
        self.assertEqual((r.status, r.stdout), (0, b"a file\r\n"))
        empty = self.dir / "empty"
        empty.mkdir()
        for args in (["--help", "x"], ["-h"], ["--HELP"], ["--versio"], [" --help"]):
            r = run(PAGORA, args, cwd=empty)
            self.assertEqual(r.status, 1, args)
            self.assertIn(b"File not found in line", r.stdout, args)

    def test_failed_write_is_status_1(self):
        for program, name in self.PROGRAMS:
            with open("/dev/full", "wb") as full:
                done = subprocess.run([str(program), "--help"], stdout=full,
                                      stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(done.returncode, 1, name)
            self.assertTrue(done.stderr.startswith(name + b": "), done.stderr)
