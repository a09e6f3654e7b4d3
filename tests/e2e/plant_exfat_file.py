#!/usr/bin/env python3
"""Plants a deleted contiguous file in the root folder of an exFAT image.

usage: plant_exfat_file.py IMAGE NAME DATA SECTOR [chained]

The file's data (the bytes of the file DATA) go to the clusters from the
one that holds volume sector SECTOR on; its entry set goes to the first
unused entries of the root folder with its InUse bits cleared, the bitmap
left free, as a delete leaves them. With chained, the set says its
clusters follow the FAT, whose entries stay 0, as exfat-fuse leaves them. Only the set and the data are written,
so a sparse image stays sparse. Prints the first cluster.
"""

import struct
import sys


def name_hash(name):
    h = 0
    for ch in name.upper():
        c = ord(ch)
        for byte in (c & 0xFF, c >> 8):
            h = (((h & 1) << 15) + (h >> 1) + byte) & 0xFFFF
    return h


def set_checksum(entries):
    s = 0
    for i, byte in enumerate(entries):
        if i in (2, 3):
            continue
        s = (((s & 1) << 15) + (s >> 1) + byte) & 0xFFFF
    return s


def main():
    image, name, data_path, sector = sys.argv[1:5]
    sector = int(sector)
    chained = sys.argv[5:] == ["chained"]
    data = open(data_path, "rb").read()
    with open(image, "r+b") as f:
        boot = f.read(512)
        heap = struct.unpack_from("<I", boot, 88)[0]
        count = struct.unpack_from("<I", boot, 92)[0]
        root = struct.unpack_from("<I", boot, 96)[0]
        bps = 1 << boot[108]
        spc = 1 << boot[109]
        cluster_bytes = bps * spc
        if sector < heap:
            sys.exit("sector before the cluster heap")
        first = 2 + (sector - heap) // spc
        clusters = max(1, -(-len(data) // cluster_bytes))
        if first + clusters - 2 > count:
            sys.exit("the file leaves the cluster heap")

        def offset(cluster):
            return (heap + (cluster - 2) * spc) * bps

        f.seek(offset(first))
        f.write(data)

        units = name.encode("utf-16-le")
        name_entries = -(-len(name) // 15)
        file_entry = bytearray(32)
        file_entry[0] = 0x85
        file_entry[1] = 1 + name_entries
        struct.pack_into("<H", file_entry, 4, 0x20)
        stamp = ((2024 - 1980) << 25) | (1 << 21) | (1 << 16) | (12 << 11)
        for at in (8, 12, 16):
            struct.pack_into("<I", file_entry, at, stamp)
        stream = bytearray(32)
        stream[0] = 0xC0
        stream[1] = 0x01 if chained else 0x03  # AllocationPossible, NoFatChain
        stream[3] = len(name)
        struct.pack_into("<H", stream, 4, name_hash(name))
        struct.pack_into("<Q", stream, 8, len(data))
        struct.pack_into("<I", stream, 20, first)
        struct.pack_into("<Q", stream, 24, len(data))
        entries = file_entry + stream
        for k in range(name_entries):
            part = bytearray(32)
            part[0] = 0xC1
            chunk = units[k * 30:(k + 1) * 30]
            part[2:2 + len(chunk)] = chunk
            entries += part
        struct.pack_into("<H", entries, 2, set_checksum(entries))
        for k in range(0, len(entries), 32):
            entries[k] &= 0x7F  # deleted

        # The first run of unused entries in the root's first cluster.
        f.seek(offset(root))
        folder = f.read(cluster_bytes)
        at = 0
        while at < len(folder) and folder[at] != 0:
            at += 32
        if at + len(entries) > len(folder):
            sys.exit("no room in the root folder")
        f.seek(offset(root) + at)
        f.write(entries)
    print(first)


main()
