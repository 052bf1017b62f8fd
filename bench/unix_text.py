#!/usr/bin/env python3
"""QUADRIX --unix on a UTF-8 listing against the same listing in ASCII: wall time and instructions.

Three forms of bench/compare.py's listing, with LF line ends: in ASCII; with every e an é (two
bytes); and a heavier one with most lines holding several multi-byte characters (every vowel
accented, the box-drawing characters of code page 437 for - | +, three bytes each). Each prints
the same pages, one character for each of the ASCII form's bytes. The whole job
(`quadrix --unix -y` to a spool file) and the pre-scan (`quadrix --unix -n`) run on each form,
interleaved; the figures are ratios of medians against the ASCII form, and the instruction
counts (callgrind) of each run follow. QUADRIX maps 64 bytes at a step where the processor has
AVX-512 VBMI2, 32 where it has AVX2, else 16; Valgrind has no AVX-512, so the instruction counts
are those of the 32-byte steps.

    bench/unix_text.py [--bin build/release] [--work DIR] [--mb 40] [--rounds 9] [--no-callgrind]
"""

import argparse
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import compare  # noqa: E402
import instructions  # noqa: E402

MB = 1 << 20
GOAL = 1.15
FORMS = {
    "utf8-e": {b"e": "é"},
    "utf8-heavy": {**{bytes([c]): a for c, a in zip(b"aeiouAEIOU", "áéíóúÁÉÍÓÚ")},
                   b"-": "─", b"|": "│", b"+": "┼"},
}


def write_forms(work, size):
    """The ASCII listing with LF ends (of about size bytes) and its UTF-8 forms, by name."""
    lines = [line for line in compare.source_text() if line.isascii()]
    paths = {"ascii": work / "ascii.txt"}
    compare.write_listing(paths["ascii"], lines, size)
    text = paths["ascii"].read_bytes().replace(b"\r\n", b"\n")
    paths["ascii"].write_bytes(text)
    for name, table in FORMS.items():
        mapped = text
        for plain, character in table.items():
            mapped = mapped.replace(plain, character.encode())
        paths[name] = work / f"{name}.txt"
        paths[name].write_bytes(mapped)
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = Path(__file__).resolve().parents[1]
    parser.add_argument("--bin", default=str(root / "build" / "release"),
                        help="the build folder (default build/release)")
    parser.add_argument("--work", help="folder for the inputs and outputs (default: a new one "
                        "under /dev/shm where it exists)")
    parser.add_argument("--mb", type=int, default=40, help="the ASCII listing's size")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--no-callgrind", action="store_true", help="wall times only")
    opts = parser.parse_args()

    quadrix = Path(opts.bin) / "quadrix" / "quadrix"
    if not quadrix.exists():
        sys.exit(f"{quadrix} is missing: build with the release preset first")
    callgrind = not opts.no_callgrind
    if callgrind and shutil.which("valgrind") is None:
        sys.exit("valgrind is missing: apt-get install valgrind (or --no-callgrind)")
    shm = Path("/dev/shm")
    work = Path(opts.work or tempfile.mkdtemp(prefix="qp-unix-",
                                              dir=shm if shm.is_dir() else None))
    work.mkdir(parents=True, exist_ok=True)
    paths = write_forms(work, opts.mb * MB)
    print(f"inputs in {work}: " + ", ".join(
        f"{name} {compare.size_of(p) / MB:.1f} MB" for name, p in paths.items()))

    spool, console = work / "out.prn", work / "quadrix.out"

    def job(path):
        return f"LPT1='{spool}' {quadrix} --unix -y {path} > {console}"

    def prescan(path):
        return f"{quadrix} --unix -n {path} > {console}"

    # The forms must print alike: the same number of printer bytes.
    printed = {}
    for name, path in paths.items():
        compare.subprocess.run(["sh", "-c", job(path)], check=True)
        printed[name] = compare.size_of(spool)
    if len(set(printed.values())) != 1:
        sys.exit(f"the forms print different amounts: {printed}")

    flags = Path("/proc/cpuinfo").read_text().split() if Path("/proc/cpuinfo").exists() else []
    wide = all(f in flags for f in ("avx512f", "avx512bw", "avx512vbmi", "avx512_vbmi2"))
    steps = "64-byte" if wide else "32-byte" if "avx2" in flags else "16-byte"
    print(f"wall times: {steps} steps")
    report = compare.Report()
    runs = {"whole job": job, "pre-scan (-n)": prescan}
    for what, command in runs.items():
        print(f"QUADRIX --unix, {what}")
        t = compare.interleaved([(name, command(path)) for name, path in paths.items()],
                                opts.rounds, [spool, console])
        for name in FORMS:
            r = t[name] / t["ascii"]
            report.add(f"{name}, {what}", "ascii", f"{r:.3f}x", f"at most {GOAL}x", r <= GOAL)
    if callgrind:
        print("instructions (callgrind)")
        for what, command in runs.items():
            counts = {name: instructions.instructions(command(path), work, f"{what[:3]}.{name}",
                                                      False)
                      for name, path in paths.items()}
            print(f"  {what}: " + "  ".join(f"{n} {c / 1e6:,.1f} M" for n, c in counts.items()))
            for name in FORMS:
                r = counts[name] / counts["ascii"]
                report.add(f"{name}, {what}, instructions (32-byte steps)", "ascii",
                           f"{r:.3f}x", "(for reference)")
    report.print()
    if not opts.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if report.all_met() else 1


if __name__ == "__main__":
    sys.exit(main())
