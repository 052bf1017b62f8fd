#!/usr/bin/env python3
"""A status line rewritten a million times: on a terminal (tmux) against redirected output.

  bench/status_line.py [--bin build/release] [--count 1000000] [--runs 5]

Runs the frame probe's status loop (cursor to column 1, "Status ", the count) with standard
output redirected to a file and then in a detached tmux pane of 80 x 25, several times each,
interleaved, and reports the best wall time of each and their ratio. The terminal may take at
most 1.5 times as long; the exit status is 1 when it takes longer.
"""

import argparse
import shlex
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import tmux  # noqa: E402

LIMIT = 1.5


def timed(command, out_dir):
    """The shell line that runs command and leaves its wall time in nanoseconds in a file."""
    result = out_dir / "ns"
    return (f"t0=$(date +%s%N); {command}; t1=$(date +%s%N); "
            f"echo $((t1 - t0)) > {result}.tmp; mv {result}.tmp {result}"), result


def redirected(probe, count, work):
    line, result = timed(f"{shlex.quote(str(probe))} loop:{count} > {work}/out.txt", work)
    subprocess.run(["sh", "-c", line], check=True, stdin=subprocess.DEVNULL)
    return int(result.read_text()) / 1e9


def on_terminal(probe, count, work):
    line, result = timed(f"{shlex.quote(str(probe))} loop:{count}", work)
    session = tmux.Session(["sh", "-c", line])
    try:
        if session.status(timeout=120) != 0:
            raise SystemExit("the run in tmux failed:\n" + "\n".join(session.screen()))
        rows = session.screen()
        if not any(r.startswith(f"Status  {count}") for r in rows):
            raise SystemExit("the terminal does not show the last status:\n" + "\n".join(rows))
        return int(result.read_text()) / 1e9
    finally:
        session.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(ROOT / "build" / "release"))
    parser.add_argument("--count", type=int, default=1000000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    probe = Path(args.bin) / "tests" / "frame_probe"
    if not tmux.available():
        raise SystemExit("needs tmux")
    best = {"redirected": float("inf"), "terminal": float("inf")}
    with tempfile.TemporaryDirectory(prefix="qp-bench-") as work:
        work = Path(work)
        for _ in range(args.runs):
            best["redirected"] = min(best["redirected"], redirected(probe, args.count, work))
            best["terminal"] = min(best["terminal"], on_terminal(probe, args.count, work))
            time.sleep(0.1)
    ratio = best["terminal"] / best["redirected"]
    print(f"status line x {args.count}, best of {args.runs}:")
    print(f"  redirected to a file  {best['redirected'] * 1000:8.1f} ms")
    print(f"  on a terminal (tmux)  {best['terminal'] * 1000:8.1f} ms")
    print(f"  terminal / redirected {ratio:8.2f}  (limit {LIMIT})")
    return 0 if ratio < LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
