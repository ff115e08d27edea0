# carve-mixed: a 25 MiB disk (MBR, disk ID 0x4D495844) whose one volume
# (sector 2048, type 0xDA, no file system, 24 MiB) holds 26 files of 18
# kinds, packed one after another with 4-20 KiB of random bytes between
# them. Half of the files start at a 512-byte boundary, the others at byte
# offsets that are not a multiple of 512, so only a search at every byte
# finds them all. Every file comes from the tool that normally writes it:
#
#   jpg   ImageMagick; two of the four carry an Exif APP1 segment (one "II",
#         one "MM") whose IFD1 holds a whole thumbnail JPEG, so an FF D8 ...
#         FF D9 pair ends well before the file does
#   png   ImageMagick, two
#   gif   ImageMagick, two; one has a comment extension whose sub-block holds
#         00 3B (the trailer's bytes) in front of the image
#   tif   ImageMagick, one "II" (zip compressed) and one "MM" (uncompressed);
#         this ImageMagick ignores -endian for TIFF, -define tiff:endian does it
#   bmp   ImageMagick BMP3
#   webp  cwebp (lossy, from a PNG)
#   heic  heif-enc (libheif/x265); its ftyp major brand is "heic", with
#         "mif1", "heic" and "miaf" as compatible brands
#   pdf   ps2pdf, two; the second gets an incremental update (a new Info
#         object, an xref section, a trailer with /Prev, a second %%EOF);
#         ghostscript's random /ID is pinned to a hash of the file so a
#         rebuild gives the same bytes. Both pass `qpdf --check`
#   zip, docx, xlsx
#         python3 zipfile, deflated, no data descriptors; the OOXML packages
#         start with [Content_Types].xml
#   7z    7z a (fixed modification times)
#   db    sqlite3; the header's page count matches the file size
#   mp4   ffmpeg, libx264 (brand "isom", moov after mdat)
#   mov   ffmpeg, mpeg4 in -f mov (major brand "qt  ")
#   mp3   ffmpeg, libmp3lame, one with an ID3v2.4 tag and one with ID3v2.3
#   wav   ffmpeg, pcm_u8
#   avi   ffmpeg, mpeg4
#
# The filler holds none of the start signatures of data/signatures.txt (2A
# is any byte; a match counts from its start offset), not even across the
# edge of a neighbouring file, and has no FF byte in its first 16 bytes.
# Inside the files there are matches of their own: the Exif segments hold a
# TIFF header and a thumbnail JPEG, every zip package a local header per
# member, and the OOXML central directories name [Content_Types].xml again.
# They are part of the files and stay.
#
# Oracle: embedded.txt, "CATEGORY EXT OFFSET LENGTH SHA256" per file in
# volume order (OFFSET in bytes from the start of the volume), each checked
# against qemu's conversion of the VHDX back to raw.
EXTRA_SECTIONS+=(carve-mixed)

