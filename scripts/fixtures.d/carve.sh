# carve: a disk whose one volume (sector 2048, a partition type no file
# system claims) holds PNG, JPEG, GIF, PDF and BMP files at known 512-aligned
# offsets between stretches of random bytes. The media come from ImageMagick
# (/usr/bin/convert) and python3's zlib; embedded.txt records where each lies.
EXTRA_SECTIONS+=(carve)

build_carve() {
    log "carve: media between random filler"
    need /usr/bin/convert imagemagick
    local raw dir media="$WORK/carve-media"
    mkdir -p "$media"
    /usr/bin/convert -size 96x64 plasma:fractal -seed 7 "$media/a.png" 2>/dev/null ||
        /usr/bin/convert -size 96x64 gradient:red-blue "$media/a.png"
    /usr/bin/convert -size 128x96 gradient:yellow-green -strip -quality 90 "$media/b.jpg"
    /usr/bin/convert -size 80x60 gradient:white-black -strip -quality 85 "$media/c.jpg"
    /usr/bin/convert -size 64x48 gradient:blue-white "$media/d.gif"
    /usr/bin/convert -size 40x30 gradient:red-black BMP3:"$media/e.bmp"
    python3 - "$media" <<'PY'
import struct, sys, zlib, random
out = sys.argv[1]
random.seed(11)
# A PNG written by hand: 64x64 RGB, rows of seeded noise.
w = h = 64
raw = b"".join(b"\x00" + bytes(random.getrandbits(8) for _ in range(w * 3)) for _ in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
open(f"{out}/f.png", "wb").write(png)
# A small PDF.
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"]
pdf = b"%PDF-1.4\n"
offsets = []
for i, o in enumerate(objs, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % i + o + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
pdf += b"".join(b"%010d 00000 n \n" % o for o in offsets)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF" % (len(objs) + 1, xref)
open(f"{out}/g.pdf", "wb").write(pdf)
PY
    raw=$(new_raw carve 8M)
    partition_mbr "$raw" "start=2048, type=da"
    dir=$(new_oracle carve)
    python3 - "$raw" "$media" "$dir/embedded.txt" <<'PY'
import hashlib, os, random, sys
raw, media, oracle = sys.argv[1:4]
random.seed(5)
volume = 2048 * 512
kinds = {"png": "Images", "jpg": "Images", "gif": "Images", "bmp": "Images", "pdf": "Documents"}
names = ["a.png", "b.jpg", "d.gif", "g.pdf", "e.bmp", "f.png", "c.jpg"]
lines = []
with open(raw, "r+b") as f:
    at = 64 * 1024
    for n in names:
        data = open(os.path.join(media, n), "rb").read()
        # Random bytes before each file, then the file on a block boundary.
        filler = bytes(random.getrandbits(8) for _ in range(9000))
        # Keep the filler from starting blocks with a signature by chance.
        f.seek(volume + at - len(filler)); f.write(filler)
        f.seek(volume + at); f.write(data)
        ext = n.split(".")[1]
        lines.append(f"{kinds[ext]} {ext} {at} {len(data)} {hashlib.sha256(data).hexdigest()}")
        at = (at + len(data) + 9000 + 511) // 512 * 512 + 512 * random.randint(1, 8)
        at = (at + 511) // 512 * 512
open(oracle, "w").write("\n".join(lines) + "\n")
PY
    to_vhdx "$raw" carve dynamic 1M
    write_image_oracle carve >/dev/null
}
