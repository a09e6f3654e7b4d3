#!/usr/bin/python3
"""Photos written two at a time, then the card formatted: the weak case of
the format search, whose photos' clusters interleave.

  interleaved_card.py DIR FS STYLE [PHOTOS]

FS is fat32 (mtools into the holes of place-holders, as bench/camera_card.py
does), fat32-deleted (the same, the photos then deleted with mdel instead
of the format) or exfat (exfat-fuse on a loop device, the pair's writes taking
turns; needs root and /dev/fuse). STYLE is noisy (smooth colour fields
under strong noise) or photo (gradients, shapes and mild noise; every
other pair through cjpeg with restart markers, all with EXIF). The photos
go into DCIM/100CAMERA, 4 KiB clusters; then mkfs over the same geometry.
DIR gets card.img, the originals under orig/ and their sums in
orig.sha256. The same every run."""
import hashlib, io, os, random, re, struct, subprocess, sys, tempfile
from PIL import Image, ImageDraw

out, fs, style = sys.argv[1], sys.argv[2], sys.argv[3]
count = int(sys.argv[4]) if len(sys.argv) > 4 else 40
os.makedirs(os.path.join(out, "orig"), exist_ok=True)
img = os.path.join(out, "card.img")
cluster = 4096
env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null", TZ="UTC",
           LC_ALL="C")


def run(*args):
    subprocess.run(list(args), check=True, env=env, stdout=subprocess.DEVNULL)


def noisy(r, w=480, h=360):
    small = Image.new("RGB", (16, 12))
    small.putdata([(r.randrange(256), r.randrange(256), r.randrange(256))
                   for _ in range(16 * 12)])
    big = small.resize((w, h), Image.BICUBIC)
    noise = Image.effect_noise((w, h), 12).convert("RGB")
    return Image.blend(big, noise, 0.12)


def photo_like(r, w=640, h=480):
    a = [r.randrange(256) for _ in range(3)]
    b = [r.randrange(256) for _ in range(3)]
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        t = y / (h - 1)
        c = tuple(int(a[k] * (1 - t) + b[k] * t) for k in range(3))
        for x in range(0, w):
            px[x, y] = c
    d = ImageDraw.Draw(im)
    for _ in range(r.randint(4, 9)):
        x0, y0 = r.randrange(w), r.randrange(h)
        x1, y1 = x0 + r.randint(30, 250), y0 + r.randint(30, 200)
        fill = tuple(r.randrange(256) for _ in range(3))
        (d.ellipse if r.random() < 0.5 else d.rectangle)((x0, y0, x1, y1),
                                                         fill=fill)
    noise = Image.effect_noise((w, h), 4).convert("RGB")
    return Image.blend(im, noise, 0.04)


def exif_bytes(k):
    e = Image.Exif()
    e[0x010F] = "ZELK bench camera"
    e[0x0110] = "model %d" % (k % 3)
    return e.tobytes()