carve_mixed_media() { # carve_mixed_media DIR
    local m=$1
    local bx=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1)
    rm -rf "$m"
    mkdir -p "$m/src" "$m/files"
    # pictures
    /usr/bin/convert -seed 31 -size 96x72 plasma:fractal -strip -quality 85 "$m/files/01-plain.jpg"
    /usr/bin/convert -size 120x80 gradient:navy-gold -strip -quality 80 "$m/files/02-plain.jpg"
    /usr/bin/convert -seed 32 -size 160x120 plasma:fractal -strip -quality 82 "$m/src/exif-ii-main.jpg"
    /usr/bin/convert -seed 32 -size 40x30 plasma:fractal -strip -quality 70 "$m/src/exif-ii-thumb.jpg"
    /usr/bin/convert -seed 33 -size 128x96 plasma:fractal -strip -quality 78 "$m/src/exif-mm-main.jpg"
    /usr/bin/convert -seed 33 -size 32x24 plasma:fractal -strip -quality 70 "$m/src/exif-mm-thumb.jpg"
    /usr/bin/convert -seed 34 -size 80x60 plasma:fractal -strip "$m/files/05-plasma.png"
    /usr/bin/convert -size 72x40 gradient:teal-white -strip "$m/files/06-gradient.png"
    /usr/bin/convert -size 48x36 gradient:blue-yellow -strip "$m/files/07-plain.gif"
    /usr/bin/convert -seed 35 -size 40x32 plasma:fractal -strip -colors 32 "$m/src/comment-base.gif"
    /usr/bin/convert -seed 36 -size 48x32 plasma:fractal -strip -depth 8 -define tiff:endian=lsb \
        -compress zip "$m/files/09-le.tif"
    /usr/bin/convert -size 40x30 gradient:orange-purple -strip -depth 8 -define tiff:endian=msb \
        -compress none "$m/files/10-be.tif"
    /usr/bin/convert -seed 37 -size 40x30 plasma:fractal -strip BMP3:"$m/files/11-plasma.bmp"
    /usr/bin/convert -seed 38 -size 64x48 plasma:fractal -strip "$m/src/webp-source.png"
    cwebp -quiet -q 60 "$m/src/webp-source.png" -o "$m/files/12-plasma.webp"
    /usr/bin/convert -seed 39 -size 64x48 plasma:fractal -strip "$m/src/heic-source.png"
    heif-enc -q 50 "$m/src/heic-source.png" -o "$m/files/13-plasma.heic" >/dev/null
    # documents
    printf '%s\n' '%!PS' '/Helvetica findfont 14 scalefont setfont' \
        '72 720 moveto (Quarterly report, draft 3) show' \
        '72 700 moveto (Figures for the north and east regions.) show' showpage >"$m/src/report.ps"
    printf '%s\n' '%!PS' '/Times-Roman findfont 16 scalefont setfont' \
        '72 720 moveto (Meeting notes) show' '72 696 moveto (Budget review moved to Friday.) show' \
        showpage >"$m/src/notes.ps"
    SOURCE_DATE_EPOCH=1709294400 ps2pdf "$m/src/report.ps" "$m/src/report.pdf"
    SOURCE_DATE_EPOCH=1709294400 ps2pdf "$m/src/notes.ps" "$m/src/notes.pdf"
    # archives
    mkdir -p "$m/src/7z"
    gen text 601 5000 "Archive notes.
" >"$m/src/7z/notes.txt"
    gen random 602 1200 >"$m/src/7z/blob.bin"
    touch -d "$FIXED_TIME" "$m/src/7z/notes.txt" "$m/src/7z/blob.bin"
    (cd "$m/src/7z" && 7z a -bd -bso0 -bsp0 -mx=9 "$m/files/20-archive.7z" notes.txt blob.bin)
    # database
    python3 - >"$m/src/db.sql" <<'PY'
import random
r = random.Random(41)
print("CREATE TABLE invoice (id INTEGER PRIMARY KEY, customer TEXT, amount REAL, note TEXT);")
print("BEGIN;")
for i in range(1, 121):
    who = r.choice(["north", "south", "east", "west"]) + " office"
    print("INSERT INTO invoice VALUES (%d, '%s', %.2f, '%s');" % (i, who, r.uniform(10, 900), "ledger entry %d" % i))
print("COMMIT;")
print("CREATE INDEX invoice_customer ON invoice(customer);")
PY
    sqlite3 "$m/files/21-ledger.db" <"$m/src/db.sql"
    # sound and video
    ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 "${bx[@]}" -c:v libx264 -pix_fmt yuv420p \
        "$m/files/22-clip.mp4"
    ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 "${bx[@]}" -c:v mpeg4 -f mov \
        "$m/files/23-clip.mov"
    ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 "${bx[@]}" -c:a libmp3lame -b:a 32k \
        -metadata title="Tone A" "$m/files/24-tone-v24.mp3"
    ffmpeg -v error -y -f lavfi -i sine=frequency=660:duration=1 "${bx[@]}" -c:a libmp3lame -b:a 32k \
        -id3v2_version 3 -metadata title="Tone B" "$m/files/25-tone-v23.mp3"
    ffmpeg -v error -y -f lavfi -i sine=frequency=550:sample_rate=8000:duration=1 "${bx[@]}" -c:a pcm_u8 \
        "$m/files/26-tone.wav"
    ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 "${bx[@]}" -c:v mpeg4 "$m/files/27-clip.avi"

    # what python3 writes itself: the Exif JPEGs, the GIF comment, the PDF
    # update, the zip packages; then every file is checked
    python3 - "$m" <<'PY'
