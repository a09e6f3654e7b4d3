#!/usr/bin/env python3
"""Lays deleted files out on a FAT32 volume that mkfs.fat made, fast.

usage: fat32_layout.py IMAGE KIND [ARGS...]

  files N SIZE          N deleted files of SIZE bytes in the root
  tree FOLDERS FILES SIZE
                        a deleted folder TREE holding FOLDERS deleted
                        folders of FILES deleted files of SIZE bytes each
  big SIZE              one deleted file BIG.BIN of SIZE pseudo-random bytes
                        in one piece (its bytes also to BIG.BIN beside IMAGE)
  text SIZE             deleted text over SIZE bytes of clusters and a
                        deleted START.TXT of two clusters before it
  entries N             N deleted one-cluster files in the root (a listing)

mtools inserts each name by a scan of its directory, which takes minutes
for tens of thousands of files; the entries and clusters are written here
directly, the same on every run. A deleted entry keeps its first cluster's
high word (as Linux leaves it); its clusters are free in the FAT and hold
their bytes.
"""

import os
import random
import struct
import sys


class Volume:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR)
        boot = os.pread(self.fd, 512, 0)
        self.bps = struct.unpack_from("<H", boot, 11)[0]
        self.spc = boot[13]
        self.reserved = struct.unpack_from("<H", boot, 14)[0]
        self.fats = boot[16]
        self.spf = struct.unpack_from("<I", boot, 36)[0]
        self.root = struct.unpack_from("<I", boot, 44)[0]
        total = struct.unpack_from("<I", boot, 32)[0]
        self.cb = self.bps * self.spc
        self.first_data = self.reserved + self.fats * self.spf
        self.clusters = (total - self.first_data) // self.spc
        self.fat = {}          # cluster -> value, live chains only
        self.next = self.root + 1

    def offset(self, cluster):
        return (self.first_data + (cluster - 2) * self.spc) * self.bps

    def take(self, count):
        first = self.next
        self.next += count
        if self.next - 2 > self.clusters:
            sys.exit("fat32_layout.py: the volume is too small")
        return first

    def write(self, cluster, data):
        os.pwrite(self.fd, data, self.offset(cluster))

    def link(self, first, count):
        for k in range(count):
            self.fat[first + k] = first + k + 1 if k + 1 < count else 0x0FFFFFFF

    def finish(self, root_entries):
        root_clusters = max(1, -(-len(root_entries) // self.cb))
        if root_clusters > 1:
            # The root's own cluster is 2; its further clusters go last.
            extra = self.take(root_clusters - 1)
            chain = [self.root] + list(range(extra, extra + root_clusters - 1))
        else:
            chain = [self.root]
        for k, c in enumerate(chain):
            self.write(c, root_entries[k * self.cb:(k + 1) * self.cb].ljust(self.cb, b"\0"))
            self.fat[c] = chain[k + 1] if k + 1 < len(chain) else 0x0FFFFFFF
        fat = bytearray(os.pread(self.fd, self.spf * self.bps, self.reserved * self.bps))
        for c, v in self.fat.items():
            struct.pack_into("<I", fat, c * 4, v)
        for copy in range(self.fats):
            os.pwrite(self.fd, bytes(fat), (self.reserved + copy * self.spf) * self.bps)
        # The free count is unknown now.
        info = bytearray(os.pread(self.fd, 512, self.bps))
        struct.pack_into("<II", info, 488, 0xFFFFFFFF, 0xFFFFFFFF)
        os.pwrite(self.fd, bytes(info), self.bps)
        os.close(self.fd)


def entry(name, ext, attr, first, size, deleted=True):
    raw = (name.ljust(8)[:8] + ext.ljust(3)[:3]).encode()
    if deleted:
        raw = b"\xe5" + raw[1:]
    # 2023-11-14 12:00:00
    time, date = (12 << 11), ((2023 - 1980) << 9) | (11 << 5) | 14
    return struct.pack("<11sBBBHHHHHHHI", raw, attr, 0, 0, time, date, date,
                       first >> 16, time, date, first & 0xFFFF, size)


def dot_entries(own, parent):
    return (entry(".", "", 0x10, own, 0, deleted=False)
            + entry("..", "", 0x10, parent, 0, deleted=False))


def file_bytes(n, size):
    line = ("file %07d " % n).encode()
    return (line * (size // len(line) + 1))[:size]


def files_in(vol, count, size, start=0):
    """Deleted files in a row; their entries."""
    entries = bytearray()
    per = max(1, -(-size // vol.cb))
    for n in range(start, start + count):
        first = vol.take(per)
        vol.write(first, file_bytes(n, size))
        entries += entry("F%07d" % n, "TXT", 0x20, first, size)
    return entries


def main():
    path, kind = sys.argv[1], sys.argv[2]
    args = [int(a) for a in sys.argv[3:]]
    vol = Volume(path)
    root = bytearray()
    if kind in ("files", "entries"):
        count = args[0]
        size = args[1] if kind == "files" else 100
        root += files_in(vol, count, size)
    elif kind == "tree":
        folders, files, size = args
        per_folder = -(-((files + 2) * 32) // vol.cb)
        top_clusters = -(-((folders + 2) * 32) // vol.cb)
        top = vol.take(top_clusters)
        top_entries = bytearray(dot_entries(top, 0))
        for f in range(folders):
            folder = vol.take(per_folder)
            inner = bytearray(dot_entries(folder, top))
            inner += files_in(vol, files, size, f * files)
            vol.write(folder, bytes(inner))
            top_entries += entry("D%07d" % f, "", 0x10, folder, 0)
        vol.write(top, bytes(top_entries))
        root += entry("TREE", "", 0x10, top, 0)
    elif kind == "big":
        size = args[0]
        first = vol.take(-(-size // vol.cb))
        r = random.Random(7)
        out = open(os.path.join(os.path.dirname(path) or ".", "BIG.BIN"), "wb")
        at = vol.offset(first)
        left = size
        while left > 0:
            chunk = r.randbytes(min(left, 1 << 24))
            os.pwrite(vol.fd, chunk, at)
            out.write(chunk)
            at += len(chunk)
            left -= len(chunk)
        out.close()
        root += entry("BIG", "BIN", 0x20, first, size)
    elif kind == "text":
        size = args[0]
        first = vol.take(2)
        vol.write(first, file_bytes(0, 2 * vol.cb))
        root += entry("START", "TXT", 0x20, first, 2 * vol.cb - 100)
        r = random.Random(5)
        words = [bytes(r.choice(b"etaoinshrdlucmfwypvbgkqjxz")
                       for _ in range(r.randint(1, 9))) for _ in range(5000)]
        lines = []
        total = 0
        while total < 4 << 20:
            line = b" ".join(r.choice(words) for _ in range(r.randint(3, 14))) + b"\r\n"
            lines.append(line)
            total += len(line)
        block = b"".join(lines)[:4 << 20]
        at = vol.offset(vol.take(-(-size // vol.cb)))
        left = size
        while left > 0:
            chunk = block[:min(left, len(block))]
            os.pwrite(vol.fd, chunk, at)
            at += len(chunk)
            left -= len(chunk)
    else:
        sys.exit("fat32_layout.py: unknown kind " + kind)
    vol.finish(bytes(root))


if __name__ == "__main__":
    main()
