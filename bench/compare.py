#!/usr/bin/env python3
"""Measures QUADRIX and PAGORA against the tools users would pick instead, all in one run.

Builds its inputs from real text on this machine (the C++ standard library headers and the
licence texts, converted to CR LF line ends), runs every program and its peer side by side with
hyperfine, and prints each figure as a ratio measured in this run, with peak memory from
/usr/bin/time -v.

    bench/compare.py [--bin build/release] [--work DIR] [--quick]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

MB = 1 << 20


def source_text():
    """Real text: C++ headers and licences, as lines without their line ends."""
    lines = []
    roots = [Path("/usr/include/c++"), Path("/usr/share/common-licenses")]
    for root in roots:
        for path in sorted(root.rglob("*")):
            if path.is_file() and not path.is_symlink():
                try:
                    data = path.read_bytes()
                except OSError:
                    continue
                if b"\0" in data:
                    continue
                lines.extend(data.replace(b"\r", b"").split(b"\n"))
    if not lines:
        sys.exit("no source text found under /usr/include/c++ or /usr/share/common-licenses")
    return lines


def write_listing(path, lines, size):
    """A CR LF listing of about size bytes."""
    with open(path, "wb") as out:
        written = 0
        while written < size:
            for line in lines:
                chunk = line + b"\r\n"
                out.write(chunk)
                written += len(chunk)
                if written >= size:
                    break


def write_paged(path, lines, size):
    """A document of 66-line pages: 60 lines of body, then a blank 6-line margin."""
    with open(path, "wb") as out:
        written = 0
        row = 0
        while written < size:
            for line in lines:
                if row == 60:
                    out.write(b"\r\n" * 6)
                    written += 12
                    row = 0
                chunk = line[:79] + b"\r\n"
                out.write(chunk)
                written += len(chunk)
                row += 1
                if written >= size:
                    break


def hyperfine(commands, runs, work, outputs, rounds=3):
    """Median seconds of each shell command, measured in one hyperfine run (the median: a
    run of a few milliseconds that another process on the machine delays by as much moves a
    mean far more than it moves a run of half a second).

    The runs are made in rounds, every command in each: a machine shared with others is
    busier at some times than at others, and hyperfine runs one command's runs after each
    other, so without rounds one command could take all its runs in a busy spell.

    Every run starts with none of the outputs there: a command that truncates a file of
    hundreds of megabytes the run before wrote waits for the kernel to drop (and often first
    to finish writing back) its pages, a cost that belongs to neither program and falls
    hardest on the fastest, whose runs follow each other closest."""
    export = work / "hyperfine.json"
    args = ["hyperfine", "--style", "none", "--warmup", "1",
            "--runs", str(max(1, -(-runs // rounds))),
            "--prepare", "rm -f " + " ".join(str(o) for o in outputs),
            "--export-json", str(export)]
    for name, command in commands:
        args += ["--command-name", name, command]
    times = {name: [] for name, _ in commands}
    for _ in range(rounds):
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        for result in json.loads(export.read_text())["results"]:
            times[result["command"]] += result["times"]
    medians = {name: statistics.median(values) for name, values in times.items()}
    print("  ".join(f"{name} {seconds * 1000:.1f} ms" for name, seconds in medians.items()))
    return medians


def peak_kb(command):
    """Maximum resident set size of a shell command, from /usr/bin/time -v."""
    done = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", command],
                          capture_output=True, text=True, check=True)
    for line in done.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    raise RuntimeError("no peak memory in /usr/bin/time output")


def quadrix_job(binary, listing, work):
    return (f"printf x | LPT1={work}/out.prn {binary} {listing} > {work}/quadrix.out")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = Path(__file__).resolve().parents[1]
    parser.add_argument("--bin", default=str(root / "build" / "release"))
    parser.add_argument("--work", help="folder for the inputs (default: a temporary one)")
    parser.add_argument("--quick", action="store_true", help="smaller inputs, fewer runs")
    opts = parser.parse_args()

    for tool in ["hyperfine", "awk", "pr", "enscript", "a2ps", "/usr/bin/time"]:
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: apt-get install hyperfine gawk coreutils enscript a2ps time")
    quadrix = Path(opts.bin) / "quadrix" / "quadrix"
    pagora = Path(opts.bin) / "pagora" / "pagora"
    work = Path(opts.work or tempfile.mkdtemp(prefix="qp-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    scale = 10 if opts.quick else 1
    runs = 3 if opts.quick else 9
    small_runs = 12 if opts.quick else 45

    lines = source_text()
    small_paged, big_paged = work / "paged4.txt", work / "paged400.txt"
    small_listing, big_listing = work / "listing4.txt", work / "listing40.txt"
    write_paged(small_paged, lines, 4 * MB // scale)
    write_paged(big_paged, lines, 400 * MB // scale)
    write_listing(small_listing, lines, 4 * MB // scale)
    write_listing(big_listing, lines, 40 * MB // scale)
    big_mb = big_paged.stat().st_size / MB
    listing_mb = big_listing.stat().st_size / MB
    print(f"inputs in {work}: paged {big_mb:.0f} MB, listing {listing_mb:.0f} MB")

    rows = []

    def row(what, peer, ratio, target, ok):
        rows.append((what, peer, ratio, target, "yes" if ok else "NO"))

    def scaling(name, t, big, big_file, small, small_file, empty, command):
        """Time per MB and peak memory, the large input against the small one. Time per MB is
        what a megabyte adds to a run: the run of an empty file, the start and end of a
        process, is taken off first. Left in, it is most of a run of a few milliseconds, for
        any program (see cat's rows); the raw figure is printed beside it. Without a command
        the rows only show the machine (cat) and are no targets."""
        def per_mb(key, path):
            return (t[key] - t[empty]) / (path.stat().st_size / MB)
        r = per_mb(big, big_file) / per_mb(small, small_file)
        raw = (t[big] / big_file.stat().st_size) / (t[small] / small_file.stat().st_size)
        if command is None:
            rows.append((f"{name}, time per MB, large / small", "itself", f"{r:.2f}",
                         "(for reference)", "-"))
        else:
            row(f"{name}, time per MB, large / small", "itself", f"{r:.2f}", "within 20%",
                abs(r - 1) <= 0.2)
        rows.append((f"{name}, the same with the start left in", "itself", f"{raw:.2f}",
                     "(for reference)", "-"))
        if command is None:
            return
        grown = peak_kb(command(big_file)) - peak_kb(command(small_file))
        row(f"{name}, peak memory large - small", "itself", f"{grown} KB", "within 1 MB",
            abs(grown) <= 1024)

    out = work / "out"
    empty = work / "empty.txt"
    empty.write_bytes(b"")
    t = hyperfine([
        ("pagora", f"{pagora} {big_paged} > {out}"),
        ("cat", f"cat {big_paged} > {out}"),
        ("awk", "awk '{r=(NR-1)%66; if (r<60 || ($0!=\"\" && $0!=\" \")) print}' "
                f"{big_paged} > {out}"),
    ], runs, work, [out])
    # Runs of a few milliseconds move most with the machine: many of them, for a steady median.
    t.update(hyperfine([
        ("pagora-small", f"{pagora} {small_paged} > {out}"),
        ("pagora-empty", f"{pagora} {empty} > {out}"),
        ("cat-small", f"cat {small_paged} > {out}"),
        ("cat-empty", f"cat {empty} > {out}"),
    ], small_runs, work, [out]))
    r = t["pagora"] / t["cat"]
    row(f"PAGORA, {big_mb:.0f} MB paged file", "cat FILE > OUT", f"{r:.2f}x", "at most 3x", r <= 3)
    r = t["awk"] / t["pagora"]
    row(f"PAGORA, {big_mb:.0f} MB paged file", "awk one-liner", f"{r:.1f}x faster",
        "at least 4x faster", r >= 4)
    scaling("PAGORA", t, "pagora", big_paged, "pagora-small", small_paged, "pagora-empty",
            lambda path: f"{pagora} {path} > {out}")
    scaling("cat", t, "cat", big_paged, "cat-small", small_paged, "cat-empty", None)

    outputs = [out, work / "out.prn", work / "quadrix.out"]
    t = hyperfine([
        ("quadrix", quadrix_job(quadrix, big_listing, work)),
        ("pr", f"pr -4 -l 66 {big_listing} > {out}"),
        ("enscript", f"enscript -q -U4 -o {out} {big_listing}"),
        ("a2ps", f"a2ps -q -4 -o {out} {big_listing}"),
    ], runs, work, outputs)
    t.update(hyperfine([
        ("quadrix-small", quadrix_job(quadrix, small_listing, work)),
        ("quadrix-empty", quadrix_job(quadrix, empty, work)),
    ], small_runs, work, outputs))
    r = t["pr"] / t["quadrix"]
    row(f"QUADRIX whole job, {listing_mb:.0f} MB listing", "pr -4 -l 66", f"{r:.2f}x faster",
        "faster", r > 1)
    r = t["enscript"] / t["quadrix"]
    row(f"QUADRIX whole job, {listing_mb:.0f} MB listing", "enscript -U4", f"{r:.1f}x faster",
        "at least 10x faster", r >= 10)
    r = t["a2ps"] / t["quadrix"]
    row(f"QUADRIX whole job, {listing_mb:.0f} MB listing", "a2ps -4", f"{r:.1f}x faster",
        "at least 25x faster", r >= 25)
    scaling("QUADRIX", t, "quadrix", big_listing, "quadrix-small", small_listing, "quadrix-empty",
            lambda path: quadrix_job(quadrix, path, work))

    width = [max(len(str(r[i])) for r in rows + [("what", "peer", "measured", "target", "met")])
             for i in range(5)]
    header = ("what", "peer", "measured", "target", "met")
    for r in [header] + rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, width)))
    if not opts.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if all(r[4] in ("yes", "-") for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
