#!/usr/bin/env python3
"""The quick tool a user writes instead: a dict of lists keyed by the
case-folded line, writing the same three reports as pairsift (CR LF line
ends, numbers from 0, blank lines left out, line-feed ignored in matching)."""
import sys

# White space and control bytes: a line made only of these is blank.
BLANK_BYTES = bytes(range(0x21)) + b"\x7f"


def load(path):
    with open(path, "rb") as f:
        data = f.read()
    cut = data.find(b"\x1a")
    if cut >= 0:
        data = data[:cut]
    data = data.replace(b"\r\n", b"\n")
    lines = data.split(b"\n")
    # split() leaves an empty last piece when the file ends in a line-feed.
    if lines[-1] == b"":
        lines.pop()
    return lines


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: pairsift.py file1 file2")
    name1, name2 = sys.argv[1], sys.argv[2]
    lines1 = load(name1)
    lines2 = load(name2)

    index = {}
    for number, line in enumerate(lines2):
        if line.translate(None, BLANK_BYTES):
            index.setdefault(line.lower(), []).append(number)

    common = [b"Lines common to both %s and %s\n" % (name1.encode(), name2.encode()),
              b"1st line in set is from %s\n" % name1.encode(),
              b"2nd lines on in set are matching lines from %s\n" % name2.encode(),
              b"Sets are delineated by blank lines\n"]
    unique1 = [b"Lines unique to %s\n\n" % name1.encode()]
    matched = set()
    for number, line in enumerate(lines1):
        if not line.translate(None, BLANK_BYTES):
            continue
        key = line.lower()
        numbers = index.get(key)
        if numbers is None:
            unique1.append(b"%d\t%s\n" % (number, line))
            continue
        common.append(b"\n%d\t%s\n" % (number, line))
        for other in numbers:
            common.append(b"%d\t%s\n" % (other, lines2[other]))
        matched.add(key)

    unique2 = [b"Lines unique to %s\n\n" % name2.encode()]
    for number, line in enumerate(lines2):
        if line.translate(None, BLANK_BYTES) and line.lower() not in matched:
            unique2.append(b"%d\t%s\n" % (number, line))

    for name, entries in (("unique1", unique1), ("unique2", unique2), ("common", common)):
        with open(name, "wb") as f:
            f.write(b"".join(entries).replace(b"\n", b"\r\n"))
    print("done")


if __name__ == "__main__":
    main()
