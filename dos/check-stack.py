#!/usr/bin/env python3
"""Fails when the deepest call chain of PAIRSIFT.EXE, with the Ctrl-C handler
on top of it and room for interrupts, needs more than the stack the linker
script gives. The frames and calls come from the compiler's call graphs
(g++ -fcallgraph-info=su, one .ci file an object, or one for all the
objects built as one at the link). A call through a pointer
is taken to reach the deepest function no direct call reaches, but for
the handler's, which reaches the platform's stop action.

Usage: check-stack.py BUILD_DIR LINKER_SCRIPT
"""
import glob
import os
import re
import sys

ENTRY = "dos_start"
BREAK_HANDLER = "dos_break"
# What the handler calls through its pointer: the platform's stop action.
BREAK_ACTION = "on_break"
INDIRECT = "__indirect_call"
# What a hardware interrupt, the BIOS and DOS may push on the program's
# stack on top of the deepest chain.
INTERRUPT_ROOM = 512


def read_graphs(build_dir):
    frames, calls = {}, {}
    for path in glob.glob(os.path.join(build_dir, "**", "*.ci"), recursive=True):
        with open(path) as f:
            text = f.read()
        for node in re.finditer(r'node: \{ title: "([^"]+)" label: "([^"]*)"', text):
            title, label = node.groups()
            size = re.search(r"(\d+) bytes \((?:static|bounded|dynamic)", label)
            frames[title] = max(frames.get(title, 0), int(size.group(1)) if size else 0)
        for edge in re.finditer(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"', text):
            calls.setdefault(edge.group(1), set()).add(edge.group(2))
    return frames, calls


def stack_size(linker_script):
    with open(linker_script) as f:
        found = re.search(r"STACK_SIZE\s*=\s*(0x[0-9A-Fa-f]+|\d+)", f.read())
    if not found:
        sys.exit(f"check-stack: no STACK_SIZE in {linker_script}")
    return int(found.group(1), 0)


def deepest_chains(frames, calls):
    """The deepest chain below each function, in bytes, and the chain."""
    memo = {}

    def deepest(name, path, indirect_depth):
        key = (name, indirect_depth is not None)
        if key in memo:
            return memo[key]
        best = (0, [])
        for callee in calls.get(name, ()):
            if callee in path:
                continue  # recursion: none runs deep here
            if callee == INDIRECT:
                if indirect_depth is not None and indirect_depth[0] > best[0]:
                    best = (indirect_depth[0], ["(through a pointer)"] + indirect_depth[1])
                continue
            below = deepest(callee, path | {callee}, indirect_depth)
            if below[0] > best[0]:
                best = below
        result = (frames.get(name, 0) + best[0], [name] + best[1])
        memo[key] = result
        return result

    return deepest


def reached_directly(calls, root):
    seen, todo = set(), [root]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        todo.extend(c for c in calls.get(name, ()) if c != INDIRECT)
    return seen


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    frames, calls = read_graphs(sys.argv[1])
    if ENTRY not in frames:
        sys.exit(f"check-stack: no call graph of {ENTRY} under {sys.argv[1]}")
    deepest = deepest_chains(frames, calls)
    direct = reached_directly(calls, ENTRY)
    targets = [name for name in frames if name not in direct and name != BREAK_HANDLER]
    through_pointer = max((deepest(name, {name}, None) for name in targets), default=(0, []))
    chain = deepest(ENTRY, {ENTRY}, through_pointer)
    actions = [name for name in frames if BREAK_ACTION in name]
    action = max((deepest(name, {name}, None) for name in actions), default=through_pointer)
    handler = deepest_chains(frames, calls)(BREAK_HANDLER, {BREAK_HANDLER}, action) if BREAK_HANDLER in frames else (0, [])
    needed = chain[0] + handler[0] + INTERRUPT_ROOM
    size = stack_size(sys.argv[2])
    print(f"check-stack: deepest chain {chain[0]} bytes, Ctrl-C handler {handler[0]}, interrupts {INTERRUPT_ROOM}: "
          f"{needed} of a {size}-byte stack")
    if needed > size:
        for name in chain[1]:
            print(f"  {frames.get(name, 0):5d} {name}")
        sys.exit("check-stack: the stack is too small for the deepest chain")


if __name__ == "__main__":
    main()
