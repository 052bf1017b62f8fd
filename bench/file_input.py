#!/usr/bin/env python3
"""Line reading and PAGORA against their peers on a 400 MB paged listing, in one run.

  bench/file_input.py [--bin build/release] [--mb 400] [--runs 5] [lines|pagora|all]

Builds the input in a temporary folder (deleted afterwards), runs every command several
times interleaved, and reports the best wall time of each, the ratios the project holds
itself to, and the peak memory (maximum resident set size) of our programs on the large
input and on one a hundredth of its size.

  lines:  read_lines FILE (the text file layer, line by line) vs `wc -l FILE`: at most 3x.
  pagora: pagora FILE > OUT vs the awk one-liner (at least 4x faster) and vs
          `cat FILE > OUT` (at most 3x).
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

AWK = "{r=(NR-1)%66; if (r<60 || ($0!=\"\" && $0!=\" \")) print}"


def paged_listing(path, size):
    """A listing of 66-line pages: 60 body lines of 0 to 79 bytes, then a margin of empty and
    one-space lines; one page in eight has a footer in its margin. CR LF line ends."""
    rng = random.Random(66)
    words = [b"MOV", b"AX,BX", b"CALL", b"RET", b"; comment", b"label:", b"1234", b"x",
             b"PUSH", b"DX", b"JNZ", b"loop", b"\tDB", b"'text'", b"0FFh", b"INT 21h"]
    pages = []
    for p in range(64):
        lines = []
        for _ in range(60):
            target = rng.randint(0, 79)
            line = b""
            while len(line) < target:
                line += rng.choice(words) + b" "
            lines.append(line[:target])
        margin = [b"", b" ", b"", b"", b" ", b""]
        if p % 8 == 0:
            margin[2] = b"   - page footer -"
        pages.append(b"".join(l + b"\r\n" for l in lines + margin))
    chunk = b"".join(pages)
    with open(path, "wb") as f:
        written = 0
        while written < size:
            f.write(chunk)
            written += len(chunk)


def timed(argv, stdout_path=None):
    """Wall time of one run; stdout to stdout_path or discarded."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        done = subprocess.run(argv, stdout=out, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
    finally:
        if stdout_path:
            out.close()
    if done.returncode != 0:
        sys.exit(f"{argv[0]} failed with status {done.returncode}: {done.stderr.decode()}")
    return elapsed


def peak_kb(argv, stdout_path):
    """Maximum resident set size in KB, from /usr/bin/time -v."""
    with open(stdout_path, "wb") as out:
        done = subprocess.run(["/usr/bin/time", "-v", *argv], stdout=out,
                              stderr=subprocess.PIPE)
    m = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    return int(m.group(1)) if m else None


def best_times(commands, runs):
    """commands: name -> (argv, stdout path or None). Runs them interleaved."""
    best = {name: float("inf") for name in commands}
    for _ in range(runs):
        for name, (argv, out) in commands.items():
            best[name] = min(best[name], timed(argv, out))
    return best


def report(title, best, ratios, memory):
    print(f"\n{title}")
    for name, seconds in best.items():
        print(f"  {name:<28} {seconds:8.3f} s")
    ok = True
    for text, value, limit, want_below in ratios:
        passed = value <= limit if want_below else value >= limit
        ok &= passed
        sign = "<=" if want_below else ">="
        print(f"  {text:<40} {value:6.2f}  (wanted {sign} {limit})  {'ok' if passed else 'MISSED'}")
    for text, kb in memory:
        print(f"  peak memory {text:<28} {kb} KB")
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=str(Path(__file__).resolve().parents[1] / "build" / "release"))
    parser.add_argument("--mb", type=int, default=400)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("what", nargs="?", default="all", choices=["lines", "pagora", "all"])
    args = parser.parse_args()
    bin_dir = Path(args.bin)
    read_lines = bin_dir / "bench" / "read_lines"
    pagora = bin_dir / "pagora" / "pagora"
    if not Path("/usr/bin/time").exists():
        sys.exit("needs /usr/bin/time (Debian package time)")

    tmp = Path(tempfile.mkdtemp(prefix="qp-bench-"))
    try:
        big = tmp / "LISTING.TXT"
        small = tmp / "SMALL.TXT"
        paged_listing(big, args.mb * 1_000_000)
        paged_listing(small, args.mb * 10_000)
        size = big.stat().st_size
        lines = subprocess.run(["wc", "-l", str(big)], capture_output=True).stdout.split()[0]
        print(f"input: {size / 1e6:.0f} MB, {int(lines)} lines, best of {args.runs} runs")
        sink = tmp / "out"
        ok = True
        if args.what in ("lines", "all"):
            best = best_times({
                "wc -l": (["wc", "-l", str(big)], None),
                "read_lines": ([str(read_lines), str(big)], None),
                "read_lines --copies": ([str(read_lines), "--copies", str(big)], None),
            }, args.runs)
            ok &= report("line by line", best, [
                ("read_lines / wc -l", best["read_lines"] / best["wc -l"], 3, True),
                ("read_lines --copies / wc -l", best["read_lines --copies"] / best["wc -l"], 3, True),
            ], [
                (f"read_lines, {size // 1_000_000} MB", peak_kb([str(read_lines), str(big)], sink)),
                (f"read_lines, {small.stat().st_size // 1_000_000} MB", peak_kb([str(read_lines), str(small)], sink)),
            ])
        if args.what in ("pagora", "all"):
            best = best_times({
                "cat FILE > OUT": (["cat", str(big)], sink),
                "awk ... FILE > OUT": (["awk", AWK, str(big)], sink),
                "pagora FILE > OUT": ([str(pagora), str(big)], sink),
            }, args.runs)
            ok &= report("PAGORA", best, [
                ("awk / pagora", best["awk ... FILE > OUT"] / best["pagora FILE > OUT"], 4, False),
                ("pagora / cat", best["pagora FILE > OUT"] / best["cat FILE > OUT"], 3, True),
            ], [
                (f"pagora, {size // 1_000_000} MB", peak_kb([str(pagora), str(big)], sink)),
                (f"pagora, {small.stat().st_size // 1_000_000} MB", peak_kb([str(pagora), str(small)], sink)),
            ])
        return 0 if ok else 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
