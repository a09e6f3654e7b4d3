#!/usr/bin/env python3
"""Makes a card of deleted photos and documents in pieces, the same every
run: make_format_card.py DIR fat16|fat32. DIR gets card.img, the original
of each file under its DOS name, and plan.txt (one line per file: name,
deleted or live, its clusters). Pieces of one file lie between another's;
every file is written by mtools into holes that pads leave, so the layout
is known before it is made. On FAT32 the FSInfo next-free hint is set to 2
before each write, so that mtools fills holes from the start as on FAT16.

The pairs:
  P1.JPG (baseline) and P2.JPG (progressive), both deleted, in turns: the
  hard case, another photo's clusters between the pieces;
  P3.JPG (Exif) among LIVE.JPG's clusters; P4.JPG (restart markers, cjpeg)
  among P6.JPG's, both deleted; DOC.DOCX (an office-like zip with a stored
  photo inside), ARC.ZIP, PIC.PNG, DATA.GZ, PAPER.PDF (qpdf) and CLIP.MP4
  (ffmpeg) in turns with KEEP.BIN, a live file. On FAT32 P5.JPG lies past cluster 65,536 and its entry's
  high word is cleared, as the Windows driver does on delete; another photo
  begins at the cluster the low word alone names.
Also OLD.JPG, deleted, its entry patched to claim the first cluster of
NEW.JPG (written later, newer): the loser of a shared first cluster."""
import gzip, io, os, random, re, struct, subprocess, sys, zipfile
from PIL import Image

out, kind = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
img = os.path.join(out, "card.img")
env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null", TZ="UTC",
           LC_ALL="C")
epoch = [1600000000]


def run(*args, env=env):
    subprocess.run(list(args), check=True, env=env, stdout=subprocess.DEVNULL)


def photo(seed, w=480, h=360):
    r = random.Random(seed)
    small = Image.new("RGB", (16, 12))
    small.putdata([(r.randrange(256), r.randrange(256), r.randrange(256))
                   for _ in range(16 * 12)])
    big = small.resize((w, h), Image.BICUBIC)
    noise = Image.effect_noise((w, h), 12).convert("RGB")
    return Image.blend(big, noise, 0.12)


def jpeg(seed, **kw):
    b = io.BytesIO()
    photo(seed).save(b, "JPEG", quality=90, **kw)
    return b.getvalue()


def restart_jpeg(seed):
    ppm = os.path.join(out, "tmp.ppm")
    photo(seed).save(ppm)
    data = subprocess.run(["cjpeg", "-quality", "90", "-restart", "1", ppm],
                          check=True, capture_output=True).stdout
    os.remove(ppm)
    return data


def office():
    b = io.BytesIO()
    r = random.Random(7)
    with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types>" + "<Default/>" * 40 + "</Types>")
        z.writestr("word/document.xml", "<w:document>" + "".join(
            "<w:p>%d %s</w:p>" % (r.randrange(10**9), "word " * r.randrange(9))
            for _ in range(3000)) + "</w:document>")
        z.writestr("word/media/image1.jpeg", jpeg(8), zipfile.ZIP_STORED)
    return b.getvalue()


def archive():
    b = io.BytesIO()
    r = random.Random(9)
    with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
        for k in range(4):
            z.writestr("notes%d.txt" % k, " ".join(
                str(r.randrange(10**7)) for _ in range(4000)))
    return b.getvalue()


def png():
    b = io.BytesIO()
    photo(10, 300, 200).save(b, "PNG")
    return b.getvalue()


def gz():
    r = random.Random(11)
    text = " ".join(str(r.randrange(10**6)) for _ in range(30000)).encode()
    b = io.BytesIO()
    with gzip.GzipFile(filename="data.txt", mode="wb", fileobj=b, mtime=1) as g:
        g.write(text)
    return b.getvalue()


