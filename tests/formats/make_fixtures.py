#!/usr/bin/env python3
"""Makes the format tests' files, the same every run: photos as JPEG
(baseline, progressive, Exif, restart markers by cjpeg, an MPF pair), a
PNG, 16 x 16 PNG patterns of every colour type, a gzip file and a text."""
import gzip, io, os, random, subprocess, sys
from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def photo(seed, w=640, h=480):
    # Smooth colour fields with fine noise: entropy data like a camera's.
    r = random.Random(seed)
    small = Image.new("RGB", (16, 12))
    small.putdata([(r.randrange(256), r.randrange(256), r.randrange(256))
                   for _ in range(16 * 12)])
    img = small.resize((w, h), Image.BICUBIC)
    noise = Image.effect_noise((w, h), 12).convert("RGB")
    return Image.blend(img, noise, 0.12)


def path(name):
    return os.path.join(out, name)


a, b = photo(1), photo(2)
a.save(path("baseline.jpg"), quality=90)
b.save(path("other.jpg"), quality=90)
a.save(path("progressive.jpg"), quality=90, progressive=True)
exif = Image.Exif()
exif[0x010F] = "ZELK test camera"
exif[0x0110] = "Model 1"
a.save(path("exif.jpg"), quality=88, exif=exif.tobytes())
a.save(path("photo.ppm"))
subprocess.run(["cjpeg", "-quality", "90", "-restart", "1", "-outfile",
                path("restart.jpg"), path("photo.ppm")], check=True)
os.remove(path("photo.ppm"))
try:
    a.save(path("mpf.jpg"), format="MPO", save_all=True,
           append_images=[photo(3, 320, 240)], quality=85)
except Exception:  # an old Pillow without MPO writing
    pass
photo(4, 360, 240).save(path("image.png"))
words = ["cluster", "chain", "deleted", "file", "the", "of", "FAT", "disk"]
r = random.Random(5)
text = " ".join(r.choice(words) for _ in range(40000)).encode()
with open(path("text.txt"), "wb") as f:
    f.write(text)
# All of it Huffman-coded: a stored block would hide a foreign cluster
# until the block's end.
payload = text + " ".join(str(r.randrange(10**6)) for _ in range(30000)).encode()
with open(path("data.gz"), "wb") as f:
    with gzip.GzipFile(filename="data.txt", mode="wb", fileobj=f, mtime=1700000000) as g:
        g.write(payload)
# 16 x 16 patterns in the PNG colour types, for the thumbnails: each
# pixel's value follows from x and y (the tests know the formulas).
pixels = [(x, y) for y in range(16) for x in range(16)]
img = Image.new("RGB", (16, 16))
img.putdata([(x * 16, y * 16, (x + y) * 8) for x, y in pixels])
img.save(path("pattern-rgb.png"))
img = Image.new("RGBA", (16, 16))
img.putdata([(x * 16, y * 16, (x + y) * 8, 200) for x, y in pixels])
img.save(path("pattern-rgba.png"))
img = Image.new("L", (16, 16))
img.putdata([x * 16 + y for x, y in pixels])
img.save(path("pattern-l.png"))
img = Image.new("LA", (16, 16))
img.putdata([(x * 16 + y, 200) for x, y in pixels])
img.save(path("pattern-la.png"))
img = Image.new("I;16", (16, 16))
img.putdata([((x * 16 + y) << 8) | 0x55 for x, y in pixels])
img.save(path("pattern-16.png"))
img = Image.new("1", (16, 16))
img.putdata([(x + y) % 2 * 255 for x, y in pixels])
img.save(path("pattern-1.png"))
img = Image.new("P", (16, 16))
img.putpalette([c for i in range(256) for c in (i, 255 - i, i * 7 % 256)])
img.putdata([x + 16 * y for x, y in pixels])
img.save(path("pattern-p.png"))
with open(path("stamp"), "w") as f:
    f.write("ok\n")
