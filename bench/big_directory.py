#!/usr/bin/env python3
"""Fills a fresh FAT16 volume with one directory of many deleted entries.

usage: big_directory.py IMAGE ENTRIES

IMAGE is made by mkfs.fat beforehand (FAT16, empty). The script writes
\\BIG, a directory of ENTRIES slots ("." and ".." included) on clusters from
2 up, chained in every FAT copy, and fills it with deleted one-cluster files
?0000001.TXT ... whose first clusters are free.
mtools would take hours for a directory this size: each new name is checked
against all before it.
"""

import struct
import sys


def main():
    path, entries = sys.argv[1], int(sys.argv[2])
    with open(path, "r+b") as image:
        boot = image.read(512)
        bps, spc, reserved, fats, roots = struct.unpack_from("<HBHBH", boot, 11)
        spf = struct.unpack_from("<H", boot, 22)[0]
        cluster_bytes = bps * spc
        root_sector = reserved + fats * spf
        data_sector = root_sector + (roots * 32 + bps - 1) // bps
        dir_clusters = (entries * 32 + cluster_bytes - 1) // cluster_bytes
        first_free = 2 + dir_clusters

        # The directory's chain, 2 .. 2 + dir_clusters - 1, in every copy.
        fat = bytearray(dir_clusters * 2)
        for k in range(dir_clusters):
            following = 0xFFFF if k == dir_clusters - 1 else 3 + k
            struct.pack_into("<H", fat, k * 2, following)
        for copy in range(fats):
            image.seek((reserved + copy * spf) * bps + 4)
            image.write(fat)

        date = ((1991 - 1980) << 9) | (5 << 5) | 12
        time = (12 << 11) | (34 << 5) | (56 // 2)

        def entry(name, attribute, cluster, size):
            return struct.pack("<11sB8xHHHHI", name, attribute, 0, time, date,
                               cluster, size)

        image.seek(root_sector * bps)
        image.write(entry(b"BIG        ", 0x10, 2, 0))

        slots = [entry(b".          ", 0x10, 2, 0),
                 entry(b"..         ", 0x10, 0, 0)]
        free_span = 4096
        for n in range(1, entries - 1):
            name = b"\xe5" + b"%07d" % n + b"TXT"
            slots.append(entry(name, 0x20, first_free + n % free_span,
                               100 + n % 400))
        body = b"".join(slots)
        body += bytes(dir_clusters * cluster_bytes - len(body))
        image.seek(data_sector * bps)
        image.write(body)


if __name__ == "__main__":
    main()