def pdf():
    src = os.path.join(out, "tmp.pdf")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, os.path.join(here, "..", "formats",
                                                 "make_pdf.py"), src],
                   check=True)
    dst = os.path.join(out, "tmp2.pdf")
    subprocess.run(["qpdf", "--deterministic-id", src, dst], check=True)
    data = open(dst, "rb").read()
    os.remove(src)
    os.remove(dst)
    return data


def mp4():
    dst = os.path.join(out, "tmp.mp4")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=160x120:rate=10:duration=2", "-c:v",
                    "libx264", "-pix_fmt", "yuv420p", "-bitexact",
                    "-fflags", "+bitexact", dst], check=True)
    data = open(dst, "rb").read()
    os.remove(dst)
    return data


def noise(n, seed):
    return random.Random(seed).randbytes(n)


if kind == "fat16":
    run("mkfs.fat", "--invariant", "-i", "12345678", "-F", "16", "-s", "4",
        "-C", img, str(64 * 1024))
else:
    run("mkfs.fat", "--invariant", "-i", "12345678", "-F", "32", "-s", "4",
        "-C", img, str(150 * 1024))
boot = open(img, "rb").read(512)
bps, spc = struct.unpack_from("<HB", boot, 11)
reserved, fats = struct.unpack_from("<HB", boot, 14)
root_entries = struct.unpack_from("<H", boot, 17)[0]
fat_sectors = struct.unpack_from("<H", boot, 22)[0] or struct.unpack_from("<I", boot, 36)[0]
fsinfo = struct.unpack_from("<H", boot, 48)[0] if kind == "fat32" else 0
cluster = bps * spc
data_start = (reserved + fats * fat_sectors) * bps + ((root_entries * 32 + bps - 1) // bps) * bps


def hint():
    if kind != "fat32":
        return
    with open(img, "r+b") as f:
        f.seek(fsinfo * bps + 492)
        f.write(struct.pack("<I", 2))


def mcopy(name, data):
    path = os.path.join(out, "tmp.bin")
    open(path, "wb").write(data)
    hint()
    epoch[0] += 60
    run("mcopy", "-i", img, path, "::/" + name,
        env=dict(env, SOURCE_DATE_EPOCH=str(epoch[0])))
    os.remove(path)


def mdel(name):
    run("mdel", "-i", img, "::/" + name)


def chain(name):
    shown = subprocess.run(["mshowfat", "-i", img, "::/" + name], check=True,
                           env=env, capture_output=True, text=True).stdout
    out_ = []
    for span in re.findall(r"<([0-9-]+)>", shown):
        a, _, b = span.partition("-")
        out_ += list(range(int(a), int(b or a) + 1))
    return out_


def clusters_of(data):
    return max(1, (len(data) + cluster - 1) // cluster)


def pieces(n, k):
    base = [n // k] * k
    for i in range(n % k):
        base[i] += 1
    return base


files = {}
plan = []  # (owner, clusters) in disk order
pads = 0


def interleave(a, b, ka, kb):
    na, nb = clusters_of(files[a]), clusters_of(files[b])
    pa, pb = pieces(na, ka), pieces(nb, kb)
    for i in range(max(ka, kb)):
        if i < ka:
            plan.append((a, pa[i]))
        if i < kb:
            plan.append((b, pb[i]))


files["P1.JPG"] = jpeg(1)
files["P2.JPG"] = jpeg(2, progressive=True)
exif = Image.Exif()
exif[0x010F] = "ZELK camera"
files["P3.JPG"] = jpeg(3, exif=exif.tobytes())
files["LIVE.JPG"] = jpeg(4)
files["P4.JPG"] = restart_jpeg(5)
files["P6.JPG"] = jpeg(6)
files["DOC.DOCX"] = office()
files["ARC.ZIP"] = archive()
files["PIC.PNG"] = png()
files["DATA.GZ"] = gz()
files["PAPER.PDF"] = pdf()
files["CLIP.MP4"] = mp4()
files["KEEP.BIN"] = noise(200 * cluster, 12)
files["NEW.JPG"] = jpeg(13)
files["OLD.JPG"] = jpeg(14)
interleave("P1.JPG", "P2.JPG", 3, 3)
interleave("P3.JPG", "LIVE.JPG", 2, 2)
interleave("P4.JPG", "P6.JPG", 3, 2)
others = ["DOC.DOCX", "ARC.ZIP", "PIC.PNG", "DATA.GZ", "PAPER.PDF", "CLIP.MP4"]
keep = pieces(clusters_of(files["KEEP.BIN"]), len(others) * 2)
for k, name in enumerate(others):
    for i, p in enumerate(pieces(clusters_of(files[name]), 2)):
        plan.append((name, p))
        plan.append(("KEEP.BIN", keep[2 * k + i]))
plan.append(("OLD.JPG", clusters_of(files["OLD.JPG"])))
plan.append(("NEW.JPG", clusters_of(files["NEW.JPG"])))
if kind == "fat32":
    files["P5.JPG"] = jpeg(15)
    files["LOW.JPG"] = jpeg(16)
    plan.append(("LOW.JPG", clusters_of(files["LOW.JPG"])))

# Pads in disk order, then each file into its own pads' holes.
order = []
for n, (owner, count) in enumerate(plan):
    mcopy("PAD%d.TMP" % n, b"p" * (count * cluster))
    if owner not in order:
        order.append(owner)
for owner in order:
    for n, (o, _) in enumerate(plan):
        if o == owner:
            mdel("PAD%d.TMP" % n)
    mcopy(owner, files[owner])
if kind == "fat32":
    # P5.JPG at LOW.JPG's first cluster plus 65,536.
    low = chain("LOW.JPG")[0]
    gap = (low + 0x10000) - (chain("LOW.JPG")[-1] + 1)
    files["FILL.BIN"] = b"h" * (gap * cluster)
    mcopy("FILL.BIN", files["FILL.BIN"])
    mcopy("P5.JPG", files["P5.JPG"])
    assert chain("P5.JPG")[0] == low + 0x10000, chain("P5.JPG")

chains = {name: chain(name) for name in files}
# OLD.JPG's entry is made to point at NEW.JPG's start below, as if NEW
# had taken OLD's clusters.
deleted = ["P1.JPG", "P2.JPG", "P3.JPG", "P4.JPG", "P6.JPG"] + others + \
    ["OLD.JPG", "NEW.JPG"] + (["P5.JPG", "LOW.JPG"] if kind == "fat32" else [])
for name in deleted:
    mdel(name)


def root_slots():
    """The byte offsets of the root directory's slots."""
    if kind == "fat16":
        at = (reserved + fats * fat_sectors) * bps
        return [at + 32 * k for k in range(root_entries)]
    slots = []
    c = struct.unpack_from("<I", boot, 44)[0]
    with open(img, "rb") as f:
        while 2 <= c < 0x0FFFFFF8 and len(slots) < 1 << 16:
            at = data_start + (c - 2) * cluster
            slots += [at + 32 * k for k in range(cluster // 32)]
            f.seek(reserved * bps + 4 * c)
            c = struct.unpack("<I", f.read(4))[0] & 0x0FFFFFFF
    return slots


with open(img, "r+b") as f:
    for at in root_slots():
        f.seek(at)
        e = f.read(32)
        if e[0] == 0:
            break
        if e[0] != 0xE5 or e[11] == 0x0F:
            continue
        if e[1:11] == b"LD     JPG":
            lo = chains["NEW.JPG"][0]
            f.seek(at + 26)
            f.write(struct.pack("<H", lo & 0xFFFF))
            f.seek(at + 20)
            f.write(struct.pack("<H", lo >> 16))
        if e[1:11] == b"5      JPG":
            f.seek(at + 20)
            f.write(b"\0\0")
for name, data in files.items():
    open(os.path.join(out, name), "wb").write(data)
with open(os.path.join(out, "plan.txt"), "w") as f:
    for name in chains:
        f.write("%s %s %s\n" % (name, "deleted" if name in deleted else "live",
                                " ".join(map(str, chains[name]))))
