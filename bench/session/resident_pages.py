#!/usr/bin/env python3
"""The resident memory of a group of processes with each page counted once.

A page the processes share (a library's code, a web engine helper's copy of
its parent's memory) counts once, however many of them map it; a page of the
page cache none of them maps does not count. Reads /proc/PID/smaps for the
mapped ranges and /proc/PID/pagemap for their page frames, which only root
sees (for others the frames read as 0 and the sum is empty).
    resident_pages.py PID... -> megabytes
"""
import struct
import sys

PAGE = 4096
PRESENT = 1 << 63
FRAME = (1 << 55) - 1


def frames(pid):
    ranges = []
    start = end = 0
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            head = line.split(maxsplit=1)[0]
            if "-" in head and not head.endswith(":"):
                low, high = head.split("-")
                start, end = int(low, 16), int(high, 16)
            elif head == "Rss:" and int(line.split()[1]) > 0:
                ranges.append((start, end))
    found = set()
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for low, high in ranges:
            pagemap.seek(low // PAGE * 8)
            for (entry,) in struct.iter_unpack("<Q", pagemap.read((high - low) // PAGE * 8)):
                if entry & PRESENT:
                    found.add(entry & FRAME)
    return found


pages = set()
for pid in sys.argv[1:]:
    try:
        pages |= frames(pid)
    except OSError:
        pass  # ended meanwhile
pages.discard(0)
print(round(len(pages) * PAGE / 2**20))