import hashlib, os, re, sqlite3, struct, sys, zipfile
m = sys.argv[1]
src, files = os.path.join(m, "src"), os.path.join(m, "files")
def rd(name):
    return open(os.path.join(src, name), "rb").read()
def wr(name, data):
    with open(os.path.join(files, name), "wb") as f:
        f.write(data)

def exif_jpeg(main, thumb, order):
    e = "<" if order == b"II" else ">"
    assert main[:2] == thumb[:2] == b"\xff\xd8" and thumb[-2:] == b"\xff\xd9"
    # IFD0 (Orientation) at 8, IFD1 right after it, then the thumbnail
    ifd0 = 8
    ifd1 = ifd0 + 2 + 12 + 4
    thumb_at = ifd1 + 2 + 3 * 12 + 4
    tiff = order + struct.pack(e + "HI", 42, ifd0)
    tiff += struct.pack(e + "H", 1) + struct.pack(e + "HHIHH", 0x0112, 3, 1, 1, 0) + struct.pack(e + "I", ifd1)
    tiff += struct.pack(e + "H", 3)
    tiff += struct.pack(e + "HHIHH", 0x0103, 3, 1, 6, 0)
    tiff += struct.pack(e + "HHII", 0x0201, 4, 1, thumb_at)
    tiff += struct.pack(e + "HHII", 0x0202, 4, 1, len(thumb))
    tiff += struct.pack(e + "I", 0)
    assert len(tiff) == thumb_at
    body = b"Exif\0\0" + tiff + thumb
    app1 = b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
    rest = main[2:]
    if rest[:2] == b"\xff\xe0":  # a camera file starts with Exif, not JFIF
        rest = rest[2 + struct.unpack(">H", rest[2:4])[0]:]
    return b"\xff\xd8" + app1 + rest

wr("03-exif-ii.jpg", exif_jpeg(rd("exif-ii-main.jpg"), rd("exif-ii-thumb.jpg"), b"II"))
wr("04-exif-mm.jpg", exif_jpeg(rd("exif-mm-main.jpg"), rd("exif-mm-thumb.jpg"), b"MM"))

# GIF: a comment extension between the colour table and the first image
gif = rd("comment-base.gif")
packed = gif[10]
at = 13 + (3 << ((packed & 7) + 1) if packed & 0x80 else 0)
text = b"scan 7\x00;page 2"
gif = gif[:at] + b"\x21\xfe" + bytes([len(text)]) + text + b"\x00" + gif[at:]
assert gif.find(b"\x00;") < len(gif) - 2 and gif.endswith(b"\x00;")
wr("08-comment.gif", gif)

def pin_id(pdf):
    # ghostscript draws its /ID from the clock; same length, same offsets
    h = hashlib.md5(re.sub(rb"/ID \[<[0-9A-F]{32}><[0-9A-F]{32}>\]", b"", pdf)).hexdigest().upper().encode()
    out, n = re.subn(rb"/ID \[<[0-9A-F]{32}><[0-9A-F]{32}>\]", b"/ID [<" + h + b"><" + h + b">]", pdf)
    assert n == 1
    return out

wr("14-report.pdf", pin_id(rd("report.pdf")))
pdf = pin_id(rd("notes.pdf"))
prev = int(re.findall(rb"startxref\s+(\d+)\s+%%EOF", pdf)[-1])
trailer = re.findall(rb"trailer\s*<<(.*?)>>\s*startxref", pdf, re.S)[-1]
size = int(re.search(rb"/Size (\d+)", trailer).group(1))
root = re.search(rb"/Root (\d+ \d+ R)", trailer).group(1)
ids = re.search(rb"/ID \[[^\]]*\]", trailer).group(0)
if not pdf.endswith(b"\n"):
    pdf += b"\n"
