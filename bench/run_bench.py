#!/usr/bin/env python3
"""Times pairsift against the tools a user would pick instead.

Generates deterministic inputs (bench/gen_input.cpp) under a git-ignored
data directory, runs every command once to warm up and to check that the
Python, awk and DuckDB peers' reports hold the same entries as pairsift's,
then runs the commands in turn, alternating, and prints a table of medians
with peak RSS. The table also goes to bench/RESULTS.md, and a picture of the
line-count pairs (time against lines a file, log-log) to bench/results.svg.

The reference is the parallel floor (bench/parallel_floor.cpp): both inputs
read and the reports' bytes written over the old reports on every core.
DuckDB's Node package is installed by npm into the data directory on first
use; its rows are left out where node, npm or the package cannot be had.

    python3 bench/run_bench.py                 100k and 1M pairs, odd inputs
    python3 bench/run_bench.py --large         adds the 10M pair, and the 10M and
                                               4M pairs under address space limits
    python3 bench/run_bench.py --limited       only the pairs under a limit
    python3 bench/run_bench.py --cases words-1000000 --commands pairsift,floor
    python3 bench/run_bench.py --baseline OTHER/pairsift   another build alongside
    python3 bench/run_bench.py --cachegrind    adds simulated cache misses
                                               (bench/cache_misses.py)

On the line-count pairs pairsift is also timed held to 1, 2 and 4 cores
(taskset), with the Python peer on one core beside it, and, when Wine and
the Win32 build are there, the .exe under Wine: one wineserver is started
before, and the median of a run that only prints the usage is taken off
its time; likewise the 64-bit build under wine64 (--exe64), on all cores
and on one. pairsift is timed with transparent huge pages off too, on all
cores and on one (bench/thp_off.cpp).

The targets close the table, each met, missed by how much, or not judged
and why (a row or pair it needs was not run): those against the baseline
need --baseline, and the Win32 build's is judged against the baseline's
Win32 build (--baseline-exe) or, without it, a figure (--win32-ratio).
"""
import argparse
import hashlib
import math
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import time

import cache_misses
from verdicts import at_least, at_most

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")

# Case name -> (generator kind, count). Sizes are lines per file, except for
# "long", whose count is the length of the one line in bytes.
SIZE_CASES = [("words-100000", "words", 100_000),
              ("words-1000000", "words", 1_000_000)]
LARGE_CASES = [("words-10000000", "words", 10_000_000)]
LINE_COUNT_PAIRS = {name: (kind, count) for name, kind, count in SIZE_CASES + LARGE_CASES}
ODD_CASES = [("repeat-1000000", "repeat", 1_000_000),
             ("long-200MB", "long", 200_000_000),
             ("prefix-1000000", "prefix", 1_000_000),
             ("flood-1000000", "flood", 1_000_000)]

ODD_TITLES = {
    "repeat-1000000": "file1: one line 1,000,000 times; file2: that line once",
    "long-200MB": "one 200 MB line in each file, in another case in file2",
    "prefix-1000000": "1,000,000 distinct lines sharing a 200-byte prefix",
    "flood-1000000": ("1,000,000 distinct lines that all hash alike under pairsift's line hash with its key "
                      "fixed at 0; pairsift keys the hash afresh on every run"),
}

REPORTS = ("unique1", "unique2", "common")

# Pairs run under an address space limit (prlimit --as), pairsift beside
# the sort-based peer with a third of the limit as its buffer: the limit is
# a fraction of what the in-memory run takes (its peak RSS), or fixed.
LIMITED_CASES = [("words-10000000", "words", 10_000_000, {"fraction": 4}),
                 ("words-4000000", "words", 4_000_000, {"bytes": 300 << 20})]

# Rows that hold pairsift, or the peer, to some of the cores.
CORE_ROWS = {"pairsift, 1 core": "0", "pairsift, 2 cores": "0,1", "pairsift, 4 cores": "0-3"}
PYTHON_ONE_CORE = "python dict, 1 core"
# pairsift with transparent huge pages off for it (bench/thp_off.cpp), on
# all cores and on one: many servers run so, and Windows and Wine give an
# ordinary program no large pages either.
THP_OFF_ROW = "pairsift, huge pages off"
THP_OFF_ONE_CORE = "pairsift, huge pages off, 1 core"
THP_ROWS = [THP_OFF_ROW, THP_OFF_ONE_CORE]
WINE_ROW = "pairsift.exe, Wine"
WINE_START_ROW = "Wine, usage only"
# Another build's Win32 program (--baseline-exe) under the same Wine, set
# beside the baseline's Linux build.
BASELINE_WINE_ROW = "baseline pairsift.exe, Wine"
# The same two builds into a directory whose old reports were removed
# (untimed) before each run: the Windows program replaces a report by a
# rename over it, which costs more on some file systems (ext4 writes out a
# file renamed over another at once) than the Linux build's swap.
FRESH_ROW = "pairsift, no old reports"
WINE_FRESH_ROW = "pairsift.exe, Wine, no old reports"
FRESH_ROWS = (FRESH_ROW, WINE_FRESH_ROW)
# The 64-bit Windows build under wine64, on all cores and on one, each with
# a usage-only run of its own to take Wine's start off.
WINE64_ROW = "pairsift.exe 64-bit, wine64"
WINE64_START_ROW = "wine64, usage only"
WINE64_ONE_CORE = "pairsift.exe 64-bit, wine64, 1 core"
WINE64_START_ONE_CORE = "wine64, usage only, 1 core"
USAGE_ROWS = (WINE_START_ROW, WINE64_START_ROW, WINE64_START_ONE_CORE)
# The exit status of a run that only prints the usage.
USAGE_STATUS = 255

# The targets on the 1,000,000-line pair, and on the 10M pair against it.
TARGET_PEER_ALL_CORES = 30
TARGET_PARALLEL_FLOOR = 4
TARGET_BASELINE_ONE_CORE = 0.6
TARGET_WINE64_ALL_CORES = 1.15
TARGET_WINE64_ONE_CORE = 1.2
TARGET_RUNS = 7
TARGET_PEER_ONE_CORE = 15
TARGET_CPU_RATIO = 1.5
# The Win32 build under Wine over the Linux build in the table of d3a5ebb:
# what it is held to when no baseline .exe is timed beside it.
WIN32_RATIO_BEFORE = 1.45
TARGET_TEN_TO_ONE = 10.5
TARGET_THP_OFF = 1.1
# Under a memory limit, without a baseline timed beside it: how many times
# faster than the sort peer the partitioned path is held to be.
TARGET_LIMITED_SORT = 5
RSS_BYTES_A_LINE = 40
# Below this many lines in both inputs together the fixed part of the memory
# (a buffer per report, the program itself) outweighs the bytes a line.
RSS_JUDGED_LINES = 1_000_000
ONE_PAIR, TEN_PAIR = "words-1000000", "words-10000000"


def log(message):
    print(message, file=sys.stderr, flush=True)


def file_digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def build_helper(data, name):
    """Compiles bench/NAME.cpp into the data directory when it is out of date."""
    source = os.path.join(BENCH, name + ".cpp")
    binary = os.path.join(data, name)
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        compiler = os.environ.get("CXX", "c++")
        subprocess.run([compiler, "-O2", "-std=c++20", "-pthread", source, "-o", binary], check=True)
    return binary


DUCKDB_PACKAGE = "@duckdb/node-api"
NPM_TIMEOUT = 600
# Rows left out for want of a tool, said in the notes.
LEFT_OUT = []


def install_duckdb(data):
    """The folder that npm installed DuckDB's Node package into (under the
    data directory, once); None where node, npm or the package cannot be had."""
    folder = os.path.join(data, "duckdb")
    if os.path.exists(os.path.join(folder, "node_modules", *DUCKDB_PACKAGE.split("/"), "package.json")):
        return folder
    if not shutil.which("node") or not shutil.which("npm"):
        LEFT_OUT.append("The DuckDB rows are left out: node or npm is not installed.")
        return None
    log(f"installing {DUCKDB_PACKAGE} into {folder}")
    os.makedirs(folder, exist_ok=True)
    try:
        done = subprocess.run(["npm", "install", "--prefix", folder, "--no-audit", "--no-fund", DUCKDB_PACKAGE],
                              capture_output=True, text=True, timeout=NPM_TIMEOUT)
    except subprocess.TimeoutExpired:
        done = None
    if done is None or done.returncode != 0:
        LEFT_OUT.append(f"The DuckDB rows are left out: `npm install {DUCKDB_PACKAGE}` failed.")
        return None
    return folder


