#!/usr/bin/env python3
"""Measures QUADRIX and PAGORA against their floor and the tools users would pick instead.

The floor of a job is what its own input and output cost with no work: build/.../io_floor
reads the input as often as the job does and writes as many bytes to each output as the job
wrote, each output on a thread of its own, in the steps the job takes one after the other. Every command of a group runs once per round, the rounds in turn (each round starts at
another command), so that a busy spell of the shared machine falls on all of them alike; each
figure is a ratio of medians measured in this run, with the machine's load shown before and
after. The inputs are built from the text on this machine (the C++ standard library headers and
the licence texts, converted to CR LF; a 66-line paged document made from them).

    bench/compare.py [--bin build/release] [--work DIR] [--quick] [--rounds N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MB = 1 << 20
AWK = "awk '{r=(NR-1)%66; if (r<60 || ($0!=\"\" && $0!=\" \")) print}'"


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


def write_short_lines(path, count):
    """count lines of two bytes: the status counter is nearly all of such a pre-scan."""
    with open(path, "wb") as out:
        block = b"ab\r\n" * 100000
        for _ in range(count // 100000):
            out.write(block)
        out.write(b"ab\r\n" * (count % 100000))


def load():
    return "load %.2f %.2f %.2f" % os.getloadavg()


def interleaved(commands, rounds, outputs):
    """Median wall seconds of each (name, shell command), with the start of a shell taken off.

    Every run starts with none of the outputs there: truncating a file of hundreds of megabytes
    that the run before wrote makes a command wait for the kernel to drop its pages, a cost
    that belongs to neither program and falls hardest on the fastest."""
    commands = [("(shell)", "true")] + list(commands)
    times = {name: [] for name, _ in commands}
    print(f"  {load()}, {len(commands)} commands x {rounds} rounds", flush=True)
    for r in range(rounds + 1):
        order = commands[r % len(commands):] + commands[:r % len(commands)]
        for name, command in order:
            for output in outputs:
                try:
                    os.unlink(output)
                except FileNotFoundError:
                    pass
            start = time.perf_counter()
            subprocess.run(["sh", "-c", command], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            if r > 0:  # the first round warms the caches
                times[name].append(time.perf_counter() - start)
    shell = statistics.median(times.pop("(shell)"))
    medians = {name: max(statistics.median(v) - shell, 1e-6) for name, v in times.items()}
    print("  " + "  ".join(f"{n} {s * 1000:.1f} ms" for n, s in medians.items()), flush=True)
    print(f"  {load()}", flush=True)
    return medians


def peak_kb(command):
    """Maximum resident set size of a shell command, from /usr/bin/time -v."""
    done = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", command],
                          capture_output=True, text=True, check=True)
    for line in done.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    raise RuntimeError("no peak memory in /usr/bin/time output")


def size_of(path):
    return Path(path).stat().st_size if Path(path).exists() else 0


class Report:
    def __init__(self):
        self.rows = []

    def add(self, what, against, measured, target, ok=None):
        self.rows.append((what, against, measured, target,
                          "-" if ok is None else ("yes" if ok else "NO")))

    def print(self):
        header = ("what", "against", "measured", "goal", "met")
        width = [max(len(str(r[i])) for r in self.rows + [header]) for i in range(5)]
        for r in [header] + self.rows:
            print("  ".join(str(c).ljust(w) for c, w in zip(r, width)))

    def all_met(self):
        return all(r[4] != "NO" for r in self.rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = Path(__file__).resolve().parents[1]
    parser.add_argument("--bin", default=str(root / "build" / "release"),
                        help="the build folder (default build/release)")
    parser.add_argument("--work", help="folder for the inputs and outputs (default: a new one "
                        "under /dev/shm where it exists, so that the disk is not measured)")
    parser.add_argument("--quick", action="store_true", help="inputs a tenth the size")
    parser.add_argument("--rounds", type=int, help="rounds of each group (default 9, quick 3)")
    opts = parser.parse_args()

    for tool in ["awk", "pr", "enscript", "a2ps", "/usr/bin/time"]:
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: apt-get install gawk coreutils enscript a2ps time")
    binary = Path(opts.bin)
    quadrix = binary / "quadrix" / "quadrix"
    pagora = binary / "pagora" / "pagora"
    floor = binary / "bench" / "io_floor"
    for program in [quadrix, pagora, floor]:
        if not program.exists():
            sys.exit(f"{program} is missing: build with the release preset first")
    shm = Path("/dev/shm")
    work = Path(opts.work or tempfile.mkdtemp(prefix="qp-bench-",
                                              dir=shm if shm.is_dir() else None))
    work.mkdir(parents=True, exist_ok=True)
    scale = 10 if opts.quick else 1
    rounds = opts.rounds or (3 if opts.quick else 9)

    lines = source_text()
    listing, small_listing = work / "listing40.txt", work / "listing4.txt"
    paged, small_paged = work / "paged400.txt", work / "paged4.txt"
    empty = work / "empty.txt"
    write_listing(listing, lines, 40 * MB // scale)
    write_listing(small_listing, lines, 4 * MB // scale)
    write_paged(paged, lines, 400 * MB // scale)
    write_paged(small_paged, lines, 4 * MB // scale)
    empty.write_bytes(b"")
    listing_mb, paged_mb = size_of(listing) / MB, size_of(paged) / MB
    print(f"inputs in {work}: listing {listing_mb:.0f} MB, paged {paged_mb:.0f} MB")

    out, spool, console = work / "out", work / "out.prn", work / "quadrix.out"
    outputs = [out, spool, console]

    def job(path, printer=f"{spool}"):
        return f"printf x | LPT1='{printer}' {quadrix} {path} > {console}"

    def prescan(path):
        return f"printf '\\033' | {quadrix} {path} > {console}"

    # The floors need the bytes each job writes. The job's pre-scan is done before its print
    # starts, at the key: the floor takes the two as steps, the one after the other.
    subprocess.run(["sh", "-c", prescan(listing)], check=True)
    scanned = size_of(console)
    prescan_floor = f"{floor} {listing} 1 {console} {scanned}"
    subprocess.run(["sh", "-c", job(listing)], check=True)
    job_floor = (f"{floor} {listing} 1 {console} {scanned} -- "
                 f"1 {spool} {size_of(spool)} {console} {max(size_of(console) - scanned, 0)}")
    subprocess.run(["sh", "-c", f"{pagora} {paged} > {out}"], check=True)
    pagora_floor = f"{floor} {paged} 1 {out} {size_of(out)}"

    report = Report()
    print("QUADRIX on the listing")
    t = interleaved([
        ("quadrix", job(listing)),
        ("floor", job_floor),
        ("prescan", prescan(listing)),
        ("prescan-floor", prescan_floor),
        ("command", job(listing, f"|cat > {spool}")),
        ("pr", f"pr -4 -l 66 {listing} > {out}"),
        ("enscript", f"enscript -q -U4 -o {out} {listing}"),
        ("a2ps", f"a2ps -q -4 -o {out} {listing}"),
    ], rounds, outputs)
    what = f"QUADRIX, {listing_mb:.0f} MB listing"
    r = t["quadrix"] / t["floor"]
    report.add(f"{what}, whole job", "its floor", f"{r:.2f}x", "at most 1.5x", r <= 1.5)
    r = t["prescan"] / t["prescan-floor"]
    report.add(f"{what}, pre-scan (ESC)", "its floor", f"{r:.2f}x", "at most 1.5x", r <= 1.5)
    r = t["command"] / t["quadrix"]
    report.add(f"{what}, LPT1='|cat > F'", "the spool run", f"{r:.2f}x", "at most 1.2x",
               r <= 1.2)
    for peer, name in [("pr", "pr -4 -l 66"), ("enscript", "enscript -U4"), ("a2ps", "a2ps -4")]:
        r = t[peer] / t["quadrix"]
        report.add(f"{what}, whole job", name, f"{r:.1f}x faster", "faster", r > 1)

    print("PAGORA on the paged file")
    t = interleaved([
        ("pagora", f"{pagora} {paged} > {out}"),
        ("cat", f"cat {paged} > {out}"),
        ("floor", pagora_floor),
        ("awk", f"{AWK} {paged} > {out}"),
    ], rounds, outputs)
    what = f"PAGORA, {paged_mb:.0f} MB paged file"
    r = t["pagora"] / t["cat"]
    report.add(what, "cat FILE > OUT", f"{r:.2f}x", "at most 1.2x", r <= 1.2)
    r = t["pagora"] / t["floor"]
    report.add(what, "its floor", f"{r:.2f}x", "(for reference)")
    r = t["awk"] / t["pagora"]
    report.add(what, "awk one-liner", f"{r:.1f}x faster", "faster", r > 1)

    # The counters past 10^7 take the exponent form; a line costs the same on either side.
    # Standard output is /dev/null here: the counter's bytes, not their writing, are measured.
    print("QUADRIX pre-scan of short lines, per line")
    step = 10**7 // scale
    counts = (10**7 - step, 10**7, 10**7 + step)
    short = {}
    for n in counts:
        short[n] = work / f"short{n}.txt"
        write_short_lines(short[n], n)
    # So many lines need more than 32767 sheets: the scan ends with "Overflow", status 1.
    t = interleaved([(str(n), f"printf '\\033' | {quadrix} {short[n]} > /dev/null; [ $? -le 1 ]")
                     for n in counts], rounds, [])
    below = t[str(counts[1])] - t[str(counts[0])]
    above = t[str(counts[2])] - t[str(counts[1])]
    r = above / below
    report.add(f"pre-scan, lines {counts[1] + 1} to {counts[2]}",
               f"lines {counts[0] + 1} to {counts[1]}", f"{r:.2f}x per line", "at most 1.2x",
               r <= 1.2)
    # The exponent form's status is longer: set against the bytes of the statuses too.
    written = {}
    for n in counts:
        done = subprocess.run(["sh", "-c", f"printf '\\033' | {quadrix} {short[n]} | wc -c"],
                              capture_output=True, text=True)
        written[n] = int(done.stdout)
    r /= (written[counts[2]] - written[counts[1]]) / (written[counts[1]] - written[counts[0]])
    report.add(f"pre-scan, lines {counts[1] + 1} to {counts[2]}",
               f"lines {counts[0] + 1} to {counts[1]}", f"{r:.2f}x per byte written",
               "(for reference)")
    for path in short.values():
        path.unlink()

    # A stream holds only what it works on: memory does not grow with the input.
    for name, command in [
        ("QUADRIX", lambda path: job(path)),
        ("PAGORA", lambda path: f"{pagora} {path} > {out}"),
    ]:
        big, small = (listing, small_listing) if name == "QUADRIX" else (paged, small_paged)
        grown = peak_kb(command(big)) - peak_kb(command(small))
        report.add(f"{name}, peak memory, large - small input", "itself", f"{grown} KB",
                   "within 1 MB", abs(grown) <= 1024)

    report.print()
    if not opts.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if report.all_met() else 1


if __name__ == "__main__":
    sys.exit(main())