def encode(k, r):
    pic = noisy(r) if style == "noisy" else photo_like(r)
    if style == "photo" and (k // 2) % 2 == 1:
        with tempfile.NamedTemporaryFile(suffix=".ppm") as t:
            pic.save(t.name)
            data = subprocess.run(["cjpeg", "-quality", "88", "-restart", "1",
                                   t.name], check=True,
                                  capture_output=True).stdout
        app1 = exif_bytes(k)
        return data[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + \
            app1 + data[2:]
    b = io.BytesIO()
    pic.save(b, "JPEG", quality=90, exif=exif_bytes(k))
    return b.getvalue()


r = random.Random(7)
names = ["IMG_%04d.JPG" % (k + 1) for k in range(count)]
data = {n: encode(k, r) for k, n in enumerate(names)}


def pieces(n):
    total = (len(data[n]) + cluster - 1) // cluster
    k = min(total, r.randint(2, 5))
    cuts = sorted(r.sample(range(1, total), k - 1)) if k > 1 else []
    return [b - a for a, b in zip([0] + cuts, cuts + [total])]


pairs = [(names[k], names[k + 1]) for k in range(0, count - 1, 2)]
plans = [(a, b, pieces(a), pieces(b)) for a, b in pairs]

if fs in ("fat32", "fat32-deleted"):
    # 65,525 clusters at least.
    size_kib = 300 * 1024
    run("mkfs.fat", "--invariant", "-i", "12345678", "-F", "32", "-s", "8",
        "-C", img, str(size_kib))
    boot = open(img, "rb").read(512)
    bps = struct.unpack_from("<H", boot, 11)[0]
    fsinfo = struct.unpack_from("<H", boot, 48)[0]

    def hint():
        with open(img, "r+b") as f:
            f.seek(fsinfo * bps + 492)
            f.write(struct.pack("<I", 2))

    stamp = [1700000000]

    def mcopy(name, blob):
        path = os.path.join(out, "tmp.bin")
        with open(path, "wb") as f:
            f.write(blob)
        hint()
        stamp[0] += 2
        subprocess.run(["mcopy", "-i", img, path, "::/DCIM/100CAMERA/" + name],
                       check=True, env=dict(env, SOURCE_DATE_EPOCH=str(stamp[0])),
                       stdout=subprocess.DEVNULL)
        os.remove(path)

    hint()
    run("mmd", "-i", img, "::/DCIM")
    hint()
    run("mmd", "-i", img, "::/DCIM/100CAMERA")
    # Place-holders in disk order; each photo then fills its own holes.
    pad = 0
    owned = {}
    for a, b, pa, pb in plans:
        for i in range(max(len(pa), len(pb))):
            for n, p in ((a, pa), (b, pb)):
                if i < len(p):
                    mcopy("PAD%05d.TMP" % pad, b"\0" * (p[i] * cluster))
                    owned.setdefault(n, []).append(pad)
                    pad += 1
    for a, b, _, _ in plans:
        for n in (a, b):
            for i in owned[n]:
                run("mdel", "-i", img, "::/DCIM/100CAMERA/PAD%05d.TMP" % i)
            mcopy(n, data[n])
    if fs == "fat32":
        run("mkfs.fat", "--invariant", "-i", "87654321", "-F", "32", "-s", "8", img)
    else:
        # The place-holders' deleted entries become deleted long-name
        # slots, which own no clusters: the folder holds photos only.
        shown = subprocess.run(["mshowfat", "-i", img, "::/DCIM/100CAMERA"],
                               check=True, env=env, capture_output=True,
                               text=True).stdout
        reserved, fats = struct.unpack_from("<HB", boot, 14)
        data_start = (reserved + fats * struct.unpack_from("<I", boot, 36)[0]) * bps
        with open(img, "r+b") as f:
            for span in re.findall(r"<([0-9-]+)>", shown):
                lo, _, hi = span.partition("-")
                for c in range(int(lo), int(hi or lo) + 1):
                    for slot in range(cluster // 32):
                        at = data_start + (c - 2) * cluster + 32 * slot
                        f.seek(at)
                        e = f.read(32)
                        if e[0] == 0xE5 and e[1:3] == b"AD" and e[8:11] == b"TMP":
                            f.seek(at + 11)
                            f.write(b"\x0f")
        for n in names:
            run("mdel", "-i", img, "::/DCIM/100CAMERA/" + n)
elif fs == "exfat":
    with open(img, "wb") as f:
        f.truncate(300 << 20)
    loop = subprocess.run(["losetup", "-f", "--show", img], check=True,
                          capture_output=True, text=True).stdout.strip()
    mnt = tempfile.mkdtemp()
    try:
        run("mkfs.exfat", "-c", "4K", loop)
        run("mount.exfat-fuse", loop, mnt)
        os.makedirs(os.path.join(mnt, "DCIM", "100CAMERA"))
        for a, b, pa, pb in plans:
            fa = open(os.path.join(mnt, "DCIM", "100CAMERA", a), "wb", buffering=0)
            fb = open(os.path.join(mnt, "DCIM", "100CAMERA", b), "wb", buffering=0)
            at = {a: 0, b: 0}
            for i in range(max(len(pa), len(pb))):
                for n, p, f in ((a, pa, fa), (b, pb, fb)):
                    if i < len(p):
                        chunk = data[n][at[n]:at[n] + p[i] * cluster]
                        at[n] += len(chunk)
                        f.write(chunk)
                        os.fsync(f.fileno())
            fa.close()
            fb.close()
        run("fusermount3", "-u", mnt)
        run("mkfs.exfat", "-c", "4K", loop)
    finally:
        subprocess.run(["fusermount3", "-u", mnt], stderr=subprocess.DEVNULL)
        subprocess.run(["losetup", "-d", loop])
        os.rmdir(mnt)
else:
    sys.exit("interleaved_card.py: FS is fat32, fat32-deleted or exfat")

with open(os.path.join(out, "orig.sha256"), "w") as f:
    for n in names:
        with open(os.path.join(out, "orig", n), "wb") as g:
            g.write(data[n])
        f.write("%s  %s\n" % (hashlib.sha256(data[n]).hexdigest(), n))
print("%d photos in %d pairs on %s (%s)" % (count, len(pairs), fs, style))