obj_at = len(pdf)
pdf += (b"%d 0 obj\n<< /Title (Meeting notes, revised) /Producer (ps2pdf)"
        b" /ModDate (D:20240302090000Z) >>\nendobj\n" % size)
xref_at = len(pdf)
pdf += b"xref\n%d 1\n%010d 00000 n \n" % (size, obj_at)
pdf += b"trailer\n<< /Size %d /Root %s /Info %d 0 R /Prev %d %s >>\n" % (size + 1, root, size, prev, ids)
pdf += b"startxref\n%d\n%%%%EOF\n" % xref_at
wr("15-notes-updated.pdf", pdf)

WHEN = (2024, 3, 1, 12, 0, 0)
def package(name, members):
    path = os.path.join(files, name)
    with zipfile.ZipFile(path, "w") as z:
        for member, data in members:
            info = zipfile.ZipInfo(member, WHEN)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    raw = open(path, "rb").read()
    pos = 0
    while (pos := raw.find(b"PK\x03\x04", pos)) >= 0:
        assert not struct.unpack_from("<H", raw, pos + 6)[0] & 8, "data descriptor in " + name
        pos += 4
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None and z.namelist() == [n for n, _ in members]

notes = (b"Ledger backup, March.\n" + b"north south east west totals\n" * 60)
package("16-bundle.zip", [("readme.txt", b"Brindle carve test archive.\n"),
                          ("notes/ledger.txt", notes),
                          ("notes/figures.csv", b"".join(b"%d,%d\n" % (i, i * i) for i in range(300)))])
ct = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' \
     b'<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' \
     b'<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' \
     b'<Default Extension="xml" ContentType="application/xml"/>%s</Types>'
rels = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' \
       b'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' \
       b'<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="%s"/>' \
       b'</Relationships>'
doc = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
       b'<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
       + b"".join(b"<w:p><w:r><w:t>Paragraph %d of the quarterly summary.</w:t></w:r></w:p>" % i for i in range(40))
       + b"<w:sectPr/></w:body></w:document>")
package("17-summary.docx", [
    ("[Content_Types].xml", ct % b'<Override PartName="/word/document.xml" ContentType="application/'
                                 b'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'),
    ("_rels/.rels", rels % b"word/document.xml"),
    ("word/document.xml", doc)])
ns = b'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
rns = b'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
sheet = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet ' + ns + b'><sheetData>'
         + b"".join(b'<row r="%d"><c r="A%d"><v>%d</v></c><c r="B%d"><v>%d</v></c></row>' % (i, i, i, i, i * 37 % 1000)
                    for i in range(1, 61))
         + b"</sheetData></worksheet>")
package("18-budget.xlsx", [
    ("[Content_Types].xml", ct % (b'<Override PartName="/xl/workbook.xml" ContentType="application/'
                                  b'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                                  b'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
                                  b'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>')),
    ("_rels/.rels", rels % b"xl/workbook.xml"),
    ("xl/workbook.xml", b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook ' + ns + b" " + rns
     + b'><sheets><sheet name="Budget" sheetId="1" r:id="rId1"/></sheets></workbook>'),
    ("xl/_rels/workbook.xml.rels",
     b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
     b'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
     b'<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"'
     b' Target="worksheets/sheet1.xml"/></Relationships>'),
    ("xl/worksheets/sheet1.xml", sheet)])

# the database header's page count must describe the file
db = open(os.path.join(files, "21-ledger.db"), "rb").read()
page = struct.unpack_from(">H", db, 16)[0]
page = 65536 if page == 1 else page
pages, change, valid = struct.unpack_from(">I", db, 28)[0], struct.unpack_from(">I", db, 24)[0], \
    struct.unpack_from(">I", db, 92)[0]
assert db.startswith(b"SQLite format 3\0") and pages * page == len(db) and change == valid, (page, pages, len(db))
with sqlite3.connect(os.path.join(files, "21-ledger.db")) as c:
    assert c.execute("SELECT count(*) FROM invoice").fetchone()[0] == 120

