#!/usr/bin/env python3
"""The end-to-end cases against PAIRSIFT.EXE under DOSBox.

Every case gets a directory of its own (an 8.3 name) with its inputs. The
Linux build of the MS-DOS profile runs each case first, in a copy of that
directory, and gives the expected reports, standard output and status.
Then one DOSBox session runs PAIRSIFT.EXE on every case from one batch
file, which records each status with an IF ERRORLEVEL ladder, and the
results are compared byte for byte.

A second session runs without XMS, as a DOS without HIMEM.SYS would, and
a build of PAIRSIFT.EXE that acts as under EMM386 (only its own 64 KB
segment reachable) runs in both: small inputs pass, larger ones must end
cleanly with the load failure.

Usage: test_dos.py LINUX_PROGRAM PAIRSIFT.EXE V86-PAIRSIFT.EXE
"""

import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

REPORTS = ["unique1", "unique2", "common"]
V86_PROGRAM = "PAIRV86.EXE"
FLOPPY_KB = 1440
ROOT_ENTRIES_PER_SECTOR = 16
# The worked example's figures in the MS-DOS profile: 14 bytes a record.
WORKED_EXAMPLE_STATISTICS = (b"95 bytes used to handle 4 lines in a.txt\r\n"
                             b"98 bytes used to handle 4 lines in b.txt\r\n")

# Cases that DOS cannot express, and why; the other suites run them.
SKIPPED = [
    ("FIFO as input", "DOS has no FIFOs"),
    ("/dev/stdin, /dev/null, /dev/zero, /dev/full", "no such devices on DOS"),
    ("names with spaces or letters beyond ASCII, names beyond 8.3", "DOS names are 8.3"),
    ("closed standard output", "a DOS program's standard output cannot be closed"),
    ("input cut short while read", "DOS runs one program at a time"),
]


# What every named scratch file begins with.
SCRATCH_HEADER = b"pairsift scratch\x1a"


class Case:
    def __init__(self, name, args, files=None, directories=(), floppy=False, file_size_limit=None,
                 floppy_files=None, check=None, program="PAIRSIFT.EXE", xms=True, expect_load_failure=None,
                 gone=(), root_entries=None):
        assert len(name) <= 8 and name.isupper()
        self.name = name
        self.args = args
        self.files = files or {}
        self.directories = directories
        # A case on a floppy image: the reports go to drive A:, whose size
        # the case may fill, with `floppy_files` there beforehand; the Linux
        # run gets `file_size_limit` instead.
        self.floppy = floppy
        self.file_size_limit = file_size_limit
        self.floppy_files = floppy_files or {}
        self.check = check
        self.program = program
        self.xms = xms
        # Storage runs out loading this input (1 or 2): the Linux run gets
        # a missing file in its place for the same status and reports.
        self.expect_load_failure = expect_load_failure
        # Files of the case that the run must remove (a killed run's).
        self.gone = {name.lower() for name in gone}
        # A floppy whose root directory holds this many names, all taken.
        self.root_entries = root_entries


def lines(*texts, end=b"\n"):
    return b"".join(t + end for t in texts)


def nasty_pair(seed):
    """Two inputs over a small alphabet that makes matches, blanks, case
    pairs, CRs, NULs and Ctrl-Z likely."""
    rng = random.Random(seed)
    alphabet = [b"a", b"A", b"b", b"B", b" ", b"\t", b"\r", b"\0", b"\xe4", b"\xc4", b"\n", b"\r\n", b"\x1a"]
    weights = [8, 8, 6, 6, 3, 2, 1, 1, 1, 1, 12, 6, 0.05]

    def one():
        size = rng.randrange(0, 4000)
        return b"".join(rng.choices(alphabet, weights, k=size))

    return one(), one()


def word_lines(rng, count, vocabulary):
    out = []
    for _ in range(count):
        words = rng.choices(vocabulary, k=rng.randrange(1, 8))
        out.append(b" ".join(words) + b"\n")
    return b"".join(out)


