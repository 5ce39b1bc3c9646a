#!/usr/bin/env python3
"""Simulated cache misses of pairsift beside a baseline build.

Runs each program once under `valgrind --tool=cachegrind --cache-sim=yes`,
held to core 0 (taskset, so that pairsift runs one thread), on the
1,000,000-line pair that run_bench.py generates, and prints the totals:
instructions (I refs), first-level data misses (D1) and last-level data
misses (LLd), then the program's LLd misses over the baseline's with the
verdict on the target, at most a third.

Unlike times, these counts do not move with the machine's load (only a
little with the hash's key, which pairsift draws afresh each run). The caches
simulated are fixed rather than taken from the host, so that two machines
give the same counts: a virtual machine may describe its caches oddly (this
one says 256 MB, direct-mapped).

    python3 bench/cache_misses.py --baseline OTHER/pairsift
    python3 bench/cache_misses.py --case words-100000      a quick look
"""
import argparse
import os
import shutil
import subprocess
import sys

from verdicts import at_most

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASE = "words-1000000"
TARGET_LLD_RATIO = 1 / 3
# (bytes, ways, line bytes): 32 KB first-level caches and a 32 MB last
# level, as on one core complex of the bench machine's EPYC.
I1_CACHE = (32768, 8, 64)
D1_CACHE = (32768, 8, 64)
LL_CACHE = (33554432, 16, 64)
PROGRAM_ROW = "pairsift"
BASELINE_ROW = "baseline pairsift"
REPORTS = ("unique1", "unique2", "common")
# What gives the baseline's figures when they are missing.
BASELINE_HINT = "--baseline OTHER/pairsift: main at 4d8433d built Release"
# cachegrind's events summed into the totals shown.
TOTALS = {"I refs": ("Ir",), "D1 misses": ("D1mr", "D1mw"), "LLd misses": ("DLmr", "DLmw")}


def missing_tool():
    """Why the counts cannot be taken here, or None."""
    for tool in ("valgrind", "taskset"):
        if not shutil.which(tool):
            return f"{tool} is not installed"
    return None


def read_totals(path):
    """The totals of TOTALS from a cachegrind.out file's events and summary
    lines."""
    events, summary = None, None
    with open(path) as f:
        for line in f:
            if line.startswith("events:"):
                events = line.split()[1:]
            elif line.startswith("summary:"):
                summary = [int(n) for n in line.split()[1:]]
    if not events or not summary or len(events) != len(summary):
        sys.exit(f"{path}: no events and summary lines that match")
    counts = dict(zip(events, summary))
    missing = [e for names in TOTALS.values() for e in names if e not in counts]
    if missing:
        sys.exit(f"{path}: no {', '.join(missing)} counts (was --cache-sim=yes given?)")
    return {total: sum(counts[e] for e in names) for total, names in TOTALS.items()}


def cache_option(cache):
    return ",".join(str(n) for n in cache)


def run_cachegrind(program, file1, file2, folder):
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, "cachegrind.out")
    command = ["taskset", "-c", "0", "valgrind", "--tool=cachegrind", "--cache-sim=yes",
               f"--I1={cache_option(I1_CACHE)}", f"--D1={cache_option(D1_CACHE)}", f"--LL={cache_option(LL_CACHE)}",
               f"--cachegrind-out-file={out}", program, file1, file2]
    done = subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"cachegrind run failed with status {done.returncode} in {folder}: {command}\n{done.stderr}")
    return read_totals(out)


def same_reports(folder_a, folder_b):
    for report in REPORTS:
        with open(os.path.join(folder_a, report), "rb") as a, open(os.path.join(folder_b, report), "rb") as b:
            if a.read() != b.read():
                return False
    return True


def measure(program, baseline, file1, file2, work):
    """{row: totals} for the program and, when given, the baseline; and
    whether the two wrote the same reports (None without a baseline)."""
    shutil.rmtree(work, ignore_errors=True)
    programs = {PROGRAM_ROW: program} | ({BASELINE_ROW: baseline} if baseline else {})
    results = {row: run_cachegrind(path, file1, file2, os.path.join(work, row.replace(" ", "_")))
               for row, path in programs.items()}
    same = same_reports(*(os.path.join(work, row.replace(" ", "_")) for row in programs)) if baseline else None
    shutil.rmtree(work, ignore_errors=True)
    return results, same


def format_counts(name, results, same):
    """The table of the counts, under a line that says what was simulated."""
    out = [f"Simulated caches on {name}, one core (`taskset -c 0 valgrind --tool=cachegrind --cache-sim=yes`; "
           f"I1 and D1 {D1_CACHE[0] >> 10} KB {D1_CACHE[1]}-way, LL {LL_CACHE[0] >> 20} MB {LL_CACHE[1]}-way, "
           f"{LL_CACHE[2]} B lines); `x baseline` is the count over the baseline build's:", "",
           "| Program | " + " | ".join(TOTALS) + " | " + " | ".join(f"{t} x baseline" for t in TOTALS) + " |",
           "|---|" + "---:|" * (2 * len(TOTALS))]
    base = results.get(BASELINE_ROW)
    for row, totals in results.items():
        ratios = [f"{totals[t] / base[t]:.2f}" if base and base[t] else "" for t in TOTALS]
        out.append(f"| {row} | " + " | ".join(f"{totals[t]:,}" for t in TOTALS) + " | " + " | ".join(ratios) + " |")
    if same is False:
        out += ["", "The two builds' reports under cachegrind DIFFER."]
    return out


def verdict(name, results):
    """The target's line: judged on the 1,000,000-line pair against the
    baseline, said to be not judged when either is missing."""
    label = f"simulated last-level data misses, one core, {name}"
    base = results.get(BASELINE_ROW) if results else None
    if not results:
        return f"- {label}: not judged, no cachegrind run (--cachegrind, make bench-cache)"
    if not base:
        return (f"- {label}: not judged, needs the baseline build ({BASELINE_HINT}); "
                f"pairsift's {results[PROGRAM_ROW]['LLd misses']:,}")
    ratio = results[PROGRAM_ROW]["LLd misses"] / base["LLd misses"]
    judged = (f"(target <= a third): {at_most(ratio, TARGET_LLD_RATIO)}" if name == CASE
              else "(for reference; judged on words-1000000)")
    return (f"- {label}: {ratio:.2f}x the baseline build's ({results[PROGRAM_ROW]['LLd misses']:,} / "
            f"{base['LLd misses']:,}) {judged}")


def main():
    import run_bench
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "pairsift"))
    parser.add_argument("--baseline", help="another pairsift program to count beside --program")
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    parser.add_argument("--case", default=CASE, help=f"the line-count pair (default {CASE})")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    for path in (program, baseline):
        if path and not os.access(path, os.X_OK):
            sys.exit(f"no program at {path}")
    why = missing_tool()
    if why:
        sys.exit(f"no simulated cache counts: {why}")
    if args.case not in run_bench.LINE_COUNT_PAIRS:
        sys.exit(f"--case takes one of {', '.join(run_bench.LINE_COUNT_PAIRS)}")
    data = os.path.abspath(args.data)
    os.makedirs(data, exist_ok=True)
    file1, file2 = run_bench.make_inputs(data, run_bench.build_helper(data, "gen_input"), args.case,
                                         *run_bench.LINE_COUNT_PAIRS[args.case], run_bench.generator_tag())
    results, same = measure(program, baseline, file1, file2, os.path.join(data, "work", "cachegrind"))
    print("\n".join(format_counts(args.case, results, same) + ["", verdict(args.case, results)]))
    if same is False:
        sys.exit(1)


if __name__ == "__main__":
    main()