for name in sorted(os.listdir(files)):
    data = open(os.path.join(files, name), "rb").read()
    ext = name.rsplit(".", 1)[1]
    if ext == "jpg":
        assert data[:3] == b"\xff\xd8\xff" and data.endswith(b"\xff\xd9")
    if ext == "mov":
        assert data[4:12] == b"ftypqt  ", name
    if ext == "heic":
        assert data[4:12] == b"ftypheic", name
    if ext == "mp3":
        assert data[:4] in (b"ID3\x03", b"ID3\x04"), name
PY
    # the files are what their own tools read
    local f
    for f in "$m"/files/*.{jpg,png,gif,tif,bmp,webp,heic}; do
        identify "$f" >/dev/null 2>&1 || die "carve-mixed: identify cannot read ${f##*/}"
    done
    for f in "$m"/files/*.pdf; do
        qpdf --check "$f" >/dev/null || die "carve-mixed: qpdf --check fails on ${f##*/}"
    done
    for f in "$m"/files/*.{mp4,mov,mp3,wav,avi}; do
        ffprobe -v error "$f" >/dev/null || die "carve-mixed: ffprobe cannot read ${f##*/}"
    done
    7z t -bso0 -bsp0 "$m/files/20-archive.7z" || die "carve-mixed: 7z t fails"
    [ "$(sqlite3 "$m/files/21-ledger.db" 'PRAGMA integrity_check;')" = ok ] || die "carve-mixed: database damaged"
    [ "$(head -c 4 "$m/files/24-tone-v24.mp3" | od -An -tx1 | tr -d ' ')" = 49443304 ] ||
        die "carve-mixed: 24-tone-v24.mp3 has no ID3v2.4 tag"
    [ "$(head -c 4 "$m/files/25-tone-v23.mp3" | od -An -tx1 | tr -d ' ')" = 49443303 ] ||
        die "carve-mixed: 25-tone-v23.mp3 has no ID3v2.3 tag"
}