def large_pair(seed, count):
    """Several megabytes each, half of file2 taken from file1 with case
    changes: far beyond conventional memory."""
    rng = random.Random(seed)
    vocabulary = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randrange(2, 10))) for _ in range(3000)]
    file1 = word_lines(rng, count, vocabulary)
    taken = [line.upper() if rng.random() < 0.3 else line for line in file1.splitlines(True)[::2]]
    file2 = b"".join(taken) + word_lines(rng, count // 2, vocabulary)
    return file1, file2


def unique_lines(prefix, count, width):
    return b"".join(b"%s%08d %s\n" % (prefix, i, b"x" * width) for i in range(count))


def check_worked_example(stdout):
    if not stdout.startswith(WORKED_EXAMPLE_STATISTICS):
        return "the statistics are not the MS-DOS profile's 95 and 98 bytes"
    return None


def cases():
    a = lines(b"apple", b"Banana", b"", b"cherry")
    b = lines(b"banana", b"date", b"apple", b"APPLE")
    old = {"unique1": b"old unique1\r\n" * 500, "unique2": b"old unique2\r\n", "common": b"old common\r\n" * 900}
    result = [
        Case("USAGE0", []),
        Case("USAGE1", ["a.txt"], {"a.txt": a}),
        Case("EXAMPLE", ["a.txt", "b.txt"], {"a.txt": a, "b.txt": b}, check=check_worked_example),
        Case("EXTRA", ["a.txt", "b.txt", "c.txt", "d"], {"a.txt": a, "b.txt": b}),
        Case("SELF", ["a.txt", "a.txt"], {"a.txt": a + lines(b"APPLE", b"  ", b"cherry")}),
        Case("CRLF", ["a.txt", "b.txt"], {"a.txt": a.replace(b"\n", b"\r\n"), "b.txt": b + b"lone\rcr\r\n"}),
        Case("CTRLZ", ["a.txt", "b.txt"], {"a.txt": a + b"\x1alost\n", "b.txt": b"\x1a" + b}),
        Case("EMPTY", ["a.txt", "b.txt"], {"a.txt": b"", "b.txt": b""}),
        Case("BLANK", ["a.txt", "b.txt"], {"a.txt": b" \t\r\n\n\x01\n", "b.txt": b"\n\n \n"}),
        Case("NOLF", ["a.txt", "b.txt"], {"a.txt": b"apple\npear", "b.txt": b"pear\nAPPLE"}),
        Case("NUL", ["a.txt", "b.txt"], {"a.txt": b"a\0b\n\0\nx\0\n", "b.txt": b"A\0B\n\0\nx\n"}),
        Case("WILD", ["*.txt", "b.txt"], {"a.txt": a, "b.txt": b}),
        # Byte-order marks: UTF-8's is dropped, UTF-16 is decoded.
        Case("BOMUTF8", ["a.txt", "b.txt"], {"a.txt": b"\xef\xbb\xbf" + a, "b.txt": b}),
        Case("UTF16", ["a.txt", "b.txt"], {
            "a.txt": b"\xff\xfe" + "apple\r\n\u00c4rger\r\nBanana\r\n".encode("utf-16-le"),
            "b.txt": b"\xfe\xff" + "\u00c4rger\nbanana\n\u00e4rger\n".encode("utf-16-be")}),
        Case("NOFILE1", ["none.txt", "b.txt"], dict(old, **{"b.txt": b})),
        Case("NOFILE2", ["a.txt", "none.txt"], dict(old, **{"a.txt": a})),
        Case("DIRIN1", ["sub", "b.txt"], {"b.txt": b}, directories=["sub"]),
        Case("DIRIN2", ["a.txt", "sub"], {"a.txt": a}, directories=["sub"]),
        Case("RPTDIR1", ["a.txt", "b.txt"], {"a.txt": a, "b.txt": b}, directories=["unique1"]),
        Case("RPTDIR2", ["a.txt", "b.txt"], {"a.txt": a, "b.txt": b}, directories=["unique2"]),
        Case("RPTDIR3", ["a.txt", "b.txt"], {"a.txt": a, "b.txt": b}, directories=["common"]),
        Case("RPTIN", ["unique1", "new.txt"], {"unique1": lines(b"kept", b"gone"), "new.txt": lines(b"KEPT")}),
        # A killed run left its temporary reports: this run clears them.
        Case("KILLED", ["a.txt", "b.txt"], {"a.txt": a, "b.txt": b, "unique1.$$$": b"a killed run's report\n",
                                            "common.$$$": b"a killed run's report\n"},
             gone=["unique1.$$$", "common.$$$"]),
        Case("OLDBIG", ["a.txt", "b.txt"], dict(old, **{"a.txt": a, "b.txt": b})),
        Case("LONG", ["a.txt", "b.txt"], {
            "a.txt": b"x" * 70000 + b"\n" + b"y" * 200000 + b"\nshort\n",
            "b.txt": b"Y" * 200000 + b"\n" + b"X" * 69999 + b"\n"}),
    ]
    # Past the first 64 KB and conventional memory: XMS holds these.
    file1, file2 = large_pair(12, 90000)
    result.append(Case("LARGE", ["a.txt", "b.txt"], {"a.txt": file1, "b.txt": file2}))
    # More than XMS holds (16 MB in the session) by the estimate: the
    # partitioned path, with DOS's few handles.
    big1, big2 = large_pair(21, 200000)
    result.append(Case("PARTXMS", ["a.txt", "b.txt"], {"a.txt": big1, "b.txt": big2}))
    # The disk fills part way through a report, and at the last flush.
    result.append(Case("FULLMID", ["a.txt", "b.txt"],
                       {"a.txt": unique_lines(b"one", 40000, 40), "b.txt": unique_lines(b"two", 10, 4)},
                       floppy=True, file_size_limit=FLOPPY_KB * 1024 // 2))
    result.append(Case("FULLEND", ["a.txt", "b.txt"],
                       {"a.txt": unique_lines(b"one", 300, 20), "b.txt": b},
                       floppy=True, file_size_limit=4096))
    # Old reports longer than the new on a drive whose driver ignores the
    # 0-byte write that cuts a file (DOSBox's for images).
    result.append(Case("OLDFLOP", ["a.txt", "b.txt"], {"a.txt": a, "b.txt": b}, floppy=True, floppy_files=old))
    # The same where the directory takes no new name, so that no report
    # can be written beside itself: each is emptied and written in place.
    result.append(Case("ROOTFULL", ["a.txt", "b.txt"], {"a.txt": a, "b.txt": b}, floppy=True, floppy_files=old,
                       root_entries=ROOT_ENTRIES_PER_SECTOR))
    # Without XMS: conventional memory holds a few hundred KB; more goes
    # through the partitioned path, its buffers sized to fit.
    medium1, medium2 = large_pair(13, 4000)
    result.append(Case("CONVMED", ["a.txt", "b.txt"], {"a.txt": medium1, "b.txt": medium2}, xms=False))
    result.append(Case("CONVBIG", ["a.txt", "b.txt"], {"a.txt": file1, "b.txt": b}, xms=False))
    result.append(Case("CONVBIG2", ["a.txt", "b.txt"], {"a.txt": a, "b.txt": file1}, xms=False))
    result.append(Case("CONVPART", ["a.txt", "b.txt"], {"a.txt": big1, "b.txt": big2}, xms=False))
    # Reports of an earlier run given as inputs on the partitioned path:
    # read as they stood before the run, never as the new empty reports.
    report1, report2 = large_pair(31, 40000)
    result.append(Case("RPTPART1", ["unique1", "common"], {"unique1": report1, "common": report2}, xms=False))
    result.append(Case("RPTPART2", ["a.txt", "unique2"], {"a.txt": report1, "unique2": report2}, xms=False))
    result.append(Case("RPTPART3", ["common", "common"], {"common": report2}, xms=False))
    # Scratch files a run killed part way through the partitioned path
    # left, each beginning with the scratch header: the next run removes
    # them. The user's files stay, those of a scratch name without the
    # header among them.
    leftovers = {"PS100000.TMP": SCRATCH_HEADER + b"x" * 5000, "PSC00041.TMP": SCRATCH_HEADER + b"y" * 300,
                 "psv00007.tmp": SCRATCH_HEADER}
    users = {"PSX00001.TMP": b"the user's\n", "PS100001.TMP": b"the user's own\n", "PSU12345.TMP": b"mine\n",
             "PSC00042.TMP": b""}
    result.append(Case("KILLPART", ["a.txt", "b.txt"],
                       dict(leftovers, **users, **{"a.txt": medium1, "b.txt": medium2}),
                       xms=False, gone=list(leftovers)))
    # Virtual-8086 mode: the program's own segment only.
    for xms in (True, False):
        tag = "X" if xms else "C"
        result.append(Case("V86EX" + tag, ["a.txt", "b.txt"], {"a.txt": a, "b.txt": b}, program=V86_PROGRAM,
                           xms=xms, check=check_worked_example))
        result.append(Case("V86BIG" + tag, ["a.txt", "b.txt"], {"a.txt": medium1, "b.txt": b},
                           program=V86_PROGRAM, xms=xms, expect_load_failure=1))
    for seed in range(8):
        file1, file2 = nasty_pair(seed)
        result.append(Case("RAND%d" % seed, ["a.txt", "b.txt"], {"a.txt": file1, "b.txt": file2}))
    return result


def lay_out(case, directory):
    os.makedirs(directory)
    for name, data in case.files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
    for name in case.directories:
        os.makedirs(os.path.join(directory, name))


def run_linux(program, case, directory):
    def limit():
        if case.file_size_limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (case.file_size_limit, case.file_size_limit))

    args = dos_args(case)
    if case.expect_load_failure is not None:
        args[case.expect_load_failure - 1] = "missing.txt"
    done = subprocess.run([program] + args, cwd=directory, stdout=subprocess.PIPE, preexec_fn=limit,
                          timeout=60)
    return done.returncode, done.stdout


def find_name(directory, name):
    """The host file DOS made or kept for `name`: DOS names come out in
    upper case, files laid out by the test keep theirs."""
    for entry in os.listdir(directory):
        if entry.lower() == name.lower():
            return os.path.join(directory, entry)
    return None


def read_report(directory, name):
    path = find_name(directory, name)
    if path is None or os.path.isdir(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def dos_args(case):
    """The arguments as PAIRSIFT.EXE gets them: on a floppy case the inputs
    stay on C: and are named with their path."""
    if not case.floppy:
        return case.args
    return ["C:\\%s\\%s" % (case.name, a) for a in case.args]


def batch_for(cases_run):
    out = ["@ECHO OFF"]
    for case in cases_run:
        home = "C:\\" + case.name
        if not case.floppy:
            out += ["C:", "CD " + home]
            args = " ".join(case.args)
        else:
            # The inputs stay on C:; only the reports go to the floppy.
            out += ["IMGMOUNT A %s -t floppy" % floppy_image(case), "A:", "CD \\"]
            args = " ".join(dos_args(case))
        out.append("C:\\%s %s > %s\\OUT.TXT" % (case.program, args, home))
        # DOSBox always exits 0: each status is kept in the case's RC.TXT.
        out += ["IF ERRORLEVEL %d SET RC=%d" % (k, k) for k in range(256)]
        out.append("ECHO %%RC%%>%s\\RC.TXT" % home)
        if case.floppy:
            out += ["C:", "IMGMOUNT -U A"]
    out += ["C:", "CD \\"]
    return "".join(line + "\r\n" for line in out)


def floppy_image(case):
    return os.path.join(case.root, "%s.img" % case.name.lower())


def make_floppy(case):
    image = floppy_image(case)
    root = [] if case.root_entries is None else ["-r", str(case.root_entries // ROOT_ENTRIES_PER_SECTOR)]
    subprocess.run(["mformat", "-C", "-f", str(FLOPPY_KB)] + root + ["-i", image, "::"], check=True,
                   stdout=subprocess.DEVNULL)
    files = dict(case.floppy_files)
    if case.root_entries is not None:
        files.update(("FILLER%02d" % i, b"") for i in range(case.root_entries - len(files)))
    for name, data in files.items():
        path = os.path.join(case.root, name)
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", image, path, "::" + name.upper()], check=True)
        os.remove(path)
    if case.file_size_limit is not None and case.file_size_limit < FLOPPY_KB * 1024 // 4:
        fill_floppy(image, case.file_size_limit)


def fill_floppy(path, leave):
    """Fills the image with one file until about `leave` bytes are free."""
    listing = subprocess.run(["mdir", "-i", path, "::"], stdout=subprocess.PIPE).stdout.decode()
    free = int(listing.strip().splitlines()[-1].split("bytes")[0].replace(" ", "").replace(",", ""))
    filler = os.path.join(os.path.dirname(path), "filler")
    with open(filler, "wb") as f:
        f.write(b"\0" * (free - leave))
    subprocess.run(["mcopy", "-i", path, filler, "::FILLER"], check=True)
    os.remove(filler)


def floppy_reports(case, directory):
    """Copies what the run left on the floppy image into `directory`."""
    image = floppy_image(case)
    listing = subprocess.run(["mdir", "-b", "-i", image, "::"], stdout=subprocess.PIPE).stdout.decode()
    for line in listing.splitlines():
        name = line.strip().split("/")[-1]
        if name and not name.startswith("FILLER"):
            subprocess.run(["mcopy", "-n", "-i", image, "::" + name, os.path.join(directory, name.upper())],
                           check=True)


def dosbox_config(drive_c, xms, batch):
    mounts = ["mount c %s" % drive_c]
    return """[sdl]
fullscreen=false
output=surface
[dosbox]
memsize=16
[cpu]
core=dynamic
cycles=fixed 1000000
[mixer]
nosound=true
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
[midi]
mpu401=none
[dos]
xms=%s
ems=false
[autoexec]
%s
c:
call %s
exit
""" % ("true" if xms else "false", "\n".join(mounts), batch)


def start_dosbox(root, drive_c, xms, cases_run):
    """Starts one DOSBox session on its share of the cases."""
    tag = "xms" if xms else "conv"
    batch = "RUN%s.BAT" % tag.upper()
    with open(os.path.join(drive_c, batch), "w", newline="") as f:
        f.write(batch_for(cases_run))
    config = os.path.join(root, "dosbox-%s.conf" % tag)
    with open(config, "w") as f:
        f.write(dosbox_config(drive_c, xms, batch))
    # DOSBox writes a configuration of its own under HOME.
    home = os.path.join(root, "home-" + tag)
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    env.pop("DISPLAY", None)
    return subprocess.Popen(["dosbox", "-conf", config, "-exit"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def compare(case, expected_dir, expected, actual_dir):
    """The differences between the Linux run and the DOS run, as text."""
    problems = []
    status, stdout = expected
    rc = read_report(actual_dir, "RC.TXT")
    if rc is None or not rc.strip().isdigit():
        return ["no status recorded (did PAIRSIFT.EXE run?)"]
    if int(rc.strip()) != status:
        problems.append("status %s, expected %d" % (rc.strip().decode(), status))
    out = read_report(actual_dir, "OUT.TXT")
    if out != stdout:
        problems.append("standard output differs: %r, expected %r" % ((out or b"")[:200], stdout[:200]))
    for report in REPORTS:
        want = read_report(expected_dir, report)
        got = read_report(actual_dir, report)
        if want != got:
            describe = lambda data: "missing" if data is None else "%d bytes" % len(data)
            problems.append("%s differs: %s, expected %s" % (report, describe(got), describe(want)))
    expected_names = {n.lower() for n in os.listdir(expected_dir)} | {"out.txt", "rc.txt"}
    if case.floppy:
        expected_names |= {n.lower() for n in case.files}
    expected_names -= case.gone
    left = sorted(n for n in os.listdir(actual_dir) if n.lower() not in expected_names)
    if left:
        problems.append("files left behind: %s" % ", ".join(left))
    actual_names = {n.lower() for n in os.listdir(actual_dir)}
    removed = sorted(n for n in case.files if n.lower() not in case.gone and n.lower() not in actual_names)
    if removed:
        problems.append("files of the user's removed: %s" % ", ".join(removed))
    if case.check is not None and not problems:
        problem = case.check(read_report(actual_dir, "OUT.TXT"))
        if problem:
            problems.append(problem)
    return problems


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    linux_program = os.path.abspath(sys.argv[1])
    exe = os.path.abspath(sys.argv[2])
    v86_exe = os.path.abspath(sys.argv[3])
    root = tempfile.mkdtemp(prefix="pairsift-dos.")
    try:
        return run_all(linux_program, exe, v86_exe, root)
    finally:
        if os.environ.get("PAIRSIFT_KEEP_DOS_RUN"):
            print("test-dos: kept %s" % root)
        else:
            shutil.rmtree(root, ignore_errors=True)


def run_all(linux_program, exe, v86_exe, root):
    all_cases = cases()
    drive_c = os.path.join(root, "c")
    expected_root = os.path.join(root, "linux")
    os.makedirs(drive_c)
    shutil.copy(exe, os.path.join(drive_c, "PAIRSIFT.EXE"))
    shutil.copy(v86_exe, os.path.join(drive_c, V86_PROGRAM))
    expected = {}
    for case in all_cases:
        case.root = root
        lay_out(case, os.path.join(drive_c, case.name))
        expected_dir = os.path.join(expected_root, case.name)
        lay_out(case, expected_dir)
        for name, data in case.floppy_files.items():
            with open(os.path.join(expected_dir, name), "wb") as f:
                f.write(data)
        # Linux takes the DOS paths as plain names, so the reports name the
        # inputs alike.
        for name, dos_name in zip(case.args, dos_args(case)):
            if name != dos_name and name in case.files:
                os.rename(os.path.join(expected_dir, name), os.path.join(expected_dir, dos_name))
        expected[case.name] = run_linux(linux_program, case, expected_dir)
        if case.floppy:
            make_floppy(case)
    sessions = [start_dosbox(root, drive_c, xms, [c for c in all_cases if c.xms == xms]) for xms in (True, False)]
    for session in sessions:
        session.wait(timeout=600)
    for case in all_cases:
        if case.floppy:
            floppy_reports(case, os.path.join(drive_c, case.name))

    failed = 0
    for case in all_cases:
        problems = compare(case, os.path.join(expected_root, case.name), expected[case.name],
                           os.path.join(drive_c, case.name))
        if problems:
            failed += 1
            print("FAIL %s: %s" % (case.name, "; ".join(problems)))
        else:
            print("ok   %s (status %d)" % (case.name, expected[case.name][0]))
    for what, why in SKIPPED:
        print("skip %s: %s" % (what, why))
    print("%d passed, %d failed, %d skipped" % (len(all_cases) - failed, failed, len(SKIPPED)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