def make_inputs(data, generator, name, kind, count, tag):
    """Generates the pair unless it is there already from the same generator."""
    folder = os.path.join(data, "inputs", name)
    stamp = os.path.join(folder, "stamp")
    file1 = os.path.join(folder, "file1.txt")
    file2 = os.path.join(folder, "file2.txt")
    if os.path.exists(stamp):
        with open(stamp) as f:
            if f.read() == tag:
                return file1, file2
    os.makedirs(folder, exist_ok=True)
    log(f"generating {name}")
    subprocess.run([generator, kind, str(count), file1, file2], check=True)
    with open(stamp, "w") as f:
        f.write(tag)
    return file1, file2


def generator_tag():
    """What a generated pair's stamp holds: inputs from another generator
    are made again."""
    return file_digest(os.path.join(BENCH, "gen_input.cpp"))


def count_lines(path):
    count = 0
    last = b"\n"
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 24)
            if not block:
                break
            count += block.count(b"\n")
            last = block[-1:]
    return count + (last != b"\n")


MEASURE = None
# What run_once returns for a command that may fail and did.
FAILED = "failed"
ERROR_WIDTH = 100


def run_once(command, cwd, limit=None, status=0, may_fail=False):
    """Runs one command; returns (wall seconds, cpu seconds, peak RSS bytes),
    or None when it ran past `limit` seconds and was stopped. An exit status
    other than `status` ends the benchmark, unless `may_fail`: then it
    returns (FAILED, the first line of the command's errors)."""
    if isinstance(command, str):
        command = ["sh", "-c", command]
    # Its own process group, so that a command past its limit goes whole.
    child = subprocess.Popen([MEASURE] + command, cwd=cwd, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        _, errors = child.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        return None
    done = subprocess.CompletedProcess(command, child.returncode, None, errors)
    if done.returncode != status and may_fail:
        errors = done.stderr.strip().splitlines()[:-1]
        # The line goes into a table cell.
        first = errors[0][:ERROR_WIDTH].replace("|", "/") if errors else f"status {done.returncode}"
        return FAILED, first
    if done.returncode != status:
        sys.exit(f"command failed with status {done.returncode} in {cwd}: {command}\n{done.stderr}")
    # For a shell pipeline the peak RSS is that of its largest process.
    wall, cpu, rss = done.stderr.split()[-3:]
    return float(wall), float(cpu), int(rss)


def read_normalized(path):
    with open(path, "rb") as f:
        return f.read().replace(b"\r\n", b"\n")


def differing_reports(reference_dir, peer_dir, exact=False):
    """The reports whose entries differ from pairsift's, line ends aside
    unless `exact`."""
    read = (lambda path: open(path, "rb").read()) if exact else read_normalized
    differ = []
    for report in REPORTS:
        want = read(os.path.join(reference_dir, report))
        got = read(os.path.join(peer_dir, report))
        if want != got:
            differ.append(report)
    return differ


def report_sizes(folder):
    return [os.path.getsize(os.path.join(folder, r)) for r in REPORTS]


def commands_for(program, file1, file2, sizes, baseline=None):
    """The command of every row; `sizes` are pairsift's reports' sizes, which
    the floors write."""
    # The system's python3 is what a user runs (Debian's is built with PGO).
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    peers = os.path.join(BENCH, "peers")
    commands = {key: ["taskset", "-c", cores, program, file1, file2] for key, cores in CORE_ROWS.items()}
    commands[PYTHON_ONE_CORE] = ["taskset", "-c", "0", python, os.path.join(peers, "pairsift.py"), file1, file2]
    if baseline:
        commands[BASELINE_ONE_CORE] = ["taskset", "-c", "0", baseline, file1, file2]
    if "thp_off" in HELPERS:
        commands[THP_OFF_ROW] = [HELPERS["thp_off"], program, file1, file2]
        commands[THP_OFF_ONE_CORE] = ["taskset", "-c", "0"] + commands[THP_OFF_ROW]
    if WINE:
        commands[WINE_ROW] = [WINE["wine"], WINE["exe"], file1, file2]
        commands[WINE_START_ROW] = [WINE["wine"], WINE["exe"]]
        commands[WINE_FRESH_ROW] = commands[WINE_ROW]
        commands[FRESH_ROW] = [program, file1, file2]
        if "baseline_exe" in WINE:
            commands[BASELINE_WINE_ROW] = [WINE["wine"], WINE["baseline_exe"], file1, file2]
    if WINE64:
        # Its own prefix, named for each run, beside the 32-bit one's.
        run64 = ["env", f"WINEPREFIX={WINE64['prefix']}", "WINEARCH=win64", WINE64["wine"], WINE64["exe"]]
        one_core = ["taskset", "-c", "0"]
        commands[WINE64_ROW] = run64 + [file1, file2]
        commands[WINE64_START_ROW] = run64
        commands[WINE64_ONE_CORE] = one_core + run64 + [file1, file2]
        commands[WINE64_START_ONE_CORE] = one_core + run64
    commands |= {
        "pairsift": [program, file1, file2],
        "python dict": [python, os.path.join(peers, "pairsift.py"), file1, file2],
        "awk, 3 passes": ["sh", os.path.join(peers, "awk.sh"), file1, file2],
        "tr+sort -u+comm": ["sh", os.path.join(peers, "sort_comm.sh"), file1, file2],
        PARALLEL_FLOOR: [HELPERS["parallel_floor"], file1, file2] + [str(size) for size in sizes],
        OLD_FLOOR: (f"cat '{file1}' '{file2}' >/dev/null && "
                    f"dd if=/dev/zero of=floor_out bs=1M count={sum(sizes)} iflag=count_bytes status=none"),
    }
    if "duckdb" in HELPERS:
        commands[DUCKDB_ROW] = ["node", os.path.join(peers, "duckdb.cjs"), HELPERS["duckdb"], file1, file2]
    if baseline:
        commands[BASELINE] = [baseline, file1, file2]
    return commands


# Another build of pairsift (another branch's, say), timed in the same runs so
# that the two can be told apart on a shared machine.
BASELINE = "baseline pairsift"
BASELINE_ONE_CORE = "baseline pairsift, 1 core"
# The reference: both inputs read and the reports' bytes written over the
# old reports on every core (bench/parallel_floor.cpp). The floor before it,
# one `cat` of the inputs and the bytes written into a truncated file, is
# kept for comparison with older tables.
PARALLEL_FLOOR = "parallel floor"
OLD_FLOOR = "old floor: cat, dd"
FLOORS = (PARALLEL_FLOOR, OLD_FLOOR)
DUCKDB_ROW = "DuckDB SQL"
COMMAND_KEYS = {"pairsift": "pairsift", "python": "python dict", "awk": "awk, 3 passes",
                "sort": "tr+sort -u+comm", "duckdb": DUCKDB_ROW, "baseline": BASELINE}
# Options of --commands that stand for several rows.
WINE_ROWS = [WINE_ROW, WINE_START_ROW, FRESH_ROW, WINE_FRESH_ROW, BASELINE_WINE_ROW]
WINE64_ROWS = [WINE64_ROW, WINE64_START_ROW, WINE64_ONE_CORE, WINE64_START_ONE_CORE]
COMMAND_GROUPS = {"cores": list(CORE_ROWS) + [PYTHON_ONE_CORE, BASELINE_ONE_CORE], "wine": WINE_ROWS,
                  "wine64": WINE64_ROWS, "floor": list(FLOORS), "thp": THP_ROWS}
# Paths of the helpers that rows run: the parallel floor's program, and the
# folder npm installed DuckDB's Node package into (when it could).
HELPERS = {}

WINE = {}
WINE64 = {}


def first_program(candidates):
    for candidate in candidates:
        found = candidate if os.path.isabs(candidate) else shutil.which(candidate)
        if found and os.access(found, os.X_OK):
            return found
    return None


def quiet_wine_environment():
    os.environ.update({"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        os.environ.pop(name, None)


def start_prefix(wine, server, arch, into):
    """A throw-away prefix of `arch` with its server kept running for every
    run, so that no run pays for starting it."""
    import tempfile
    prefix = tempfile.mkdtemp(prefix=f"pairsift-bench-{arch}.")
    environment = dict(os.environ, WINEPREFIX=prefix, WINEARCH=arch)
    subprocess.run([server, "-p"], env=environment, check=True)
    subprocess.run([wine, "wineboot", "-i"], env=environment, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    into.update({"wine": wine, "server": server, "prefix": prefix, "environment": environment})


def start_wine(exe, baseline_exe=None):
    """The 32-bit build's Wine, its prefix named in this process's own
    environment; False when Wine or the program is missing."""
    wine = first_program(["/usr/lib/wine/wine", "wine"])
    server = first_program(["/usr/lib/wine/wineserver", "wineserver"])
    if not wine or not server or not os.path.exists(exe):
        return False
    quiet_wine_environment()
    start_prefix(wine, server, "win32", WINE)
    os.environ.update({"WINEPREFIX": WINE["prefix"], "WINEARCH": "win32"})
    WINE["exe"] = os.path.abspath(exe)
    if baseline_exe:
        WINE["baseline_exe"] = baseline_exe
    return True


def start_wine64(exe):
    """The 64-bit build's wine64, in a prefix of its own; False when wine64
    or the program is missing."""
    wine = first_program(["/usr/lib/wine/wine64", "wine64"])
    server = first_program(["/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver", "wineserver"])
    if not exe or not wine or not server or not os.path.exists(exe):
        return False
    quiet_wine_environment()
    start_prefix(wine, server, "win64", WINE64)
    WINE64["exe"] = os.path.abspath(exe)
    return True


def stop_wine():
    for started in (WINE, WINE64):
        if started:
            subprocess.run([started["server"], "-k"], env=started["environment"], stderr=subprocess.DEVNULL)
            shutil.rmtree(started["prefix"], ignore_errors=True)


THP_SETTING = "/sys/kernel/mm/transparent_hugepage/enabled"


def start_thp_off(data):
    """Builds the wrapper that runs a command with huge pages off and checks
    that the system takes the setting; the rows are left out, with a note,
    where it does not."""
    try:
        wrapper = build_helper(data, "thp_off")
        done = subprocess.run([wrapper, "true"], capture_output=True, text=True)
    except (OSError, subprocess.CalledProcessError) as error:
        done = subprocess.CompletedProcess([], 1, "", str(error))
    if done.returncode != 0:
        LEFT_OUT.append("The rows with huge pages off are left out: "
                        f"{done.stderr.strip().splitlines()[-1] if done.stderr.strip() else 'the wrapper failed'}.")
        log(LEFT_OUT[-1])
        return
    HELPERS["thp_off"] = wrapper
    try:
        with open(THP_SETTING) as f:
            setting = f.read().strip()
    except OSError:
        setting = None
    if setting and "[never]" in setting:
        LEFT_OUT.append(f"Transparent huge pages are off for the whole system ({THP_SETTING}: {setting}): "
                        "the rows with them off time the same as those without.")


def status_of(key):
    return USAGE_STATUS if key in USAGE_ROWS else 0


# Inputs that DuckDB's line reader cannot take as they are: the 200 MB line
# is past its longest line, and the flood lines hold NUL and the byte that
# the reader is given as its (otherwise unused) column delimiter.
DUCKDB_LEFT_OUT = ("long", "flood")


def row_missing(key):
    """Whether the row's program or wrapper cannot be run here."""
    return ((key in WINE_ROWS and not WINE) or (key in WINE64_ROWS and not WINE64) or
            (key in THP_ROWS and "thp_off" not in HELPERS))


def rows_for(name, wanted):
    """The rows held to cores and the Wine rows are for the line-count
    pairs; the Python peer on one core only up to the 1,000,000-line pair,
    where it takes seconds rather than a minute."""
    rows = []
    for key in wanted:
        if (key in CORE_ROWS or key in WINE_ROWS or key in WINE64_ROWS or key in THP_ROWS or
                key == BASELINE_ONE_CORE):
            if not name.startswith("words-") or row_missing(key):
                continue
        if key == DUCKDB_ROW and ("duckdb" not in HELPERS or name.split("-")[0] in DUCKDB_LEFT_OUT):
            continue
        if key == PYTHON_ONE_CORE and (not name.startswith("words-") or name == "words-10000000"):
            continue
        rows.append(key)
    return rows


# The system's 1-minute load average as each pair's timed runs begin: the
# machine is shared, and this says how much.
LOADS = {}
# Peers whose reports are checked against pairsift's (line ends aside), and
# those whose failure (DuckDB out of its memory, say) leaves only their row out.
CHECKED_PEERS = ("python dict", "awk, 3 passes", DUCKDB_ROW)
MAY_FAIL = (DUCKDB_ROW,)


def bench_case(args, data, name, file1, file2, wanted):
    wanted = rows_for(name, wanted)
    work = os.path.join(data, "work", name)
    shutil.rmtree(work, ignore_errors=True)
    dirs = {}
    # pairsift runs first: the floor needs the size of its reports.
    order = ["pairsift"] + [c for c in wanted if c != "pairsift"]
    commands = commands_for(args.program, file1, file2, [0] * len(REPORTS), args.baseline)
    for key in order:
        dirs[key] = os.path.join(work, "".join(c if c.isalnum() else "_" for c in key))
        os.makedirs(dirs[key], exist_ok=True)
    log(f"{name}: warm-up")
    if run_once(commands["pairsift"], dirs["pairsift"], args.limit) is None:
        sys.exit(f"{name}: pairsift ran past the limit of {args.limit} s")
    commands = commands_for(args.program, file1, file2, report_sizes(dirs["pairsift"]), args.baseline)
    stopped, failed = [], {}
    for key in order[1:]:
        outcome = run_once(commands[key], dirs[key], args.limit, status_of(key), may_fail=key in MAY_FAIL)
        if outcome is None:
            log(f"{name}: {key} stopped after {args.limit} s; left out of the timed runs")
            stopped.append(key)
        elif outcome[0] == FAILED:
            log(f"{name}: {key} failed ({outcome[1]}); left out of the timed runs")
            failed[key] = outcome[1]
    differ = {}
    exact = list(CORE_ROWS) + THP_ROWS + [WINE_ROW, WINE64_ROW, WINE64_ONE_CORE] + list(FRESH_ROWS)
    for key in [k for k in order if k in exact]:
        # The same program held to fewer cores or without huge pages, or a Windows build, must
        # give pairsift's reports byte for byte.
        if key not in stopped and differing_reports(dirs["pairsift"], dirs[key], exact=True):
            sys.exit(f"{name}: {key}'s reports differ from pairsift's")
    for key in CHECKED_PEERS:
        if key in order and key not in stopped and key not in failed:
            differ[key] = differing_reports(dirs["pairsift"], dirs[key])
            if differ[key]:
                log(f"{name}: {key}'s {', '.join(differ[key])} differ from pairsift's")
    order = [key for key in order if key not in stopped and key not in failed]
    LOADS[name] = os.getloadavg()[0]
    samples = {key: [] for key in order}
    for run in range(args.runs):
        log(f"{name}: run {run + 1} of {args.runs}")
        for key in order:
            # Every run starts with no dirty pages left by the one before;
            # otherwise the system's write-back of earlier reports (a GB a
            # run on the largest pair) lands on whichever command is next.
            if key in FRESH_ROWS:
                for report in REPORTS:
                    os.remove(os.path.join(dirs[key], report))
            os.sync()
            samples[key].append(run_once(commands[key], dirs[key], status=status_of(key)))
    results = {}
    for key in order:
        walls = [s[0] for s in samples[key]]
        results[key] = {
            "wall": statistics.median(walls),
            "min": min(walls),
            "max": max(walls),
            "cpu": statistics.median(s[1] for s in samples[key]),
            "rss": max(s[2] for s in samples[key]),
        }
    for key, reports in differ.items():
        results[key]["differ"] = reports
    for key in stopped:
        results[key] = {"stopped": args.limit}
    for key, message in failed.items():
        results[key] = {"failed": message}
    shutil.rmtree(work, ignore_errors=True)
    return order + stopped + list(failed), results


# The 10M pair's time over the 1M pair's, on all cores and on one, from
# runs of the two pairs back to back: the tables' rows of the two pairs are
# minutes apart, and a shared machine's load moves between them by more
# than the target's margin. Every other pair runs the larger one first, so
# that each pair follows runs of both sizes alike (what the last run left
# in memory and on the disk changes the next one's time).
SCALING_PAIRS = ("words-1000000", "words-10000000")
SCALING_ROWS = ("pairsift", "pairsift, 1 core")
SCALING_RUNS = 11


def bench_scaling(args, data, inputs):
    """Per-pair ratios of the larger pair's time over the smaller's, for
    each row of SCALING_ROWS: {row: [ratio, ...]}."""
    work = os.path.join(data, "work", "scaling")
    shutil.rmtree(work, ignore_errors=True)
    dirs, commands = {}, {}
    for name in SCALING_PAIRS:
        file1, file2 = inputs[name]
        listed = commands_for(args.program, file1, file2, [0] * len(REPORTS))
        for key in SCALING_ROWS:
            dirs[name, key] = os.path.join(work, name + "".join(c if c.isalnum() else "_" for c in key))
            os.makedirs(dirs[name, key], exist_ok=True)
            commands[name, key] = listed[key]
            run_once(commands[name, key], dirs[name, key])
    ratios = {key: [] for key in SCALING_ROWS}
    runs = max(args.runs, SCALING_RUNS)
    for run in range(runs):
        log(f"scaling: run {run + 1} of {runs}")
        for key in SCALING_ROWS:
            walls = {}
            for name in (SCALING_PAIRS if run % 2 == 0 else SCALING_PAIRS[::-1]):
                os.sync()
                walls[name] = run_once(commands[name, key], dirs[name, key])[0]
            ratios[key].append(walls[SCALING_PAIRS[1]] / walls[SCALING_PAIRS[0]])
    shutil.rmtree(work, ignore_errors=True)
    return ratios


def same_report(dir_a, dir_b, report):
    return file_digest_large(os.path.join(dir_a, report)) == file_digest_large(os.path.join(dir_b, report))


def same_reports(dir_a, dir_b):
    return all(same_report(dir_a, dir_b, r) for r in REPORTS)


def file_digest_large(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 24):
            digest.update(block)
    return digest.hexdigest()


def scratch_left(folder):
    return sorted(n for n in os.listdir(folder) if n not in REPORTS)


def bench_limited(args, data, name, file1, file2, rule):
    """pairsift and the sort peer under one address space limit, after an
    unlimited pairsift run that gives the reference reports and the memory
    the in-memory path takes."""
    work = os.path.join(data, "work", name + "-limited")
    shutil.rmtree(work, ignore_errors=True)
    dirs = {key: os.path.join(work, key) for key in ("unlimited", "pairsift", "baseline", "sort", "duckdb")}
    for folder in dirs.values():
        os.makedirs(folder)
    log(f"{name}: unlimited reference run")
    unlimited = run_once([args.program, file1, file2], dirs["unlimited"])
    if "fraction" in rule:
        limit = unlimited[2] // rule["fraction"]
        label = f"1/{rule['fraction']} of the in-memory peak RSS"
    else:
        limit = rule["bytes"]
        label = "fixed"
    peer = os.path.join(BENCH, "peers", "sort_comm_limited.sh")
    commands = {
        "pairsift": ["prlimit", f"--as={limit}", args.program, file1, file2],
        "sort": ["prlimit", f"--as={limit}", "sh", peer, file1, file2, f"{limit // 3 // 1024}K"],
    }
    if args.baseline:
        commands["baseline"] = ["prlimit", f"--as={limit}", args.baseline, file1, file2]
    if "duckdb" in HELPERS:
        # DuckDB reserves far more address space than it uses, so it is held
        # by its own memory_limit setting instead, spilling to its folder.
        commands["duckdb"] = ["node", os.path.join(BENCH, "peers", "duckdb.cjs"), HELPERS["duckdb"],
                              file1, file2, f"{limit // 1024}KiB"]
    log(f"{name}: warm-up under {limit / 1e6:.0f} MB")
    failed = {}
    for key, command in commands.items():
        outcome = run_once(command, dirs[key], args.limit, may_fail=key == "duckdb")
        if outcome is None:
            sys.exit(f"{name}: {key} under the limit ran past {args.limit} s")
        if outcome[0] == FAILED:
            log(f"{name}: {key} under the limit failed ({outcome[1]}); left out of the timed runs")
            failed[key] = outcome[1]
    commands = {key: command for key, command in commands.items() if key not in failed}
    identical = same_reports(dirs["unlimited"], dirs["pairsift"])
    baseline_identical = same_reports(dirs["unlimited"], dirs["baseline"]) if "baseline" in commands else None
    duckdb_differ = [r for r in REPORTS
                     if "duckdb" in commands and not same_report(dirs["unlimited"], dirs["duckdb"], r)]
    left = scratch_left(dirs["pairsift"])
    samples = {key: [] for key in commands}
    for run in range(args.runs):
        log(f"{name} limited: run {run + 1} of {args.runs}")
        for key, command in commands.items():
            os.sync()
            samples[key].append(run_once(command, dirs[key]))
    results = {"limit": limit, "label": label, "unlimited": unlimited, "identical": identical, "left": left,
               "duckdb_differ": duckdb_differ, "baseline_identical": baseline_identical}
    for key, message in failed.items():
        results[key] = {"failed": message}
    for key in commands:
        walls = [s[0] for s in samples[key]]
        results[key] = {"wall": statistics.median(walls), "min": min(walls), "max": max(walls),
                        "cpu": statistics.median(s[1] for s in samples[key]),
                        "rss": max(s[2] for s in samples[key])}
    shutil.rmtree(work, ignore_errors=True)
    return results


def limited_verdict(case, figure):
    """The partitioned path's speed over the sort peer's: no worse than the
    baseline's under the same limit, or than `figure`, or (without either)
    than TARGET_LIMITED_SORT on the 10,000,000-line pair."""
    r = case["results"]
    ratio = r["sort"]["wall"] / r["pairsift"]["wall"]
    line = f"- {case['name']}: pairsift {ratio:.1f}x faster than the sort peer"
    if "wall" in r.get("baseline", {}):
        base_ratio = r["sort"]["wall"] / r["baseline"]["wall"]
        return (f"{line}, the baseline build {base_ratio:.1f}x (target >= the baseline's): "
                f"{at_least(ratio, base_ratio)}")
    if figure is None and case["name"] == TEN_PAIR:
        figure = TARGET_LIMITED_SORT
    if figure is None:
        return f"{line} (for reference)"
    return f"{line} (target >= {figure}x): {at_least(ratio, figure)}"


def format_limited(cases, figure=None):
    out = ["", "Under an address space limit (`prlimit --as`), the partitioned path beside "
           "`tr A-Z a-z | sort -u -S <a third of the limit> -T . | comm` under the same limit, and DuckDB "
           "held to the limit by its own memory_limit setting instead (it reserves far more address space than "
           "it uses), spilling to its folder, its reports checked against pairsift's in-memory run's; "
           "`x pairsift` is the peer's median over pairsift's:", "",
           "| Input | Limit MB | Limit is | Command | Median s | Min-max s | x pairsift | CPU s | Peak RSS MB |",
           "|---|---:|---|---|---:|---:|---:|---:|---:|"]
    for case in cases:
        r = case["results"]
        base = r["pairsift"]["wall"]
        for key, title in (("pairsift", "pairsift"), ("baseline", BASELINE), ("sort", "tr+sort -u -S -T+comm"),
                           ("duckdb", "DuckDB SQL, memory_limit = the limit")):
            k = r.get(key)
            if k is None:
                continue
            if "failed" in k:
                out.append(f"| {case['name']} | {r['limit'] / 1e6:.0f} | {r['label']} | {title} | "
                           f"failed: {k['failed']} | | | | |")
                continue
            if key == "duckdb" and r["duckdb_differ"]:
                title += f" (its {', '.join(r['duckdb_differ'])} differ)"
            if key == "baseline" and r["baseline_identical"] is False:
                title += " (its reports differ from the unlimited run's)"
            out.append(f"| {case['name']} | {r['limit'] / 1e6:.0f} | {r['label']} | {title} | {k['wall']:.3f} | "
                       f"{k['min']:.3f}-{k['max']:.3f} | {k['wall'] / base:.2f} | {k['cpu']:.3f} | "
                       f"{k['rss'] / 1e6:.0f} |")
    out += ["", "Targets under a limit:", ""]
    for case in cases:
        r = case["results"]
        out.append(f"{limited_verdict(case, figure)}; in-memory run {r['unlimited'][0]:.3f} s and "
                   f"{r['unlimited'][2] / 1e6:.0f} MB peak RSS; "
                   f"reports {'identical to' if r['identical'] else 'DIFFERENT from'} the unlimited run's; "
                   f"peak RSS {r['pairsift']['rss'] / 1e6:.0f} MB "
                   f"{'under' if r['pairsift']['rss'] < r['limit'] else 'NOT under'} the limit; "
                   f"scratch files left: {', '.join(r['left']) if r['left'] else 'none'}")
    return out


def describe_machine():
    model = platform.processor() or "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    awk = subprocess.run("awk -W version 2>/dev/null || awk --version", shell=True,
                         capture_output=True, text=True).stdout.splitlines()
    python = subprocess.run(["/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable,
                             "--version"], capture_output=True, text=True).stdout.strip()
    return {"name": platform.node(), "system": f"{platform.system()} {platform.release()}",
            "cores": os.cpu_count(), "model": model, "python": python,
            "awk": awk[0].strip() if awk else "awk"}


def format_table(machine, cases, runs):
    out = []
    out.append(f"Machine: {machine['name']}, {machine['system']}, {machine['cores']} cores ({machine['model']}); "
               f"{machine['python']}, {machine['awk']}.")
    out.append(f"Each figure is the median of {runs} runs after a warm-up, the commands alternating, "
               "with a `sync` (untimed) before each; "
               "`x pairsift` is the command's median over pairsift's; CPU is user + system time "
               "(above the wall time when a tool uses several cores); peak RSS is the largest "
               "process of the command. The Python, awk and DuckDB peers' reports hold the same entries as "
               "pairsift's (line ends aside) unless a row says they differ.")
    out.append("")
    out.append("| Input | Lines per file | Input MB | Command | Median s | Min-max s | x pairsift | CPU s | Peak RSS MB |")
    out.append("|---|---:|---:|---|---:|---:|---:|---:|---:|")
    for case in cases:
        base = case["results"]["pairsift"]["wall"]
        for key in case["order"]:
            r = case["results"][key]
            if "stopped" in r:
                out.append(f"| {case['name']} | {case['lines1']:,} | {case['input_bytes'] / 1e6:.0f} | {key} | "
                           f"stopped after {r['stopped']:.0f} s | | | | |")
                continue
            if "failed" in r:
                out.append(f"| {case['name']} | {case['lines1']:,} | {case['input_bytes'] / 1e6:.0f} | {key} | "
                           f"failed: {r['failed']} | | | | |")
                continue
            label = key + (f" (its {', '.join(r['differ'])} differ)" if r.get("differ") else "")
            out.append(f"| {case['name']} | {case['lines1']:,} | {case['input_bytes'] / 1e6:.0f} | {label} | "
                       f"{r['wall']:.3f} | {r['min']:.3f}-{r['max']:.3f} | {r['wall'] / base:.2f} | "
                       f"{r['cpu']:.3f} | {r['rss'] / 1e6:.0f} |")
    return out


def wall_of(case, key):
    return case["results"].get(key, {}).get("wall") if case else None


def cpu_of(case, key):
    return case["results"].get(key, {}).get("cpu") if case else None


def pair_title(name):
    return f"{int(name.split('-')[1]):,}-line pair"


# What gives the rows that a verdict needs, when they are missing.
ROW_HINTS = {BASELINE: cache_misses.BASELINE_HINT, BASELINE_ONE_CORE: cache_misses.BASELINE_HINT,
             THP_OFF_ROW: "see the notes",
             THP_OFF_ONE_CORE: "see the notes"}


def missing_rows(case, name, *keys):
    """Why a verdict on the pair `name` cannot be given: the pair or which
    of the rows `keys` is missing, and what would give it."""
    if not case:
        return f"the {name} pair was not run" + (" (--large, make bench-large)" if name == TEN_PAIR else "")
    absent = [key for key in keys if not wall_of(case, key)]
    hints = sorted({ROW_HINTS[key] for key in absent if key in ROW_HINTS})
    return (f"no {', '.join(f'`{key}`' for key in absent)} row{'s' if len(absent) > 1 else ''}" +
            (f" ({'; '.join(hints)})" if hints else ""))


def ratio_verdicts(one, ten, title, key, over, target, judged_on):
    """Row `key`'s time over row `over`'s on the 1,000,000 and 10,000,000-line
    pairs, judged against at most `target` on the pairs `judged_on`, for
    reference on the other; not judged, and why, where a judged pair lacks
    a row."""
    out = []
    for case, name in ((one, ONE_PAIR), (ten, TEN_PAIR)):
        time, other = wall_of(case, key), wall_of(case, over)
        line = f"- {title}, {pair_title(name)}"
        if time and other:
            ratio = time / other
            judged = f"(target <= {target}x): {at_most(ratio, target)}" if name in judged_on else "(for reference)"
            out.append(f"{line}: {ratio:.2f}x ({time:.3f} / {other:.3f} s) {judged}")
        elif name in judged_on:
            out.append(f"{line}: not judged, {missing_rows(case, name, key, over)}")
    return out


def format_wine64_targets(one, ten):
    """The 64-bit build under wine64, less Wine's start, against the Linux
    build, on all cores and on one; judged on the 1,000,000-line pair."""
    out = []
    for case, name in ((one, ONE_PAIR), (ten, TEN_PAIR)):
        for rows, linux, label, target in (
                ((WINE64_ROW, WINE64_START_ROW), "pairsift", "all cores", TARGET_WINE64_ALL_CORES),
                ((WINE64_ONE_CORE, WINE64_START_ONE_CORE), "pairsift, 1 core", "one core", TARGET_WINE64_ONE_CORE)):
            wine, start, native = wall_of(case, rows[0]), wall_of(case, rows[1]), wall_of(case, linux)
            if not (wine and start and native):
                if name == ONE_PAIR and label == "all cores":
                    out.append(f"- {label}, {pair_title(name)}: the 64-bit .exe under wine64: not judged, "
                               f"{missing_rows(case, name, linux, *rows)}")
                continue
            ratio = (wine - start) / native
            judged = f"(target <= {target}x): {at_most(ratio, target)}" if name == ONE_PAIR else "(for reference)"
            out.append(f"- {label}, {case['lines1']:,}-line pair: the 64-bit .exe under wine64, less Wine's start "
                       f"({wine:.3f} - {start:.3f} s), at {ratio:.2f}x the Linux build ({native:.3f} s) {judged}")
    return out


def format_win32_target(one, win32_ratio):
    """The Win32 build under Wine, less Wine's start, against the Linux
    build: no slower than the baseline's .exe against the baseline's Linux
    build in the same run, or than the figure `win32_ratio` without one."""
    title = f"- the .exe under Wine, {pair_title(ONE_PAIR)}, all cores, less Wine's start"
    ps, wine, start = wall_of(one, "pairsift"), wall_of(one, WINE_ROW), wall_of(one, WINE_START_ROW)
    if not (ps and wine and start):
        return [f"{title}: not judged, {missing_rows(one, ONE_PAIR, 'pairsift', WINE_ROW, WINE_START_ROW)}"]
    ratio = (wine - start) / ps
    line = f"{title} ({wine:.3f} - {start:.3f} s): {ratio:.2f}x the Linux build ({ps:.3f} s)"
    base, base_wine = wall_of(one, BASELINE), wall_of(one, BASELINE_WINE_ROW)
    if base and base_wine:
        base_ratio = (base_wine - start) / base
        return [f"{line}; the baseline's .exe ({base_wine:.3f} - {start:.3f} s) {base_ratio:.2f}x the baseline's "
                f"Linux build ({base:.3f} s) (target <= the baseline's ratio): {at_most(ratio, base_ratio)}"]
    return [f"{line} (target <= {win32_ratio}x, `--win32-ratio`; `--baseline-exe` sets it beside the "
            f"baseline's .exe instead): {at_most(ratio, win32_ratio)}"]


def format_rss_targets(cases):
    """Peak RSS against the inputs plus 40 bytes a line, for every pair;
    judged where the pair holds enough lines that the fixed part of the
    memory does not outweigh them."""
    out = []
    for case in cases:
        if "rss" not in case["results"].get("pairsift", {}):
            continue
        rss = case["results"]["pairsift"]["rss"]
        lines = case["lines1"] + case["lines2"]
        limit = case["input_bytes"] + RSS_BYTES_A_LINE * lines
        judged = lines >= RSS_JUDGED_LINES
        result = at_most(rss, limit) if judged else "for reference: " + ("within" if rss <= limit else "above")
        out.append(f"- {case['name']}: peak RSS {rss / 1e6:.0f} MB against inputs + {RSS_BYTES_A_LINE} B/line = "
                   f"{limit / 1e6:.0f} MB: {result}")
    return out


def format_targets(cases, runs, scaling=None, cache=None, limited_run=False, win32_ratio=None):
    """The verdicts: first the targets in force, each judged or said why
    not, then older targets and figures for reference."""
    by_name = {c["name"]: c for c in cases}
    one = by_name.get(ONE_PAIR)
    ten = by_name.get(TEN_PAIR)
    out = ["", "Targets (ratios of medians from this one run, the commands alternating, or of runs back to back "
           "where said):", ""]
    out += ratio_verdicts(one, ten, "one core, time over the baseline build's", "pairsift, 1 core",
                          BASELINE_ONE_CORE, TARGET_BASELINE_ONE_CORE, (TEN_PAIR,))
    out += ratio_verdicts(one, ten, "all cores, time over the parallel floor's", "pairsift", PARALLEL_FLOOR,
                          TARGET_PARALLEL_FLOOR, (ONE_PAIR, TEN_PAIR))
    for off, on, label in ((THP_OFF_ROW, "pairsift", "all cores"), (THP_OFF_ONE_CORE, "pairsift, 1 core", "one core")):
        out += ratio_verdicts(one, ten, f"{label}, time with huge pages off over on", off, on, TARGET_THP_OFF,
                              (TEN_PAIR,))
    out += format_wine64_targets(one, ten)
    out += format_win32_target(one, win32_ratio)
    out.append(cache_misses.verdict(cache[0], cache[1]) if cache else cache_misses.verdict(ONE_PAIR, None))
    out += format_rss_targets(cases)
    if not limited_run:
        out.append("- the partitioned path against `sort` with `comm` under a memory limit: not judged, no runs "
                   "under a limit (--large, make bench-large, or --limited)")
    out += ["", "Other targets and figures:", ""]
    ps = wall_of(one, "pairsift")
    ps1 = wall_of(one, "pairsift, 1 core")
    peer = wall_of(one, "python dict")
    peer1 = wall_of(one, PYTHON_ONE_CORE)
    floor = wall_of(one, PARALLEL_FLOOR)
    old_floor = wall_of(one, OLD_FLOOR)
    if ps and peer:
        ratio = peer / ps
        out.append(f"- all cores: {ratio:.1f}x faster than the Python peer "
                   f"(target >= {TARGET_PEER_ALL_CORES}x): {at_least(ratio, TARGET_PEER_ALL_CORES)}")
    if ps and old_floor:
        out.append(f"- all cores: {ps / old_floor:.2f}x the old floor, `cat` and `dd` (for reference)")
    if ps1 and peer1:
        ratio = peer1 / ps1
        out.append(f"- one core: {ratio:.1f}x faster than the Python peer on one core "
                   f"(target >= {TARGET_PEER_ONE_CORE}x): {at_least(ratio, TARGET_PEER_ONE_CORE)}")
    if ps1 and floor:
        out.append(f"- one core: {ps1 / floor:.2f}x the parallel floor (for reference)")
    for key in ("pairsift, 2 cores", "pairsift, 4 cores"):
        if ps1 and wall_of(one, key):
            out.append(f"- {key.split(', ')[1]}: {ps1 / wall_of(one, key):.2f}x the one-core speed (for reference)")
    if ps1 and ps:
        out.append(f"- all cores: {ps1 / ps:.2f}x the one-core speed (for reference)")
    cpu, cpu1 = cpu_of(one, "pairsift"), cpu_of(one, "pairsift, 1 core")
    if cpu and cpu1:
        ratio = cpu / cpu1
        out.append(f"- CPU-seconds all cores over one core: {cpu:.3f} / {cpu1:.3f} = {ratio:.2f}x "
                   f"(target <= {TARGET_CPU_RATIO}x): {at_most(ratio, TARGET_CPU_RATIO)}")
    fresh, wine_fresh, start = wall_of(one, FRESH_ROW), wall_of(one, WINE_FRESH_ROW), wall_of(one, WINE_START_ROW)
    if fresh and wine_fresh and start:
        out.append(f"- the .exe under Wine into a directory without old reports, less Wine's start "
                   f"({wine_fresh:.3f} - {start:.3f} s), at {(wine_fresh - start) / fresh:.2f}x the Linux build "
                   f"likewise ({fresh:.3f} s) (for reference)")
    for key, label in (("pairsift", "all cores"), ("pairsift, 1 core", "one core")):
        ratios = scaling.get(key) if scaling else None
        if ratios:
            ratio = statistics.median(ratios)
            judged = (at_most(ratio, TARGET_TEN_TO_ONE) if len(ratios) >= SCALING_RUNS
                      else f"not judged, fewer than {SCALING_RUNS} pairs")
            out.append(f"- 10,000,000-line pair, {label}: {ratio:.2f}x the 1,000,000-line pair's time, the median "
                       f"of {len(ratios)} pairs of runs back to back ({min(ratios):.2f}-{max(ratios):.2f}) "
                       f"(target <= {TARGET_TEN_TO_ONE}x): {judged}")
        if wall_of(one, key) and wall_of(ten, key):
            ratio = wall_of(ten, key) / wall_of(one, key)
            judged = f"(target <= {TARGET_TEN_TO_ONE}x): {at_most(ratio, TARGET_TEN_TO_ONE)}"
            out.append(f"- 10,000,000-line pair, {label}: {ratio:.2f}x the 1,000,000-line pair's time, "
                       f"the tables' medians " + ("(for reference)" if ratios else judged))
    out.append(f"- alternating runs a row: {runs} (target >= {TARGET_RUNS}): {at_least(runs, TARGET_RUNS)}")
    out += ["", "Notes:", "",
            "- The machine is shared with other builds and benchmarks, so figures move from run to run; "
            "only the ratios within one table, measured side by side, are meant to be compared.",
            "- pairsift shares its hashing, lookups and formatting among up to 8 threads when the two "
            "inputs hold 262,144 lines or more together, and the searches of each input (Ctrl-Z, CR, "
            "line-feeds) from 4 MB a thread on (hence CPU above wall time); smaller pairs, "
            "such as the 100,000-line one, run on one thread, where the fixed part of the memory "
            "(1 MB buffer per report, the program itself) outweighs 40 bytes a line.",
            "- GNU sort sorts with several threads of its own.",
            "- The parallel floor (bench/parallel_floor.cpp) is what a program that did nothing else would "
            "take: one thread per core reads its share of both inputs from the page cache and writes its share "
            "of the three reports' bytes (the sizes of pairsift's) over the old reports in place with `pwrite`. "
            "The old floor, one `cat` of the inputs and then the bytes written into a truncated file with "
            "`dd`, is kept as a row for comparison with earlier tables.",
            "- The DuckDB peer (bench/peers/duckdb.cjs, `@duckdb/node-api`) writes the same reports' entries "
            "from one SQL script: numbered lines from 0, blank lines left out, anti-joins for unique1 and unique2 "
            "and a join for common, ordered. It compares lines through `lower()`, which folds every letter "
            "DuckDB knows where pairsift folds only A to Z: the two agree here because the bench inputs are "
            "ASCII. It is left out of the long and flood inputs, which its line reader cannot take as they are "
            "(a 200 MB line; NUL and control bytes).",
            "- The rows held to cores use `taskset -c` (cores 0, 0-1, 0-3); pairsift counts only the "
            "cores it may run on. The rows with huge pages off run pairsift through bench/thp_off.cpp, "
            "which sets `prctl(PR_SET_THP_DISABLE)` (kept across `exec`, and above the program's own "
            "`madvise`) and then runs it; held to core 0 in the one-core row. The `.exe` row runs the Win32 "
            "build under Wine with one wineserver "
            "kept running; the usage-only row is Wine's own start, taken off in the target. The 64-bit "
            "build's rows do the same under wine64, in a win64 prefix of their own, on all cores and held to "
            "core 0, each with a usage-only run of its own. The rows "
            "without old reports have the reports removed (untimed) before each run: with old reports, "
            "both builds write over the old report's own file (swapped aside, or on Windows linked aside), "
            "while a new report is a new file to allocate.",
            "- The baseline's .exe row (--baseline-exe) runs another build's Win32 program under the same Wine: "
            "the Win32 target sets each .exe's time, less Wine's start, over its own Linux build's.",
            "- A peer shown as stopped ran past the limit (`--limit`, 120 s by default) in its warm-up "
            "and was left out of the timed runs.",
            "- `make bench-flood` (bench/flood/) sets pairsift beside a build with the hash's key fixed "
            "at 0 on the same kind of colliding lines as the flood row."]
    if LOADS:
        out.append("- The 1-minute load average as each pair's timed runs began (15 cores): " +
                   ", ".join(f"{name} {load:.1f}" for name, load in LOADS.items()) + ".")
    out += [f"- {note}" for note in LEFT_OUT]
    return out


# The picture of the line-count pairs: one line per row below, the floors
# dashed; colours that stay apart in print and for most colour-blind eyes.
PLOT_ROWS = [("pairsift", "#0072b2", None), ("pairsift, 1 core", "#56b4e9", None),
             (BASELINE, "#999999", None), (DUCKDB_ROW, "#e69f00", None), ("tr+sort -u+comm", "#009e73", None),
             ("python dict", "#cc79a7", None), ("awk, 3 passes", "#d55e00", None),
             (PARALLEL_FLOOR, "#000000", "7 4"), (OLD_FLOOR, "#777777", "2 3")]
SVG_WIDTH, SVG_HEIGHT = 820, 500
PLOT_LEFT, PLOT_RIGHT, PLOT_TOP, PLOT_BOTTOM = 80, 590, 50, 440
LEGEND_LEFT = 610
X_MARGIN = 1.4
PICTURE_TEXT = "Median time against lines a file, log-log, one line per tool, the floors dashed"
Y_MARGIN = 1.25
LEGEND_LINE = 22


def plotted_series(cases):
    """{row: [(lines per file, median seconds), ...]} over the line-count
    pairs, for the rows that have a time on at least one of them."""
    series = {}
    for key, _, _ in PLOT_ROWS:
        points = [(case["lines1"], case["results"][key]["wall"]) for case in cases
                  if "wall" in case["results"].get(key, {})]
        if points:
            series[key] = sorted(points)
    return series


def log_range(values, margin=1.0):
    """Whole decades around the values, at least one decade wide, widened
    by the factor `margin` at each end so that no point sits on the frame."""
    low = 10 ** math.floor(math.log10(min(values)))
    high = 10 ** math.ceil(math.log10(max(values)))
    if high <= low:
        high = low * 10
    return low / margin, high * margin


def log_position(value, low, high, start, end):
    return start + (end - start) * (math.log10(value) - math.log10(low)) / (math.log10(high) - math.log10(low))


def ticks(low, high, steps):
    """The values step * 10^k (for each of `steps`) from low to high."""
    power = math.floor(math.log10(low))
    while 10 ** power <= high:
        for step in steps:
            value = step * 10 ** power
            if low * 0.9999 <= value <= high * 1.0001:
                yield value
        power += 1


def axis_label(value, unit):
    if unit == "lines":
        return f"{value:,.0f}"
    return f"{value:g} s"


def escaped(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def svg_axes(x_range, y_range):
    out = [f'<rect x="{PLOT_LEFT}" y="{PLOT_TOP}" width="{PLOT_RIGHT - PLOT_LEFT}" '
           f'height="{PLOT_BOTTOM - PLOT_TOP}" fill="none" stroke="#444"/>']
    for value in ticks(*x_range, (1,)):
        x = log_position(value, *x_range, PLOT_LEFT, PLOT_RIGHT)
        out.append(f'<line x1="{x:.1f}" y1="{PLOT_TOP}" x2="{x:.1f}" y2="{PLOT_BOTTOM}" stroke="#ddd"/>')
        out.append(f'<text x="{x:.1f}" y="{PLOT_BOTTOM + 18}" text-anchor="middle">'
                   f'{axis_label(value, "lines")}</text>')
    # Times are read off more closely than line counts: 2 and 5 are marked too.
    for value in ticks(*y_range, (1, 2, 5)):
        y = log_position(value, *y_range, PLOT_BOTTOM, PLOT_TOP)
        minor = f"{value:g}"[0] != "1"
        grid, label = ("#eee", "#888") if minor else ("#ccc", "#000")
        out.append(f'<line x1="{PLOT_LEFT}" y1="{y:.1f}" x2="{PLOT_RIGHT}" y2="{y:.1f}" stroke="{grid}"/>')
        out.append(f'<text x="{PLOT_LEFT - 8}" y="{y + 4:.1f}" text-anchor="end" fill="{label}">'
                   f'{axis_label(value, "s")}</text>')
    out.append(f'<text x="{(PLOT_LEFT + PLOT_RIGHT) / 2}" y="{PLOT_BOTTOM + 42}" text-anchor="middle">'
               'lines a file (log)</text>')
    out.append(f'<text transform="translate(22 {(PLOT_TOP + PLOT_BOTTOM) / 2}) rotate(-90)" '
               'text-anchor="middle">median wall time (log)</text>')
    return out


def svg_series(series, x_range, y_range):
    out = []
    styles = {key: (colour, dashes) for key, colour, dashes in PLOT_ROWS}
    # The legend runs in the order of the lines at their right-hand end.
    by_last_time = sorted(series, key=lambda key: -series[key][-1][1])
    for index, key in enumerate(by_last_time):
        colour, dashes = styles[key]
        dash = f' stroke-dasharray="{dashes}"' if dashes else ""
        points = [(log_position(lines, *x_range, PLOT_LEFT, PLOT_RIGHT),
                   log_position(wall, *y_range, PLOT_BOTTOM, PLOT_TOP)) for lines, wall in series[key]]
        path = " ".join(f"{x:.1f},{y:.1f}" for x, y in points)
        out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"{dash}/>')
        out += [f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3" fill="{colour}"/>' for x, y in points]
        y = PLOT_TOP + 10 + index * LEGEND_LINE
        out.append(f'<line x1="{LEGEND_LEFT}" y1="{y}" x2="{LEGEND_LEFT + 30}" y2="{y}" stroke="{colour}" '
                   f'stroke-width="2"{dash}/>')
        out.append(f'<text x="{LEGEND_LEFT + 38}" y="{y + 4}">{escaped(key)}</text>')
    return out


def format_svg(cases, title, subtitle):
    """The picture as SVG text, or None when no line-count pair was timed."""
    series = plotted_series(cases)
    if not series:
        return None
    x_range = log_range([lines for points in series.values() for lines, _ in points], X_MARGIN)
    y_range = log_range([wall for points in series.values() for _, wall in points], Y_MARGIN)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{SVG_WIDTH}" height="{SVG_HEIGHT}" '
           f'viewBox="0 0 {SVG_WIDTH} {SVG_HEIGHT}" font-family="sans-serif" font-size="12">',
           f'<rect width="{SVG_WIDTH}" height="{SVG_HEIGHT}" fill="white"/>',
           f'<text x="{PLOT_LEFT}" y="22" font-size="15">{escaped(title)}</text>',
           f'<text x="{PLOT_LEFT}" y="40" fill="#555">{escaped(subtitle)}</text>']
    out += svg_axes(x_range, y_range)
    out += svg_series(series, x_range, y_range)
    out.append("</svg>")
    return "\n".join(out) + "\n"


def source_commit():
    """The commit the tree was at, so that a table says what it measured."""
    try:
        done = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    except OSError:
        return None
    return done.stdout.strip() if done.returncode == 0 else None


def count_cache_misses(args, data, generator, tag):
    """(pair, counts, whether the builds' reports agree) under cachegrind;
    None, with a note, where it cannot be run."""
    why = cache_misses.missing_tool()
    if why:
        LEFT_OUT.append(f"The simulated cache counts are left out: {why}.")
        log(LEFT_OUT[-1])
        return None
    name = args.cachegrind
    file1, file2 = make_inputs(data, generator, name, *LINE_COUNT_PAIRS[name], tag)
    log(f"{name}: cachegrind")
    results, same = cache_misses.measure(args.program, args.baseline, file1, file2,
                                         os.path.join(data, "work", "cachegrind"))
    return name, results, same


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "pairsift"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    parser.add_argument("--exe", default=os.path.join(ROOT, "build-win32", "pairsift.exe"),
                        help="the Win32 build, run under Wine")
    parser.add_argument("--exe64", default=os.path.join(ROOT, "build-win64", "pairsift.exe"),
                        help="the 64-bit Windows build, run under wine64")
    parser.add_argument("--runs", type=int, default=TARGET_RUNS)
    parser.add_argument("--limit", type=float, default=120,
                        help="seconds after which a command's warm-up run is stopped and the command left out")
    parser.add_argument("--large", action="store_true", help="add the 10,000,000-line pair")
    parser.add_argument("--limited", action="store_true",
                        help="only the pairs under an address space limit (part of --large)")
    parser.add_argument("--cases", help="comma-separated case names to run (default: all)")
    parser.add_argument("--commands",
                        help="comma-separated: pairsift,python,awk,sort,duckdb,floor,baseline,cores,wine,wine64,thp")
    parser.add_argument("--baseline", help="another pairsift program to time alongside --program")
    parser.add_argument("--baseline-exe", help="the baseline's Win32 build, run under Wine beside --exe")
    parser.add_argument("--win32-ratio", type=float, default=WIN32_RATIO_BEFORE,
                        help="the Win32 build's time under Wine over the Linux build's that it is held to "
                        "without --baseline-exe (default %(default)s)")
    parser.add_argument("--limited-ratio", type=float,
                        help="how many times faster than the sort peer the partitioned path is held to be under "
                        f"a limit without --baseline (default {TARGET_LIMITED_SORT}x on the 10,000,000-line pair)")
    parser.add_argument("--cachegrind", nargs="?", const=cache_misses.CASE, metavar="PAIR",
                        help="also count simulated cache misses under cachegrind, one core, on PAIR "
                        f"(default {cache_misses.CASE}), beside --baseline when given")
    parser.add_argument("--results", default=os.path.join(BENCH, "RESULTS.md"),
                        help="where to write the table ('-' for nowhere)")
    parser.add_argument("--svg", help="where to draw the picture of the line-count pairs "
                        "(default: results.svg beside --results; '-' for nowhere)")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    if not os.access(args.program, os.X_OK):
        sys.exit(f"no program at {args.program}: build it first (make build)")
    if args.baseline:
        args.baseline = os.path.abspath(args.baseline)
        if not os.access(args.baseline, os.X_OK):
            sys.exit(f"no program at {args.baseline}")
    if args.baseline_exe:
        args.baseline_exe = os.path.abspath(args.baseline_exe)
        if not args.baseline:
            sys.exit("--baseline-exe is set beside the baseline's Linux build: give --baseline too")
        if not os.path.exists(args.baseline_exe):
            sys.exit(f"no program at {args.baseline_exe}")
    if args.runs < 1:
        sys.exit("--runs must be at least 1")
    if args.cachegrind and args.cachegrind not in LINE_COUNT_PAIRS:
        sys.exit(f"--cachegrind takes one of {', '.join(LINE_COUNT_PAIRS)}")

    data = os.path.abspath(args.data)
    os.makedirs(data, exist_ok=True)
    generator = build_helper(data, "gen_input")
    global MEASURE
    MEASURE = build_helper(data, "measure")
    HELPERS["parallel_floor"] = build_helper(data, "parallel_floor")
    tag = generator_tag()

    all_cases = SIZE_CASES + (LARGE_CASES if args.large else []) + ODD_CASES
    if args.cases:
        chosen = args.cases.split(",")
        known = SIZE_CASES + LARGE_CASES + ODD_CASES
        all_cases = [c for c in known if c[0] in chosen]
    wanted = list(COMMAND_KEYS.values()) + [key for group in COMMAND_GROUPS.values() for key in group]
    if args.commands:
        wanted = []
        for c in args.commands.split(","):
            wanted += COMMAND_GROUPS[c] if c in COMMAND_GROUPS else [COMMAND_KEYS[c]]
    if args.baseline and BASELINE not in wanted:
        wanted.append(BASELINE)
    if args.baseline and BASELINE_ONE_CORE not in wanted and "pairsift, 1 core" in wanted:
        wanted.append(BASELINE_ONE_CORE)
    if args.baseline_exe and BASELINE_WINE_ROW not in wanted and WINE_ROW in wanted:
        wanted.append(BASELINE_WINE_ROW)
    if not args.baseline:
        wanted = [key for key in wanted if key not in (BASELINE, BASELINE_ONE_CORE)]
    if not args.baseline_exe:
        wanted = [key for key in wanted if key != BASELINE_WINE_ROW]
    if DUCKDB_ROW in wanted or args.limited or args.large:
        folder = install_duckdb(data)
        if folder:
            HELPERS["duckdb"] = folder
    if any(key in wanted for key in THP_ROWS):
        start_thp_off(data)
    if any(key in wanted for key in COMMAND_GROUPS["wine"]) and not start_wine(args.exe, args.baseline_exe):
        LEFT_OUT.append(f"The .exe rows are left out: no Wine or no {os.path.relpath(args.exe, ROOT)}.")
        log(LEFT_OUT[-1])
    if any(key in wanted for key in COMMAND_GROUPS["wine64"]) and not start_wine64(args.exe64):
        shown = os.path.relpath(args.exe64, ROOT) if args.exe64 else "program (--exe64)"
        LEFT_OUT.append(f"The 64-bit .exe rows are left out: no wine64 or no {shown}.")
        log(LEFT_OUT[-1])

    machine = describe_machine()
    if args.limited:
        all_cases = []
    cases = []
    inputs = {}
    try:
        for name, kind, count in all_cases:
            file1, file2 = make_inputs(data, generator, name, kind, count, tag)
            inputs[name] = (file1, file2)
            order, results = bench_case(args, data, name, file1, file2, wanted)
            cases.append({"name": name, "order": order, "results": results,
                          "lines1": count_lines(file1), "lines2": count_lines(file2),
                          "input_bytes": os.path.getsize(file1) + os.path.getsize(file2)})
    finally:
        stop_wine()
    cache = count_cache_misses(args, data, generator, tag) if args.cachegrind else None
    scaling = None
    if all(name in inputs for name in SCALING_PAIRS) and all(key in wanted for key in SCALING_ROWS):
        scaling = bench_scaling(args, data, inputs)

    lines = format_table(machine, [c for c in cases if c["name"].startswith("words-")], args.runs) if cases else []
    odd = [c for c in cases if not c["name"].startswith("words-")]
    if odd:
        lines += ["", "Odd inputs:", ""]
        lines += [f"- {c['name']}: {ODD_TITLES.get(c['name'], '')}" for c in odd]
        lines += [""] + format_table(machine, odd, args.runs)[3:]
    if cache:
        lines += [""] + cache_misses.format_counts(*cache)
    limited_run = args.limited or (args.large and not args.cases)
    if cases or args.cachegrind:
        lines += format_targets(cases, args.runs, scaling, cache, limited_run, args.win32_ratio)
    if limited_run:
        limited = []
        for name, kind, count, rule in LIMITED_CASES:
            file1, file2 = make_inputs(data, generator, name, kind, count, tag)
            limited.append({"name": name, "results": bench_limited(args, data, name, file1, file2, rule)})
        lines += format_limited(limited, args.limited_ratio)
    text = "\n".join(lines) + "\n"
    print(text)
    commit = source_commit()
    of_build = f" (the build of {commit})" if commit else ""
    svg_path = args.svg or (None if args.results == "-" else os.path.join(os.path.dirname(args.results), "results.svg"))
    picture = format_svg([c for c in cases if c["name"].startswith("words-")],
                         f"pairsift and its peers: time against lines a file{of_build}",
                         f"median of {args.runs} runs each, alternating, on {machine['cores']} cores "
                         f"({machine['model']}), {time.strftime('%Y-%m-%d')}; the floors dashed")
    if svg_path and svg_path != "-" and picture:
        with open(svg_path, "w") as f:
            f.write(picture)
    if args.results != "-":
        with open(args.results, "w") as f:
            f.write("# Benchmark results\n\n")
            f.write(f"Written by `bench/run_bench.py`{of_build} on {time.strftime('%Y-%m-%d')}.\n\n")
            if svg_path and svg_path != "-" and picture:
                link = os.path.relpath(os.path.abspath(svg_path), os.path.dirname(os.path.abspath(args.results)))
                f.write(f"![{PICTURE_TEXT}]({link})\n\n")
            f.write(text)


if __name__ == "__main__":
    main()
