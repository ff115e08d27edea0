#!/usr/bin/env bash
# Side-by-side timing of raw recovery by signatures, `brindle-cli carve
# --volume 0` with the default settings on the VHDX, against foremost with an
# equivalent configuration on the volume's raw bytes, warm cache, each run
# writing into a fresh output folder. The disk is a dynamic VHDX whose MBR
# holds one 1 GiB partition of type 0xDA at sector 2048, filled with random
# data into which JPEG (made with ImageMagick), PNG and BMP files (made by
# python3) are written at 512-byte aligned offsets, one in each of a few
# hundred equal slots; their offsets and sha256 are recorded with the disk.
# foremost's configuration, like the default settings:
#   jpg  FF D8 FF ... FF D9                     at most 20000000 bytes
#   png  89 50 4E 47 0D 0A 1A 0A ... IEND AE 42 60 82   at most 50000000 bytes
#   bmp  "BM" ?? ?? ?? ?? 00 00 00 00 with no end: foremost cannot read the
#        size field from a configuration line, so it writes the most bytes
#        the line allows (BMP_MAX below) for each one
# After timing, each tool runs once more and every file it wrote is matched by
# sha256 against the recorded files.
# Target: brindle's throughput at least foremost's, and at least as many
# intact files. Prints both means, both throughputs (volume MB / mean, MB =
# 10^6 bytes), brindle/foremost, and the intact files per tool and type.
#
# Building the disk needs no root. Environment:
#   CLI=path          brindle-cli to time (default build/bin/brindle-cli)
#   RUNS=n            hyperfine runs per command (default 3)
#   BENCH_CACHE=dir   keep the built VHDX (and its list of files) in dir and reuse it
# Before timing, waits (up to 10 minutes) until no hyperfine, fls,
# tsk_recover or ninja process has been seen for 30 s.
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_init carve-vs-foremost
need hyperfine hyperfine
need qemu-img qemu-utils
need foremost foremost
need sfdisk fdisk
need python3 python3
need pgrep procps
need /usr/bin/convert imagemagick  # /usr/local/bin/convert may be something else
CONVERT=/usr/bin/convert

VOLUME_MIB=1024  # the partition
PART_START=2048  # sectors (1 MiB)
JPEGS=150
PNGS=150
BMPS=60
BMP_MAX=2000000  # foremost's most bytes per BMP; the largest BMP made is smaller
VERSION=1        # bump when the disk changes, so cached copies are rebuilt

# A handful of JPEG pictures from ImageMagick; python3 makes each embedded
# JPEG distinct by putting a comment segment after its start marker.
make_jpegs() { # make_jpegs DIR
    local i w h
    for i in $(seq 0 11); do
        w=$((160 + i * 48)) h=$((120 + i * 40))
        "$CONVERT" -seed $((i + 1)) -size "${w}x${h}" plasma:fractal +noise Gaussian -strip \
            -quality $((70 + i * 2)) "$1/base-$i.jpg"
    done
}

# One python3 process writes the raw disk: random data over the whole
# partition, the files at their offsets, and the list of files (offset within
# the volume, type, size, sha256) to LIST.
write_raw() { # write_raw RAW JPEGDIR LIST
    python3 - "$1" "$2" "$3" "$VOLUME_MIB" "$PART_START" "$JPEGS" "$PNGS" "$BMPS" "$BMP_MAX" <<'PY'
import glob, hashlib, os, random, struct, sys, zlib
raw, jpeg_dir, listing = sys.argv[1:4]
volume_mib, part_start, jpegs, pngs, bmps, bmp_max = map(int, sys.argv[4:10])
rng = random.Random(20241213)
volume = volume_mib << 20
base = part_start * 512

def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    # Mostly random pixels with some runs, so sizes vary with the picture.
    rows = bytearray()
    for _ in range(height):
        rows += b"\0" + (rng.randbytes(width * 3) if rng.random() < 0.7 else bytes([rng.randrange(256)]) * (width * 3))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(rows), 6))
            + chunk(b"IEND", b""))

