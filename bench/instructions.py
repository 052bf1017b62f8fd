#!/usr/bin/env python3
"""Instructions each program runs on the benchmark inputs, under callgrind, for one build or
several side by side: the figure that stays the same from run to run on a shared machine.

    bench/instructions.py [--bin DIR]... [--work DIR] [--mb 40] [--keep]

The inputs are bench/compare.py's: a CR LF listing and a 66-line paged file of --mb MB. Each
row is one run: QUADRIX's whole job to a spool file, its pre-scan (ESC at the prompt), the job
through LPT1='|cat > F', PAGORA on the paged file. With --keep the callgrind files stay in the
work folder for callgrind_annotate.
"""

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import compare  # noqa: E402

MB = 1 << 20


def instructions(command, work, tag, keep):
    """Instructions of the command's busiest process (the program, not its shell)."""
    out = work / f"callgrind.{tag}.%p"
    done = subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=yes",
                           f"--callgrind-out-file={out}", "sh", "-c", command],
                          capture_output=True, text=True)
    counts = [int(n.replace(",", "")) for n in re.findall(r"Collected : ([\d,]+)", done.stderr)]
    if not counts:
        raise RuntimeError(f"no callgrind figure for {command}:\n{done.stderr}")
    if not keep:
        for path in work.glob(f"callgrind.{tag}.*"):
            path.unlink()
    return max(counts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = Path(__file__).resolve().parents[1]
    parser.add_argument("--bin", action="append", help="a build folder (default build/release)")
    parser.add_argument("--work", help="folder for the inputs (default: a new one)")
    parser.add_argument("--mb", type=int, default=40)
    parser.add_argument("--keep", action="store_true", help="keep the callgrind files")
    opts = parser.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is missing: apt-get install valgrind")
    builds = [Path(b) for b in (opts.bin or [str(root / "build" / "release")])]
    work = Path(opts.work or tempfile.mkdtemp(prefix="qp-instructions-"))
    work.mkdir(parents=True, exist_ok=True)
    lines = compare.source_text()
    listing, paged = work / "listing.txt", work / "paged.txt"
    if not listing.exists():
        compare.write_listing(listing, lines, opts.mb * MB)
    if not paged.exists():
        compare.write_paged(paged, lines, opts.mb * MB)
    spool, out = work / "out.prn", work / "out"

    rows = {}
    for i, build in enumerate(builds):
        quadrix, pagora = build / "quadrix" / "quadrix", build / "pagora" / "pagora"
        runs = [
            ("QUADRIX whole job", f"printf x | LPT1={spool} {quadrix} {listing} > {out}"),
            ("QUADRIX pre-scan", f"printf '\\033' | {quadrix} {listing} > {out}"),
            ("QUADRIX LPT1='|cat > F'", f"printf x | LPT1='|cat > {spool}' {quadrix} {listing} > {out}"),
            ("PAGORA", f"{pagora} {paged} > {out}"),
        ]
        for j, (name, command) in enumerate(runs):
            rows.setdefault(name, []).append(
                instructions(command, work, f"{i}.{j}", opts.keep))
    width = max(len(name) for name in rows)
    print("instructions (M)".ljust(width) + "".join(f"  {str(b)[-30:]:>30}" for b in builds))
    for name, counts in rows.items():
        print(name.ljust(width) + "".join(f"  {c / 1e6:30,.1f}" for c in counts))
    if not opts.work and not opts.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
