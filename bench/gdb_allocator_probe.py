"""Runs inside gdb, attached to a stopped program: what the C allocator holds.

Each thread's cache of freed small blocks (glibc's tcache: up to seven blocks
of each of 64 sizes, 32 to 1,040 bytes) looks like memory in use to the
arenas, and its blocks keep their pages from being handed back. This script
sums those caches (blocks, bytes, the distinct 4 KiB pages they lie on),
writes malloc_info before and after a malloc_trim(0) to the files named by
the convenience variables $probe_before and $probe_after (an empty
$probe_after: no trim, so that a run sampled again later goes on as it
was), and prints one line
"thread-caches blocks B bytes N pages P threads T". Needs glibc's debugging
symbols (Debian's libc6-dbg) for the per-thread variable.
"""

import gdb

PAGE_SHIFT = 12
SMALLEST_BLOCK = 32
BLOCK_STEP = 16
SIZES = 64
HEAD_BYTES = 16


def cached_blocks(inferior, cache):
    """Blocks, bytes and the pages they lie on, of one thread's cache."""
    blocks, size_sum, pages = 0, 0, set()
    for index in range(SIZES):
        count = int(cache["counts"][index])
        size = SMALLEST_BLOCK + BLOCK_STEP * index
        blocks += count
        size_sum += count * size
        entry, walked = int(cache["entries"][index]), 0
        while entry and walked < count:
            head = entry - HEAD_BYTES
            pages.update(range(head >> PAGE_SHIFT, ((head + size - 1) >> PAGE_SHIFT) + 1))
            # The link is stored mangled with its own address (safe-linking).
            link = int.from_bytes(inferior.read_memory(entry, 8).tobytes(), "little")
            entry, walked = link ^ (entry >> PAGE_SHIFT), walked + 1
    return blocks, size_sum, pages


def malloc_info_to(variable):
    path = gdb.convenience_variable(variable).string()
    gdb.execute(f'set $probe_file = (void*) fopen("{path}", "w")')
    gdb.execute("call (int) malloc_info(0, $probe_file)")
    gdb.execute("call (int) fclose($probe_file)")


def probe():
    inferior = gdb.selected_inferior()
    blocks, size_sum, pages, threads = 0, 0, set(), 0
    for thread in inferior.threads():
        thread.switch()
        threads += 1
        cache = gdb.parse_and_eval("tcache")
        if int(cache) == 0:
            continue
        thread_blocks, thread_bytes, thread_pages = cached_blocks(inferior, cache)
        blocks += thread_blocks
        size_sum += thread_bytes
        pages |= thread_pages
    malloc_info_to("probe_before")
    if gdb.convenience_variable("probe_after").string():
        gdb.execute("call (int) malloc_trim(0)")
        malloc_info_to("probe_after")
    print(f"thread-caches blocks {blocks} bytes {size_sum} pages {len(pages)} threads {threads}")


probe()