# carve_mixed_place RAW FILES ORACLE: writes the files and the filler into the
# volume at sector 2048 and the oracle lines
carve_mixed_place() {
    python3 - "$1" "$2" "$3" data/signatures.txt <<'PY'
import hashlib, os, random, re, sys
raw, files, oracle, sigfile = sys.argv[1:5]
rng = random.Random(20240301)
VOLUME_START, VOLUME_SIZE = 2048 * 512, 24 << 20
CATEGORY = {"jpg": "Images", "png": "Images", "gif": "Images", "tif": "Images", "webp": "Images",
            "heic": "Images", "bmp": "Images", "pdf": "Documents", "docx": "Documents", "xlsx": "Documents",
            "zip": "Archives", "7z": "Archives", "db": "Databases", "mp3": "Audio", "wav": "Audio",
            "avi": "Video", "mov": "Video", "mp4": "Video"}
EXPECT = {"xlsx": "docx"}  # the record that names an OOXML workbook's start

# start signatures: (ext, regex, start offset); 2A is any byte
sigs = []
for line in open(sigfile):
    line = line.strip()
    if not line or line.startswith("#"):
        continue
    f = line.split("|")
    pat = b"".join(b"." if h == "2A" else re.escape(bytes([int(h, 16)])) for h in f[1].split(","))
    sigs.append((f[0], re.compile(pat, re.S), int(f[3])))
if not sigs:
    sys.exit("no signatures in " + sigfile)

def stray(buf, owned):
    """Signature matches in buf not wholly inside one of the owned [start, end) spans
    (counting from the file start the record's offset implies)."""
    bad = []
    for ext, rx, off in sigs:
        for mt in rx.finditer(buf):
            s, e = mt.start() - off, mt.end()
            if not any(a <= s and e <= b for a, b in owned):
                bad.append((ext, mt.start()))
    return bad

names = sorted(os.listdir(files))
entries = [(n, n.rsplit(".", 1)[1], open(os.path.join(files, n), "rb").read()) for n in names]
for n, ext, data in entries:  # each file starts with a signature of its own kind
    want = EXPECT.get(ext, ext)
    assert any(e == want and rx.match(data, off) for e, rx, off in sigs), n
rng.shuffle(entries)
aligned = set(rng.sample(range(len(entries)), len(entries) // 2))

def filler(n, before, after):
    # the neighbours' edges take part in the check, so no signature forms across them
    for _ in range(1000):
        fill = rng.randbytes(n)
        if 0xFF in fill[:16]:
            continue
        win = before + fill + after
        if not stray(win, [(-EDGE, len(before)), (len(before) + n, len(win) + EDGE)]):
            return fill
    sys.exit("no clean filler found")

EDGE = 64
volume = bytearray(VOLUME_SIZE)
at, prev = 64 << 10, b""
placed = []
for i, (n, ext, data) in enumerate(entries):
    gap = rng.randint(4 << 10, 20 << 10)
    pos = at + gap
    if i in aligned:
        pos = (pos + 511) // 512 * 512
        if pos - at > 20 << 10:
            pos -= 512
    elif pos % 512 == 0:
        pos += 1
    assert 4 << 10 <= pos - at <= 20 << 10
    volume[at:pos] = filler(pos - at, prev[-EDGE:], data[:EDGE])
    volume[pos:pos + len(data)] = data
    placed.append((pos, ext, data))
    at, prev = pos + len(data), data
end = at + rng.randint(4 << 10, 20 << 10)
volume[at:end] = filler(end - at, prev[-EDGE:], b"")
assert end <= VOLUME_SIZE
# the whole volume once more: no match outside the files
bad = stray(bytes(volume), [(p, p + len(d)) for p, _, d in placed])
assert not bad, bad
assert all(a + len(d) <= b for (a, _, d), (b, _, _) in zip(placed, placed[1:]))
with open(raw, "r+b") as f:
    f.seek(VOLUME_START)
    f.write(volume)
with open(oracle, "w") as out:
    for pos, ext, data in placed:
        out.write(f"{CATEGORY[ext]} {ext} {pos} {len(data)} {hashlib.sha256(data).hexdigest()}\n")
odd = sum(p % 512 != 0 for p, _, _ in placed)
print(f"carve-mixed: {len(placed)} files, {sum(len(d) for _, _, d in placed)} bytes, {odd} off the 512-byte grid, "
      f"{end >> 10} KiB used", file=sys.stderr)
PY
}

build_carve_mixed() {
    log "carve-mixed: media of many kinds between random filler"
    need /usr/bin/convert imagemagick
    need identify imagemagick
    need ffmpeg ffmpeg
    need ffprobe ffmpeg
    need 7z p7zip-full
    need sqlite3 sqlite3
    need cwebp webp
    need heif-enc libheif-examples
    need qpdf qpdf
    need ps2pdf ghostscript
    local raw dir out media="$WORK/carve-mixed-media"
    carve_mixed_media "$media"
    raw=$(new_raw carve-mixed 25M)
    partition_mbr "$raw" "label-id: 0x4d495844" "start=2048, type=da"
    dir=$(new_oracle carve-mixed)
    carve_mixed_place "$raw" "$media/files" "$dir/embedded.txt"
    local raw_sha
    raw_sha=$(sha "$raw")
    to_vhdx "$raw" carve-mixed dynamic 1M
    out=$(write_image_oracle carve-mixed)
    [ "$(cat "$dir/raw.sha256")" = "$raw_sha" ] || die "carve-mixed: qemu's raw differs from the input raw"
    python3 - "$out" "$dir/embedded.txt" <<'PY'
import hashlib, sys
with open(sys.argv[1], "rb") as f:
    for line in open(sys.argv[2]):
        cat, ext, off, size, sha = line.split()
        f.seek(2048 * 512 + int(off))
        if hashlib.sha256(f.read(int(size))).hexdigest() != sha:
            sys.exit(f"carve-mixed: the {ext} at {off} is not in qemu's raw as recorded")
PY
    log "carve-mixed: $(wc -l <"$dir/embedded.txt") files, $(stat -c %s "$FIX/carve-mixed.vhdx.xz") bytes of xz"
    rm -rf "$out" "$raw" "$media"
}
