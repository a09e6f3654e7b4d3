#!/usr/bin/env python3
"""A camera card for bench/camera: camera_card.py DIR PHOTOS DELETED GIB.
A sparse FAT32 image of GIB GiB (16 KiB clusters) holding PHOTOS photos in
DCIM/100CAMERA, DELETED of them deleted with mdel, a third of those
written in 2 to 4 pieces in turns with another photo's (the partner, live
or deleted), as a camera writes into a card with holes. DIR gets card.img,
the originals of the deleted photos under deleted/, and their SHA-256
sums in deleted.sha256. The same every run."""
import hashlib, io, os, random, re, struct, subprocess, sys
from PIL import Image

out, photos, deleted_count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
card_gib = float(sys.argv[4])
os.makedirs(os.path.join(out, "deleted"), exist_ok=True)
img = os.path.join(out, "card.img")
env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null", TZ="UTC",
           LC_ALL="C")
folder = "::/DCIM/100CAMERA/"
cluster = 16384


def run(*args):
    subprocess.run(list(args), check=True, env=env, stdout=subprocess.DEVNULL)


def photo(seed):
    # Smooth colour fields with fine noise, as camera pictures code.
    r = random.Random(seed)
    w, h = 1024, 768
    small = Image.new("RGB", (16, 12))
    small.putdata([(r.randrange(256), r.randrange(256), r.randrange(256))
                   for _ in range(16 * 12)])
    big = small.resize((w, h), Image.BICUBIC)
    noise = Image.effect_noise((w, h), 10).convert("RGB")
    b = io.BytesIO()
    exif = Image.Exif()
    exif[0x010F] = "ZELK bench camera"
    Image.blend(big, noise, 0.1).save(b, "JPEG", quality=92, exif=exif.tobytes())
    return b.getvalue()


# FAT32 needs 65,525 clusters at least: 1.1 GiB of 16 KiB clusters.
size_mib = max(1100, int(card_gib * 1024))
run("mkfs.fat", "--invariant", "-i", "12345678", "-F", "32", "-s", "32",
    "-C", img, str(size_mib * 1024))
boot = open(img, "rb").read(512)
bps = struct.unpack_from("<H", boot, 11)[0]
fsinfo = struct.unpack_from("<H", boot, 48)[0]


def hint():
    with open(img, "r+b") as f:
        f.seek(fsinfo * bps + 492)
        f.write(struct.pack("<I", 2))


stamp = [1700000000]


def mcopy(name, data):
    path = os.path.join(out, "tmp.bin")
    with open(path, "wb") as f:
        f.write(data)
    hint()
    stamp[0] += 2
    subprocess.run(["mcopy", "-i", img, path, folder + name], check=True,
                   env=dict(env, SOURCE_DATE_EPOCH=str(stamp[0])),
                   stdout=subprocess.DEVNULL)
    os.remove(path)


def mdel(name):
    run("mdel", "-i", img, folder + name)


hint()
run("mmd", "-i", img, "::/DCIM")
hint()
run("mmd", "-i", img, "::/DCIM/100CAMERA")

r = random.Random(42)
names = ["IMG_%04d.JPG" % (k + 1) for k in range(photos)]
data = {n: photo(k + 1) for k, n in enumerate(names)}
deleted = sorted(r.sample(range(photos - 1), deleted_count))
deleted_names = [names[k] for k in deleted]
fragmented = set(r.sample(deleted, deleted_count // 3))


def clusters(n):
    return (len(data[n]) + cluster - 1) // cluster


def split(total, k):
    cuts = sorted(r.sample(range(1, total), k - 1))
    return [b - a for a, b in zip([0] + cuts, cuts + [total])]


# The plan in disk order: (photo, clusters); a fragmented photo and the
# photo after it take turns.
plan, k = [], 0
while k < photos:
    n = names[k]
    if k in fragmented and k + 1 < photos:
        m = names[k + 1]
        pieces = r.randint(2, 4)
        a, b = split(clusters(n), pieces), split(clusters(m), pieces)
        for i in range(pieces):
            plan.append((n, a[i]))
            plan.append((m, b[i]))
        k += 2
    else:
        plan.append((n, clusters(n)))
        k += 1

# Pads hold every place; each photo then goes into its own pads' holes.
order = []
for i, (n, count) in enumerate(plan):
    mcopy("PAD%05d.TMP" % i, b"\0" * (count * cluster))
    if n not in order:
        order.append(n)
pads = {}
for i, (n, _) in enumerate(plan):
    pads.setdefault(n, []).append(i)
for n in order:
    for i in pads[n]:
        mdel("PAD%05d.TMP" % i)
    mcopy(n, data[n])
# The pads' deleted entries are made deleted long-name slots, which own
# no clusters: the card holds photos only, as a camera's does.
shown = subprocess.run(["mshowfat", "-i", img, folder.rstrip("/")], check=True,
                       env=env, capture_output=True, text=True).stdout
reserved, fats = struct.unpack_from("<HB", boot, 14)
data_start = (reserved + fats * struct.unpack_from("<I", boot, 36)[0]) * bps
with open(img, "r+b") as f:
    for span in re.findall(r"<([0-9-]+)>", shown):
        a, _, b = span.partition("-")
        for c in range(int(a), int(b or a) + 1):
            for slot in range(cluster // 32):
                at = data_start + (c - 2) * cluster + 32 * slot
                f.seek(at)
                e = f.read(32)
                if e[0] == 0xE5 and e[1:3] == b"AD" and e[8:11] == b"TMP":
                    f.seek(at + 11)
                    f.write(b"\x0f")
for n in deleted_names:
    mdel(n)
with open(os.path.join(out, "deleted.sha256"), "w") as f:
    for n in deleted_names:
        with open(os.path.join(out, "deleted", n), "wb") as g:
            g.write(data[n])
        f.write("%s  %s\n" % (hashlib.sha256(data[n]).hexdigest(), n))
print("%d photos, %d deleted, %d of them in pieces" %
      (photos, deleted_count, len(fragmented)))
