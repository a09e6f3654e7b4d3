#!/usr/bin/env python3
"""Writes files of the formats a carve knows into a folder: photos (PIL),
a PNG, a ZIP, a PDF (a hand-written one, rewritten by qpdf) and an MP4
(ffmpeg). Usage: make_media.py DIR [--photos N] [--width W] [--prefix P]
[--only-photos]. The photos are noisy enough to be of camera size per pixel."""
import argparse
import os
import random
import subprocess
import zipfile

from PIL import Image

MINIMAL_PDF = b"""%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >> endobj
4 0 obj << /Length 44 >> stream
BT /F1 24 Tf 50 100 Td (Hello carve) Tj ET
endstream endobj
trailer << /Size 5 /Root 1 0 R >>
%%EOF
"""


def photo(path, width, height, seed):
    rnd = random.Random(seed)
    im = Image.new("RGB", (width, height))
    noise = bytes(rnd.randrange(256) for _ in range(width * height))
    im.putdata([((x * 3 + seed * 40) % 256, (y * 2 + x) % 256, noise[y * width + x])
                for y in range(height) for x in range(width)])
    im.save(path, quality=90)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("dir")
    p.add_argument("--photos", type=int, default=4)
    p.add_argument("--width", type=int, default=320)
    p.add_argument("--prefix", default="IMG_")
    p.add_argument("--first", type=int, default=1)
    p.add_argument("--only-photos", action="store_true")
    a = p.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    for k in range(a.photos):
        n = a.first + k
        photo(os.path.join(a.dir, "%s%04d.JPG" % (a.prefix, n)),
              a.width + 16 * (k % 8), a.width * 3 // 4, n)
    if a.only_photos:
        return
    rnd = random.Random(99)
    im = Image.new("RGB", (200, 150))
    im.putdata([(x % 256, y % 256, rnd.randrange(256))
                for y in range(150) for x in range(200)])
    im.save(os.path.join(a.dir, "PICTURE.PNG"))
    with zipfile.ZipFile(os.path.join(a.dir, "ARCHIVE.ZIP"), "w",
                         zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", "hello world\n" * 3000)
        z.writestr("b.bin", bytes(rnd.randrange(256) for _ in range(20000)))
    plain = os.path.join(a.dir, "plain.pdf.tmp")
    with open(plain, "wb") as f:
        f.write(MINIMAL_PDF)
    subprocess.run(["qpdf", plain, os.path.join(a.dir, "DOC.PDF")], check=False,
                   stderr=subprocess.DEVNULL)
    os.remove(plain)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=160x120:rate=10", "-t", "2", "-pix_fmt",
                    "yuv420p", os.path.join(a.dir, "CLIP.MP4")], check=True,
                   stdin=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
