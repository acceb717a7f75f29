#!/usr/bin/env python3
"""What a running program's memory at rest is made of, as one JSON line.

Pauses the load's driver (SIGSTOP, optional), waits for the answers in
flight, then attaches gdb to the program for a moment
(bench/gdb_allocator_probe.py) and writes: its anonymous memory before and
after a malloc_trim(0), the blocks the arenas count as in use, how much of
that the threads' caches of freed small blocks hold (bytes and pages), and
the in-use memory outside those caches. Memory that grows outside the caches
is live; the caches hold at most seven blocks of each small size a thread.
Needs gdb and glibc's debugging symbols (Debian's gdb and libc6-dbg).

  bench/allocator_at_rest.py --pid PROGRAM --pause DRIVER --tag m60 --out probes.jsonl
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

HERE = Path(__file__).resolve().parent
GDB_LIMIT_S = 300
# A thread's stack as the C library maps it by default (the stack limit's
# size, its guard page a mapping of its own).
THREAD_STACK_BYTES = 8 << 20


def anonymous_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("RssAnon:"):
            return int(line.split()[1])
    raise RuntimeError(f"process {pid} has no RssAnon")


def anonymous_by_kind_kb(pid):
    """The process's anonymous memory by the kind of mapping that holds it:
    the main arena's [heap], the other arenas' reserved rooms (64 MiB, as
    aligned), the threads' stacks (rooms of their default size), other rooms
    without a name (blocks with pages of their own among them), the main
    stack, and the private pages of mapped files (a library's data)."""
    kinds = {}
    start = end = 0
    name = ""
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        words = line.split()
        if not words:
            continue
        if "-" in words[0] and not words[0].endswith(":"):
            first, last = (int(part, 16) for part in words[0].split("-"))
            start, end = first, last
            name = words[5] if len(words) > 5 else ""
            continue
        if words[0] != "Anonymous:":
            continue
        size = end - start
        if name.startswith("["):
            kind = name
        elif name:
            kind = "file"
        elif size == 64 << 20 or start % (64 << 20) == 0:
            kind = "arena"
        elif size == THREAD_STACK_BYTES:
            kind = "thread stacks"
        else:
            kind = "other"
        kinds[kind] = kinds.get(kind, 0) + int(words[1])
    return kinds


def in_use_bytes(malloc_info_path):
    """Of every arena, its memory from the system less its free blocks."""
    root = ElementTree.parse(malloc_info_path).getroot()
    total = 0
    for heap in root.findall("heap"):
        current = int(heap.find("system[@type='current']").get("size"))
        free = sum(int(block.get("size")) for block in heap.findall("total"))
        total += current - free
    return total


def thread_caches(gdb_output):
    for line in gdb_output.splitlines():
        words = line.split()
        if words[:1] == ["thread-caches"]:
            return {words[i]: int(words[i + 1]) for i in range(1, len(words) - 1, 2)}
    raise RuntimeError(f"gdb did not report the thread caches: {gdb_output[-2000:]}")


def probe(pid, settle_s, trim=True):
    time.sleep(settle_s)
    before_kb = anonymous_kb(pid)
    with tempfile.TemporaryDirectory() as folder:
        before, after = Path(folder, "before.xml"), Path(folder, "after.xml") if trim else ""
        done = subprocess.run(
            ["gdb", "-p", str(pid), "-batch", "-nx",
             "-ex", f'set $probe_before = "{before}"', "-ex", f'set $probe_after = "{after}"',
             "-x", str(HERE / "gdb_allocator_probe.py")],
            capture_output=True, text=True, timeout=GDB_LIMIT_S)
        caches = thread_caches(done.stdout)
        in_use, in_use_trimmed = in_use_bytes(before), in_use_bytes(after) if trim else None
    return {
        "anon_kb": before_kb, "anon_after_trim_kb": anonymous_kb(pid) if trim else None,
        "in_use_bytes": in_use, "in_use_after_trim_bytes": in_use_trimmed,
        "thread_cache_bytes": caches["bytes"], "thread_cache_blocks": caches["blocks"],
        "thread_cache_pages": caches["pages"], "threads": caches["threads"],
        "in_use_outside_caches_bytes": in_use - caches["bytes"],
        "anon_after_trim_by_kind_kb" if trim else "anon_by_kind_kb": anonymous_by_kind_kb(pid),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pid", type=int, required=True, help="the program")
    parser.add_argument("--pause", type=int, help="the load's driver, stopped while the program is read")
    parser.add_argument("--settle", type=float, default=15.0, help="seconds for the answers in flight")
    parser.add_argument("--tag", default="", help="a name for the line, such as the run's minute")
    parser.add_argument("--out", help="a file the line is added to (else only printed)")
    parser.add_argument("--no-trim", action="store_true",
                        help="no malloc_trim(0), for a run that is sampled again later")
    args = parser.parse_args()
    if args.pause:
        os.kill(args.pause, signal.SIGSTOP)
    try:
        row = {"time": time.strftime("%H:%M:%S"), "tag": args.tag, **probe(args.pid, args.settle, not args.no_trim)}
    finally:
        if args.pause:
            os.kill(args.pause, signal.SIGCONT)
    line = json.dumps(row)
    print(line)
    if args.out:
        with open(args.out, "a") as out:
            out.write(line + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
