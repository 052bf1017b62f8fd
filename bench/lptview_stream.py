#!/usr/bin/env python3
"""lptview on a long QUADRIX stream: about 4,700 sheets, some 60 MB of printer bytes.

Makes a listing of real text (the C++ standard library headers, cut to 79 columns, CR LF line
ends) long enough for the sheets asked for, prints it with QUADRIX to a spool file, then draws
the spool file to PDF with lptview, on all processors and on one, and reports the best wall
time of a few runs and the peak memory (/usr/bin/time). Then draws the first sheets as 100 dpi
pictures and reports how many processors that kept busy (CPU time over wall time).

    bench/lptview_stream.py [--bin build/release] [--sheets 4709] [--runs 3] [--work DIR]
                            [--png-sheets 500]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def listing_lines(count):
    lines = []
    for path in sorted(Path("/usr/include/c++").rglob("*")):
        if path.is_file() and not path.is_symlink():
            data = path.read_bytes()
            if b"\0" in data:
                continue
            for line in data.replace(b"\r", b"").split(b"\n"):
                lines.append(line.replace(b"\t", b"    ").replace(b"\f", b" ")[:79])
    if not lines:
        sys.exit("no text found under /usr/include/c++")
    return (lines * (count // len(lines) + 1))[:count]


def timed(command, cpu=False):
    """Wall seconds and peak resident kilobytes of one run (and CPU seconds, when asked)."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", *command], capture_output=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed: {done.stderr.decode()}")
    peak, user, system = re.findall(rb"^(\d+) ([\d.]+) ([\d.]+)$", done.stderr, re.M)[-1]
    if cpu:
        return seconds, int(peak), float(user) + float(system)
    return seconds, int(peak)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/release")
    parser.add_argument("--sheets", type=int, default=4709)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work")
    parser.add_argument("--png-sheets", type=int, default=500)
    args = parser.parse_args()
    bin_dir = Path(args.bin).resolve()
    work = Path(args.work or tempfile.mkdtemp(prefix="lptview-bench-"))
    work.mkdir(parents=True, exist_ok=True)

    listing = work / "LISTING.TXT"
    listing.write_bytes(b"".join(l + b"\r\n" for l in listing_lines(args.sheets * 240)))
    spool = work / "listing.prn"
    env = dict(os.environ, LPT1=str(spool))
    subprocess.run([str(bin_dir / "quadrix" / "quadrix"), listing.name], input=b"x",
                   stdout=subprocess.DEVNULL, env=env, cwd=work, check=True)
    size = spool.stat().st_size
    print(f"spool: {size / 1e6:.1f} MB from {args.sheets * 240} lines")

    lptview = str(bin_dir / "lptview" / "lptview")
    for label, options in (("all processors", []), ("one thread", ["--threads", "1"])):
        best, peak = None, 0
        for _ in range(args.runs):
            seconds, kilobytes = timed([lptview, *options, str(spool), str(work / "out.pdf")])
            best = seconds if best is None else min(best, seconds)
            peak = max(peak, kilobytes)
        pages = subprocess.run(["pdfinfo", str(work / "out.pdf")], capture_output=True).stdout
        count = re.search(rb"Pages:\s+(\d+)", pages)
        print(f"lptview, {label}: {best:.2f} s best of {args.runs}, {size / 1e6 / best:.0f} MB/s, "
              f"peak {peak / 1024:.0f} MiB, {count.group(1).decode() if count else '?'} sheets, "
              f"PDF {(work / 'out.pdf').stat().st_size / 1e6:.1f} MB")

    if args.png_sheets > 0:
        # The spool's first sheets: each ends at its second form feed.
        data = spool.read_bytes()
        at = 0
        for _ in range(2 * args.png_sheets):
            at = data.index(b"\f", at) + 1
        part = work / "part.prn"
        part.write_bytes(data[:at] + b"\x1b@")
        pictures = work / "png"
        shutil.rmtree(pictures, ignore_errors=True)
        pictures.mkdir()
        seconds, kilobytes, cpu = timed([lptview, "--dpi", "100", str(part),
                                         str(pictures / "p.png")], cpu=True)
        count = len(list(pictures.glob("*.png")))
        print(f"lptview, {count} pictures at 100 dpi: {seconds:.2f} s, {count / seconds:.0f} "
              f"sheets/s, {cpu / seconds:.1f} processors busy of {os.cpu_count()}, "
              f"peak {kilobytes / 1024:.0f} MiB")
    if not args.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