def bmp(width, height):
    stride = (width * 3 + 3) & ~3
    pixels = rng.randbytes(stride * height)
    size = 54 + len(pixels)
    header = b"BM" + struct.pack("<IHHI", size, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels

bases = [open(p, "rb").read() for p in sorted(glob.glob(os.path.join(jpeg_dir, "base-*.jpg")))]
files = []
for i in range(jpegs):
    b = bases[i % len(bases)]
    assert b[:2] == b"\xff\xd8" and b.find(b"\xff\xd9") == len(b) - 2
    note = b"embedded picture %d %s" % (i, rng.randbytes(8).hex().encode())
    files.append(("jpg", b[:2] + b"\xff\xfe" + struct.pack(">H", len(note) + 2) + note + b[2:]))
for i in range(pngs):
    w = rng.randint(64, 400)
    files.append(("png", png(w, rng.randint(48, 300))))
for i in range(bmps):
    while True:
        data = bmp(rng.randint(40, 500), rng.randint(40, 500))
        if len(data) < bmp_max:
            break
    files.append(("bmp", data))
for kind, data in files:  # each file's end marker only at its end
    if kind == "jpg":
        assert data.find(b"\xff\xd9") == len(data) - 2
    if kind == "png":
        assert data.find(b"IEND\xaeB`\x82") == len(data) - 8
rng.shuffle(files)

# One file in each equal slot, at a random 512-aligned offset, with at least
# 4 KiB of random data after it before the next slot.
slot = volume // len(files) // 512 * 512
placed = {}
for n, (kind, data) in enumerate(files):
    room = slot - len(data) - 4096
    assert room > 0, "a file is larger than its slot"
    placed[n * slot + rng.randrange(room // 512) * 512] = (kind, data)

with open(raw, "r+b") as f:
    f.seek(base)
    chunk = 1 << 20
    for at in range(0, volume, chunk):
        f.write(os.urandom(chunk))
    for offset, (kind, data) in placed.items():
        f.seek(base + offset)
        f.write(data)
with open(listing, "w") as out:
    for offset in sorted(placed):
        kind, data = placed[offset]
        out.write(f"{offset}\t{kind}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\n")
total = sum(len(d) for _, d in placed.values())
print(f"placed {len(placed)} files ({jpegs} jpg, {pngs} png, {bmps} bmp), {total / 1048576:.1f} MiB", file=sys.stderr)
PY
}

build_disk() { # build_disk OUT.vhdx  (writes the list of files to OUT.vhdx.files)
    local out=$1 raw="$work/build.raw" t0
    t0=$(date +%s.%N)
    mkdir -p "$work/jpegs"
    make_jpegs "$work/jpegs"
    truncate -s $(((VOLUME_MIB << 20) + PART_START * 512)) "$raw"
    printf 'label: dos\nstart=%d, type=da\n' "$PART_START" | sfdisk -q "$raw" >/dev/null
    write_raw "$raw" "$work/jpegs" "$work/build.files"
    qemu-img convert -f raw -O vhdx -o subformat=dynamic "$raw" "$out.tmp"
    mv "$work/build.files" "$out.files"
    mv "$out.tmp" "$out"
    rm -rf "$raw" "$work/jpegs"
    python3 -c 'import sys; print(f"disk built in {float(sys.argv[2]) - float(sys.argv[1]):.1f} s")' \
        "$t0" "$(date +%s.%N)" >&2
}

echo "brindle: $cli" >&2
# a cached disk counts only with its list of embedded files
[ -n "$cache" ] && [ ! -f "$cache/carve-v$VERSION.vhdx.files" ] && rm -f "$cache/carve-v$VERSION.vhdx"
bench_disk "carve-v$VERSION" build_disk
vhdx=$disk
files="$vhdx.files"

# foremost reads the partition's raw bytes, cut out of the raw disk.
raw="$work/disk.raw"
volume="$work/volume.raw"
qemu-img convert -f vhdx -O raw "$vhdx" "$raw"
dd if="$raw" of="$volume" bs=1M skip=$((PART_START * 512 >> 20)) count="$VOLUME_MIB" status=none
rm -f "$raw"
# Every recorded file is where the list says.
python3 - "$volume" "$files" <<'PY'
import hashlib, sys
with open(sys.argv[1], "rb") as v:
    for line in open(sys.argv[2]):
        offset, kind, size, sha = line.split()
        v.seek(int(offset))
        if hashlib.sha256(v.read(int(size))).hexdigest() != sha:
            sys.exit(f"carve-vs-foremost: the {kind} at {offset} is not in the volume as recorded")
PY

conf="$work/foremost.conf"
cat >"$conf" <<EOF
jpg	y	20000000	\xff\xd8\xff	\xff\xd9
png	y	50000000	\x89\x50\x4e\x47\x0d\x0a\x1a\x0a	\x49\x45\x4e\x44\xae\x42\x60\x82
bmp	y	$BMP_MAX	BM????\x00\x00\x00\x00
EOF

out_fm="$work/out-foremost"
out_br="$work/out-brindle"
fresh="rm -rf '$out_fm' '$out_br'; mkdir '$out_br'; sync"  # foremost makes its own folder

wait_quiet
cat "$vhdx" "$volume" >/dev/null # warm the cache
hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" \
    --prepare "$fresh" \
    -n foremost "foremost -i '$volume' -o '$out_fm' -c '$conf' > /dev/null" \
    -n brindle "'$cli' --quiet carve '$vhdx' --volume 0 --out '$out_br' > /dev/null"

# once more each, for the checks
bash -c "$fresh"
foremost -i "$volume" -o "$out_fm" -c "$conf" >/dev/null
"$cli" --quiet carve "$vhdx" --volume 0 --out "$out_br" >"$work/brindle.out"
cat "$work/brindle.out"

python3 - "$work/times.json" "$files" "$out_fm" "$out_br" "$VOLUME_MIB" <<'PY'
import collections, hashlib, json, os, sys
times, listing, out_fm, out_br, volume_mib = sys.argv[1:6]
r = {x["command"]: x["mean"] for x in json.load(open(times))["results"]}
want = {}
for line in open(listing):
    offset, kind, size, sha = line.split()
    want[sha] = kind
per_kind = collections.Counter(want.values())

def intact(folder):
    """Files written under folder, and the recorded files among them (each counted once)."""
    written, found = 0, set()
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            written += 1
            h = hashlib.sha256()
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            if h.hexdigest() in want:
                found.add(h.hexdigest())
    kinds = collections.Counter(want[s] for s in found)
    return written, len(found), kinds

mb = (int(volume_mib) << 20) / 1e6
results = {}
for tool, folder in (("foremost", out_fm), ("brindle", out_br)):
    written, found, kinds = intact(folder)
    results[tool] = found
    detail = ", ".join(f"{k} {kinds[k]}/{per_kind[k]}" for k in sorted(per_kind))
    print(f"{tool}: {written} files written, {found} of {len(want)} embedded files intact ({detail})")
speed = {t: mb / r[t] for t in r}
throughput_ok = speed["brindle"] >= speed["foremost"]
intact_ok = results["brindle"] >= results["foremost"]
print(f"foremost {r['foremost']:.3f} s ({speed['foremost']:.0f} MB/s), brindle {r['brindle']:.3f} s "
      f"({speed['brindle']:.0f} MB/s), brindle/foremost = {r['brindle'] / r['foremost']:.2f}; "
      f"intact foremost {results['foremost']}, brindle {results['brindle']} "
      f"(target: throughput >= foremost's and intact >= foremost's: "
      f"{'met' if throughput_ok and intact_ok else 'NOT met'})")
PY
