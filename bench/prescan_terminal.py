#!/usr/bin/env python3
"""The QUADRIX pre-scan of a 40 MB listing on a terminal (tmux) against the same redirected.

  bench/prescan_terminal.py [--bin build/release] [--size-mb 40] [--runs 5]
                            [--width 120] [--height 40] [--work DIR]

Builds a CR LF listing from the text on this machine (as bench/compare.py does), then runs
`quadrix LISTING` several times each way, interleaved: in a detached tmux pane of a fixed size,
and with standard input from a file holding ESC and standard output to a file. Each run ends at
the prompt with ESC. The wall time is taken by a `date` pair around the program in its own shell,
so the time the script takes to look at the pane is not in it: on the terminal the ESC is typed
as soon as the program has put the keyboard in raw mode, and waits in the type-ahead for the
prompt, as the ESC in the key file does (with a second ESC behind it, so that the ESC key's own
50 ms wait for a following byte is not counted either). Reports the best and the median of each and the ratio of the bests;
the exit status is 1 when the terminal takes more than 1.5 times as long.
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import termios
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))
import tmux  # noqa: E402
from compare import MB, source_text, write_listing  # noqa: E402

LIMIT = 1.5
PROMPT_END = ("Press ESC to abort ...", "Press CTL-BREAK or ESC to abort...")


def timed(command, result):
    """A shell line that runs command and leaves its status and wall time (ns) in result."""
    return (f"t0=$(date +%s%N); {command}; s=$?; t1=$(date +%s%N); "
            f"echo $s $((t1 - t0)) > {result}.tmp; mv {result}.tmp {result}")


def read_result(result):
    status, ns = result.read_text().split()
    return int(status), int(ns) / 1e9


def redirected(quadrix, listing, work):
    keys = work / "esc.key"
    keys.write_bytes(b"\x1b")
    result = work / "redirected.result"
    result.unlink(missing_ok=True)
    line = timed(f"{shlex.quote(str(quadrix))} {shlex.quote(str(listing))} "
                 f"< {keys} > {work}/redirected.out", result)
    subprocess.run(["sh", "-c", line], check=True, stdin=subprocess.DEVNULL)
    status, seconds = read_result(result)
    if status != 0:
        raise SystemExit(f"redirected run ended with status {status}")
    out = (work / "redirected.out").read_bytes()
    if not any(p.encode() + b"\r\n" in out[-200:] for p in PROMPT_END):
        raise SystemExit("the redirected run did not reach the prompt")
    return seconds


def wait_for_raw_mode(session, result, timeout=30):
    """Waits until the pane's terminal leaves canonical mode; False if the run ended first."""
    fd = os.open(session.tty(), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        deadline = time.monotonic() + timeout
        while termios.tcgetattr(fd)[3] & termios.ICANON:
            if result.exists() or time.monotonic() > deadline:
                return False
            time.sleep(0.002)
        return True
    finally:
        os.close(fd)


def on_terminal(quadrix, listing, work, width, height):
    result = work / "terminal.result"
    result.unlink(missing_ok=True)
    line = timed(f"{shlex.quote(str(quadrix))} {shlex.quote(str(listing))}", result)
    session = tmux.Session(["sh", "-c", line], width=width, height=height, cwd=work)
    try:
        # ESC as soon as the program reads the keyboard in raw mode. A lone ESC is only taken
        # as the key when no byte follows it within 50 ms, which a fast scan would wait for at
        # the prompt; a second ESC right behind it makes the first a whole key at once. The
        # prompt takes the first and the run ends.
        if not wait_for_raw_mode(session, result):
            raise SystemExit("the program ended before it read the keyboard:\n"
                             + "\n".join(session.screen()))
        session.keys("Escape", "Escape")
        deadline = time.monotonic() + 300
        while not result.exists():
            if time.monotonic() > deadline:
                raise SystemExit("the run in tmux did not end:\n" + "\n".join(session.screen()))
            time.sleep(0.05)
        status, seconds = read_result(result)
        rows = session.screen()
        if status != 0 or not any(r.startswith(PROMPT_END) for r in rows):
            raise SystemExit(f"the run in tmux ended with status {status} and this screen:\n"
                             + "\n".join(rows))
        return seconds
    finally:
        session.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(ROOT / "build" / "release"))
    parser.add_argument("--size-mb", type=float, default=40)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--width", type=int, default=120)
    parser.add_argument("--height", type=int, default=40)
    parser.add_argument("--work", help="folder for the listing (default: a temporary one)")
    opts = parser.parse_args()
    if not tmux.available():
        raise SystemExit("needs tmux")
    quadrix = (Path(opts.bin) / "quadrix" / "quadrix").resolve()
    if not quadrix.is_file():
        raise SystemExit(f"no {quadrix}: build the release preset first")
    with tempfile.TemporaryDirectory(prefix="qp-bench-") as scratch:
        work = Path(opts.work or scratch)
        work.mkdir(parents=True, exist_ok=True)
        listing = work / f"listing{opts.size_mb:g}.txt"
        size = int(opts.size_mb * MB)
        if not listing.exists() or listing.stat().st_size < size:
            write_listing(listing, source_text(), size)
        listing_mb = listing.stat().st_size / MB
        times = {"redirected": [], "terminal": []}
        for _ in range(opts.runs):
            times["redirected"].append(redirected(quadrix, listing, work))
            times["terminal"].append(on_terminal(quadrix, listing, work, opts.width, opts.height))
    best = {k: min(v) for k, v in times.items()}
    median = {k: statistics.median(v) for k, v in times.items()}
    ratio = best["terminal"] / best["redirected"]
    print(f"QUADRIX pre-scan of {listing_mb:.0f} MB, ended with ESC at the "
          f"prompt, {opts.runs} runs each:")
    print(f"  {'':22} {'best':>8} {'median':>8}")
    print(f"  {'redirected':22} {best['redirected'] * 1000:6.0f}ms "
          f"{median['redirected'] * 1000:6.0f}ms")
    print(f"  {f'tmux {opts.width}x{opts.height}':22} {best['terminal'] * 1000:6.0f}ms "
          f"{median['terminal'] * 1000:6.0f}ms")
    print(f"  terminal / redirected  {ratio:8.2f} (medians "
          f"{median['terminal'] / median['redirected']:.2f}; limit {LIMIT})")
    return 0 if ratio <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
