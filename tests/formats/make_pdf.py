# A PDF of a few pages written by hand with a correct xref: Flate content
# streams, one plain stream, an indirect /Length. With "update", an
# incremental update is appended (a second xref section with /Prev).
import random, sys, zlib

out, update = sys.argv[1], len(sys.argv) > 2 and sys.argv[2] == "update"
r = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 5)
words = ["cluster", "file", "deleted", "chain", "sector", "volume"]
pages = 4
objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Count %d /Kids [%s] >>" % (
            pages, b" ".join(b"%d 0 R" % (10 + 2 * i) for i in range(pages))),
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
for i in range(pages):
    lines = b"".join(b"BT /F1 9 Tf 20 %d Td (%s) Tj ET\n" % (
        800 - 10 * k, " ".join(r.choice(words) for _ in range(12)).encode())
        for k in range(70))
    data = zlib.compress(lines) if i != 1 else lines
    filt = b" /Filter /FlateDecode" if i != 1 else b""
    objs[10 + 2 * i] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                        b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (11 + 2 * i))
    if i == 2:
        objs[11 + 2 * i] = (b"<< /Length 40 0 R%s >>\nstream\n" % filt) + data + b"\nendstream"
        objs[40] = b"%d" % len(data)
    else:
        objs[11 + 2 * i] = (b"<< /Length %d%s >>\nstream\n" % (len(data), filt)) + data + b"\nendstream"
pdf = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
offsets = {}
for n in sorted(objs):
    offsets[n] = len(pdf)
    pdf += b"%d 0 obj\n" % n + objs[n] + b"\nendobj\n"
size = max(objs) + 1
def xref(entries, size, prev=None):
    global pdf
    at = len(pdf)
    pdf += b"xref\n"
    for start, rows in entries:
        pdf += b"%d %d\n" % (start, len(rows))
        for row in rows:
            pdf += row
    pdf += b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (
        size, b" /Prev %d" % prev if prev is not None else b"", at)
    return at
rows = [b"0000000000 65535 f \n"] + [
    (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 65535 f \n"
    for n in range(1, size)]
first = xref([(0, rows)], size)
if update:
    offsets[3] = len(pdf)
    pdf += b"3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>\nendobj\n"
    xref([(3, [b"%010d 00000 n \n" % offsets[3]])], size, first)
open(out, "wb").write(pdf)
