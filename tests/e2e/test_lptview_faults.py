"""lptview when things go wrong: signals at any moment, a full disk, a file size limit, closed
standard descriptors and a large picture resolution. An output is one whole: after any of
these, the earlier output is there byte for byte and nothing of the failed run is left."""

import hashlib
import os
import random
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from harness import BIN_DIR, TempDirTest, run

LPTVIEW = BIN_DIR / "lptview" / "lptview"
CHUNK = 16384


def stream(sheets, tag):
    """A printer stream of sheets of 60 80-column lines, each line naming its sheet."""
    return b"".join(
        b"".join(f"{tag} sheet {sheet} line {line} ".ljust(80, "x").encode() + b"\r\n"
                 for line in range(1, 61)) + b"\f"
        for sheet in range(1, sheets + 1))


def contents(folder):
    """Each file in the folder by name, with the hash of its bytes; temporary ones included."""
    return {p.name: hashlib.sha256(p.read_bytes()).hexdigest() if p.is_file() else "folder"
            for p in folder.iterdir()}


def bytes_written(pid):
    try:
        with open(f"/proc/{pid}/io") as io:
            for line in io:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def child_setup():
    """No core file from SIGQUIT, and the ending signals as a shell's foreground job has them,
    whatever the test runner was started with."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(number, signal.SIG_DFL)


@unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
class Signals(TempDirTest):
    SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)

    def interrupted(self, args, data, number, stop_at, written=0):
        """Feeds data to lptview's standard input in pieces and sends the signal before piece
        stop_at, or past the last, once standard input is closed and the program has written
        `written` bytes (or ended). Returns the status and what it said."""
        with tempfile.TemporaryFile() as errors:
            return self.feed_and_signal(args, data, number, stop_at, written, errors)

    def feed_and_signal(self, args, data, number, stop_at, written, errors):
        proc = subprocess.Popen([str(LPTVIEW), *args], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=errors, cwd=self.dir,
                                preexec_fn=child_setup)
        pieces = [data[i:i + CHUNK] for i in range(0, len(data), CHUNK)]
        try:
            for piece in pieces[:stop_at]:
                proc.stdin.write(piece)
                proc.stdin.flush()
            if stop_at >= len(pieces):
                proc.stdin.close()
                while proc.poll() is None and bytes_written(proc.pid) < written:
                    select.select([], [], [], 0.001)
            proc.send_signal(number)
        except BrokenPipeError:
            pass
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
        status = proc.wait(120)
        errors.seek(0)
        return status, errors.read().decode()

    def check_outcomes(self, args, data, earlier, complete, seed):
        """Runs interrupted at random moments: before the stream, part-way through it, or
        once the program has written a random part of its output; each run ends either by its
        signal with the folder as it was, or normally with the complete new output and nothing
        else."""
        chance = random.Random(seed)
        pieces = (len(data) + CHUNK - 1) // CHUNK
        size = sum((self.dir / "complete" / name).stat().st_size for name in complete)
        outcomes = set()
        for attempt in range(16):
            number = self.SIGNALS[attempt % len(self.SIGNALS)]
            stop_at = chance.choice([0, chance.randrange(pieces), pieces, pieces])
            written = int(chance.uniform(0, 1.1) * size)
            status, said = self.interrupted(args, data, number, stop_at, written)
            found = contents(self.dir / "out")
            what = (seed, attempt, number, stop_at, written, status, said)
            if status == -number:
                self.assertEqual(found, earlier, what)
                outcomes.add("stopped")
            else:
                self.assertEqual((status, found), (0, complete), what)
                outcomes.add("complete")
                self.restore()
        self.assertIn("stopped", outcomes, "no run was stopped: the test shows nothing")

    def restore(self):
        out = self.dir / "out"
        shutil.rmtree(out, ignore_errors=True)
        shutil.copytree(self.dir / "earlier", out)

    def test_a_pdf_is_there_whole_or_not_at_all(self):
        (self.dir / "earlier").mkdir()
        self.assertEqual(run(LPTVIEW, ["-", str(self.dir / "earlier" / "out.pdf")],
                             stdin=stream(3, "earlier")).status, 0)
        data = stream(400, "new")
        (self.dir / "complete").mkdir()
        self.assertEqual(run(LPTVIEW, ["-", str(self.dir / "complete" / "out.pdf")],
                             stdin=data).status, 0)
        self.restore()
        self.check_outcomes(["--threads", "2", "-", "out/out.pdf"], data,
                            contents(self.dir / "earlier"), contents(self.dir / "complete"),
                            seed=int.from_bytes(os.urandom(4), "little"))

    def test_a_set_of_pictures_is_replaced_whole_or_not_at_all(self):
        # The earlier set has more pictures than the new one: a complete run removes the rest.
        (self.dir / "earlier").mkdir()
        self.assertEqual(run(LPTVIEW, ["--dpi", "20", "-", str(self.dir / "earlier" / "p.png")],
                             stdin=stream(50, "earlier")).status, 0)
        data = stream(40, "new")
        (self.dir / "complete").mkdir()
        self.assertEqual(run(LPTVIEW, ["--dpi", "20", "-", str(self.dir / "complete" / "p.png")],
                             stdin=data).status, 0)
        complete = contents(self.dir / "complete")
        self.assertEqual(sorted(complete), [f"p-{n:04d}.png" for n in range(1, 41)])
        self.restore()
        self.check_outcomes(["--dpi", "20", "--threads", "3", "-", "out/p.png"], data,
                            contents(self.dir / "earlier"), complete,
                            seed=int.from_bytes(os.urandom(4), "little"))


def can_mount_tmpfs():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run(["unshare", "-m", "sh", "-c",
                               f"mount -t tmpfs -o size=64k tmpfs {folder}"],
                              capture_output=True, timeout=60)
        return done.returncode == 0


@unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
class FullDisk(TempDirTest):
    def on_full_tmpfs(self, size_kib, earlier, args):
        """Runs lptview into a tmpfs of its own that first holds the earlier files; returns its
        status, its messages and what the tmpfs holds afterwards (name and hash)."""
        disk = self.dir / "disk"
        disk.mkdir(exist_ok=True)
        script = (f'mount -t tmpfs -o size={size_kib}k tmpfs "$1" || exit 99\n'
                  'cp -pr "$2"/. "$1"\n'
                  'disk=$1; shift 2\n'
                  '"$@" 2>"$0"; echo "status $?"\n'
                  'for f in "$disk"/* "$disk"/.[!.]*; do\n'
                  '  [ -e "$f" ] || continue\n'
                  '  if [ -d "$f" ]; then echo "${f##*/} folder"\n'
                  '  else echo "${f##*/} $(sha256sum < "$f" | cut -d" " -f1)"; fi\n'
                  'done\n')
        errors = self.dir / "run.err"
        done = subprocess.run(["unshare", "-m", "sh", "-c", script, str(errors), str(disk),
                               str(earlier), str(LPTVIEW), *args],
                              capture_output=True, timeout=300)
        lines = done.stdout.decode().splitlines()
        self.assertTrue(lines and lines[0].startswith("status "), done)
        found = dict(line.rsplit(" ", 1) for line in lines[1:])
        return int(lines[0].split()[1]), errors.read_text(), found

    @unittest.skipUnless(can_mount_tmpfs(), "needs root and a tmpfs of its own (unshare -m)")
    def test_pictures_that_do_not_fit_leave_the_earlier_set(self):
        spool = self.write("new.prn", stream(60, "new"))
        earlier = self.dir / "earlier"
        earlier.mkdir()
        self.assertEqual(run(LPTVIEW, ["--dpi", "60", "-", str(earlier / "p.png")],
                             stdin=stream(5, "earlier")).status, 0)
        empty = self.dir / "empty"
        empty.mkdir()
        one = (earlier / "p-0001.png").stat().st_size
        # Room for the earlier set and about a third of the new one.
        size_kib = (5 + 20) * (one // 4096 + 1) * 4
        for folder, before in ((earlier, contents(earlier)), (empty, {})):
            with self.subTest(folder=folder.name):
                status, said, found = self.on_full_tmpfs(
                    size_kib, folder, ["--dpi", "60", str(spool), str(self.dir / "disk" / "p.png")])
                self.assertEqual(status, 1, said)
                self.assertRegex(said, r"^lptview: cannot write \S+/p(-\d{4}\.png)?: "
                                       r"No space left on device\n$")
                self.assertEqual(found, before)


@unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
class FileSizeLimit(TempDirTest):
    def limited(self, args, limit):
        def set_limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            child_setup()
        done = subprocess.run([str(LPTVIEW), *args], capture_output=True, preexec_fn=set_limit,
                              cwd=self.dir, timeout=120)
        return done.returncode, done.stderr.decode()

    def test_a_file_past_the_limit_is_a_write_error(self):
        spool = self.write("s.prn", stream(30, "new"))
        out = self.dir / "out"
        out.mkdir()
        (out / "out.pdf").write_bytes(b"earlier")
        (out / "p.png").write_bytes(b"earlier picture")
        before = contents(out)
        cases = [
            (["s.prn", "out/out.pdf"], r"cannot write out/out\.pdf: File too large"),
            (["--dpi", "100", "s.prn", "out/p.png"],
             r"cannot write out/p-\d{4}\.png: File too large"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, said = self.limited(args, 16384)
                self.assertEqual(status, 1, said)
                self.assertRegex(said, "^lptview: " + message + "\n$")
                self.assertEqual(contents(out), before)
        self.assertTrue(spool.exists())


@unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
class StandardDescriptors(TempDirTest):
    def shell(self, command):
        done = subprocess.run(["sh", "-c", command, "sh", str(LPTVIEW)], capture_output=True,
                              cwd=self.dir, timeout=120)
        return done.returncode, done.stdout, done.stderr.decode()

    def test_closed_descriptors(self):
        self.write("s.prn", b"closed\r\n")
        # Standard input closed: its read fails, and the output file never takes descriptor 0.
        status, _, said = self.shell('"$1" - out.pdf <&-')
        self.assertEqual((status, said),
                         (1, "lptview: cannot read standard input: Bad file descriptor\n"))
        # Standard output closed: a PDF written there cannot go anywhere.
        status, _, said = self.shell('"$1" s.prn - >&-')
        self.assertEqual((status, said),
                         (1, "lptview: cannot write standard output: Bad file descriptor\n"))
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["s.prn"])
        # Standard error closed: the run is as any other.
        status, out, _ = self.shell('"$1" s.prn out.pdf 2>&- && cat out.pdf')
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith(b"%PDF"))
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["out.pdf", "s.prn"])

    def test_a_write_to_a_full_standard_output_names_it(self):
        self.write("s.prn", b"full\r\n")
        for options in ([], ["--format", "png"]):
            with self.subTest(options=options):
                status, _, said = self.shell('"$1" ' + " ".join(options) + " s.prn - >/dev/full")
                self.assertEqual(
                    (status, said),
                    (1, "lptview: cannot write standard output: No space left on device\n"))


@unittest.skipUnless(LPTVIEW.exists(), "lptview is not built (no cairo)")
class Memory(TempDirTest):
    def test_threads_at_a_high_resolution_stay_within_the_memory_budget(self):
        # At 1200 dpi a letter sheet takes 135 MB: twelve threads would take 1.6 GB, the
        # 512 MiB budget gives three.
        spool = self.write("s.prn", stream(12, "big"))
        out = self.dir / "p.png"
        measure = ("import resource, subprocess, sys\n"
                   "done = subprocess.run(sys.argv[1:])\n"
                   "print(done.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
        done = subprocess.run([sys.executable, "-c", measure, str(LPTVIEW), "--dpi", "1200",
                               "--threads", "12", str(spool), str(out)],
                              capture_output=True, timeout=600,
                              env={**os.environ, "ASAN_OPTIONS": "quarantine_size_mb=0"})
        status, peak_kib = map(int, done.stdout.split())
        self.assertEqual(status, 0, done.stderr)
        self.assertEqual(len(list(self.dir.glob("p-*.png"))), 12)
        self.assertLess(peak_kib, 640 * 1024)


if __name__ == "__main__":
    unittest.main()
