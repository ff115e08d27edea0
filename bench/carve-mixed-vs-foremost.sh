#!/usr/bin/env bash
# Raw recovery of many file kinds, `brindle-cli carve --volume 0 --any-offset`
# on the VHDX against foremost with its default configuration (no -c:
# /etc/foremost.conf, whose lines are all commented out, so foremost uses its
# built-in types) on the volume's raw bytes. Two parts:
#
# 1. Counts on tests/fixtures/carve-mixed.vhdx.xz: 26 files of 18 kinds (jpg
#    with and without an Exif thumbnail, png, gif, tif, bmp, webp, heic, pdf,
#    zip, docx, xlsx, 7z, db, mp4, mov, mp3, wav, avi) in signature-free
#    filler, half of them off the 512-byte grid. Every file each tool writes
#    is matched by sha256 against the fixture's embedded.txt; printed: the
#    intact files per tool and kind.
# 2. Speed, warm cache, each run writing into a fresh folder (in RAM where
#    there is a /dev/shm; see below): a dynamic VHDX
#    whose MBR holds one 1 GiB partition of type 0xDA at sector 2048, filled
#    with random data into which the fixture's 26 files (cut out of its volume
#    by the manifest) are written COPIES times each, shuffled, one in each of
#    as many equal slots, at a random byte offset in its slot. Timed:
#    `cat DISK.vhdx > /dev/null`, foremost (default configuration) on the raw
#    volume, and brindle. Targets: brindle's throughput at least foremost's,
#    and brindle's time at most twice cat's. Then each tool runs once more
#    and its intact files are counted as in part 1 (a copy counts once: for
#    every sha256, at most as many files as were placed).
#
# Throughput is volume MB / mean (MB = 10^6 bytes), for cat as well.
#
# Building the disk needs no root. Environment:
#   CLI=path          brindle-cli to time (default build/bin/brindle-cli)
#   RUNS=n            hyperfine runs per command (default 3)
#   BENCH_CACHE=dir   keep the built VHDX (and its list of files) in dir and reuse it
# Before timing, waits (up to 10 minutes) until no hyperfine, fls,
# tsk_recover or ninja process has been seen for 30 s.
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_init carve-mixed-vs-foremost
need hyperfine hyperfine
need qemu-img qemu-utils
need foremost foremost
need sfdisk fdisk
need xz xz-utils
need python3 python3
need pgrep procps

FIXTURE=tests/fixtures/carve-mixed.vhdx.xz
MANIFEST=tests/fixtures/carve-mixed.oracle/embedded.txt
VOLUME_MIB=1024  # the partition of the timed disk
PART_START=2048  # sectors (1 MiB), on both disks
COPIES=40        # of each fixture file on the timed disk
VERSION=1        # bump when the disk changes, so cached copies are rebuilt
[ -f "$FIXTURE" ] && [ -f "$MANIFEST" ] || bench_die "no $FIXTURE; run scripts/make-fixtures.sh carve-mixed"

# volume_of VHDX OUT MIB: the partition's raw bytes, through qemu-img
volume_of() {
    qemu-img convert -f vhdx -O raw "$1" "$work/disk.raw"
    dd if="$work/disk.raw" of="$2" bs=1M skip=$((PART_START * 512 >> 20)) count="$3" status=none
    rm -f "$work/disk.raw"
}

# foremost looks for ./foremost.conf before /etc/foremost.conf: it runs in an
# empty folder
mkdir -p "$work/foremost-cwd"
run_foremost() { # run_foremost VOLUME OUT
    (cd "$work/foremost-cwd" && foremost -i "$1" -o "$2" >/dev/null)
}

# intact LIST OUT_FOREMOST OUT_BRINDLE: the files each tool wrote that equal
# a listed one (LIST lines "<kind> <size> <sha256>", one per placed copy)
intact() {
    python3 - "$@" <<'PY'
import collections, hashlib, os, sys
listing, folders = sys.argv[1], {"foremost": sys.argv[2], "brindle": sys.argv[3]}
placed, kind_of = collections.Counter(), {}
for line in open(listing):
    kind, size, sha = line.split()
    placed[sha] += 1
    kind_of[sha] = kind
per_kind = collections.Counter()
for sha, n in placed.items():
    per_kind[kind_of[sha]] += n
REPORTS = {"audit.txt", "brindle-report.json", "brindle-diagnostics.json"}
for tool, folder in folders.items():
    written, seen = 0, collections.Counter()
    for top, _, names in os.walk(folder):
        for name in names:
            if top == folder and name in REPORTS:
                continue
            written += 1
            h = hashlib.sha256()
            with open(os.path.join(top, name), "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            if h.hexdigest() in placed:
                seen[h.hexdigest()] += 1
    kinds = collections.Counter()
    for sha, n in seen.items():
        kinds[kind_of[sha]] += min(n, placed[sha])
    found = sum(kinds.values())
    detail = ", ".join(f"{k} {kinds[k]}/{per_kind[k]}" for k in sorted(per_kind))
    print(f"{tool}: {written} files written, {found} of {sum(placed.values())} intact ({detail})")
PY
}

# ------------------------------------------------ 1. counts on the fixture ---
fix_vhdx="$work/carve-mixed.vhdx"
fix_volume="$work/carve-mixed.volume.raw"
xz -dc "$FIXTURE" >"$fix_vhdx"
volume_of "$fix_vhdx" "$fix_volume" 24
mkdir -p "$work/media"
# the fixture's files, each checked against the manifest; LIST for intact()
python3 - "$fix_volume" "$MANIFEST" "$work/media" "$work/fixture.list" <<'PY'
import hashlib, sys
volume, manifest, media, listing = sys.argv[1:5]
with open(volume, "rb") as v, open(listing, "w") as out:
    for n, line in enumerate(open(manifest)):
        category, ext, offset, size, sha = line.split()
        v.seek(int(offset))
        data = v.read(int(size))
        if hashlib.sha256(data).hexdigest() != sha:
            sys.exit(f"carve-mixed-vs-foremost: the {ext} at {offset} is not in the fixture as recorded")
        open(f"{media}/{n:02d}.{ext}", "wb").write(data)
        out.write(f"{ext} {size} {sha}\n")
PY
echo "== the fixture ($(wc -l <"$MANIFEST") files)"
run_foremost "$fix_volume" "$work/fix-foremost"
mkdir "$work/fix-brindle"
"$cli" --quiet carve "$fix_vhdx" --volume 0 --any-offset --out "$work/fix-brindle"
intact "$work/fixture.list" "$work/fix-foremost" "$work/fix-brindle"
rm -rf "$fix_volume" "$fix_vhdx" "$work/fix-foremost" "$work/fix-brindle"

# --------------------------------------------------- 2. the timed 1 GiB disk ---
# One python3 process writes the raw disk: random data over the whole
# partition, the copies at their offsets, and the list of copies (offset
# within the volume, kind, size, sha256) to LIST.
write_raw() { # write_raw RAW MEDIA LIST
    python3 - "$1" "$2" "$3" "$VOLUME_MIB" "$PART_START" "$COPIES" <<'PY'
import glob, hashlib, os, random, sys
raw, media, listing = sys.argv[1:4]
volume_mib, part_start, copies = map(int, sys.argv[4:7])
rng = random.Random(20241214)
volume = volume_mib << 20
base = part_start * 512
files = [(p.rsplit(".", 1)[1], open(p, "rb").read()) for p in sorted(glob.glob(os.path.join(media, "*.*")))]
files = files * copies
rng.shuffle(files)
slot = volume // len(files)
placed = {}
for n, (kind, data) in enumerate(files):
    room = slot - len(data) - 4096
    assert room > 0, "a file is larger than its slot"
    placed[n * slot + rng.randrange(room)] = (kind, data)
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
aligned = sum(o % 512 == 0 for o in placed)
print(f"placed {len(placed)} files ({aligned} of them 512-aligned), {total / 1048576:.1f} MiB", file=sys.stderr)
PY
}

build_disk() { # build_disk OUT.vhdx  (writes the list of files to OUT.vhdx.files)
    local out=$1 raw="$work/build.raw" t0
    t0=$(date +%s.%N)
    truncate -s $(((VOLUME_MIB << 20) + PART_START * 512)) "$raw"
    printf 'label: dos\nstart=%d, type=da\n' "$PART_START" | sfdisk -q "$raw" >/dev/null
    write_raw "$raw" "$work/media" "$work/build.files"
    qemu-img convert -f raw -O vhdx -o subformat=dynamic "$raw" "$out.tmp"
    mv "$work/build.files" "$out.files"
    mv "$out.tmp" "$out"
    rm -f "$raw"
    python3 -c 'import sys; print(f"disk built in {float(sys.argv[2]) - float(sys.argv[1]):.1f} s")' \
        "$t0" "$(date +%s.%N)" >&2
}

echo "== 1 GiB volume"
echo "brindle: $cli" >&2
# the disk is made of the fixture's files: a rebuilt fixture makes a new disk
name="carve-mixed-v$VERSION-$(sha256sum "$MANIFEST" | head -c 12)"
# a cached disk counts only with its list of embedded files
[ -n "$cache" ] && [ ! -f "$cache/$name.vhdx.files" ] && rm -f "$cache/$name.vhdx"
bench_disk "$name" build_disk
vhdx=$disk
files="$vhdx.files"

volume="$work/volume.raw"
volume_of "$vhdx" "$volume" "$VOLUME_MIB"
# every copy is where the list says
python3 - "$volume" "$files" "$work/timed.list" <<'PY'
import hashlib, sys
with open(sys.argv[1], "rb") as v, open(sys.argv[3], "w") as out:
    for line in open(sys.argv[2]):
        offset, kind, size, sha = line.split()
        v.seek(int(offset))
        if hashlib.sha256(v.read(int(size))).hexdigest() != sha:
            sys.exit(f"carve-mixed-vs-foremost: the {kind} at {offset} is not in the volume as recorded")
        out.write(f"{kind} {size} {sha}\n")
PY

# Where the timed runs write. Each run writes into a fresh folder, and what
# the last run wrote is deleted before it. On a disk's file system that
# deletion can decide the time: ext4 without a journal passes over inodes
# freed in the last minutes one by one when it makes a file (0.4 ms a file
# was seen here after a few runs), which would time the host's allocator
# rather than the tool. So the outputs go to a RAM folder (/dev/shm) where
# there is one, for both tools; BENCH_OUT=dir puts them elsewhere. The
# reading side is the same either way: the container from the page cache.
outs=${BENCH_OUT:-}
if [ -z "$outs" ]; then
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
        outs=$(mktemp -d /dev/shm/brindle-carve-out.XXXXXX)
        trap 'rm -rf "$outs"; bench_cleanup' EXIT
    else
        outs=$work
    fi
fi
echo "timed runs write under $outs" >&2
out_fm="$outs/out-foremost"
out_br="$outs/out-brindle"
fresh="rm -rf '$out_fm' '$out_br'; mkdir '$out_br'; sync"  # foremost makes its own folder

wait_quiet
cat "$vhdx" "$volume" >/dev/null # warm the cache
hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" \
    --prepare "$fresh" \
    -n cat "cat '$vhdx' > /dev/null" \
    -n foremost "cd '$work/foremost-cwd' && foremost -i '$volume' -o '$out_fm' > /dev/null" \
    -n brindle "'$cli' --quiet carve '$vhdx' --volume 0 --any-offset --out '$out_br' > /dev/null"

# once more each, for the counts
bash -c "$fresh"
run_foremost "$volume" "$out_fm"
"$cli" --quiet carve "$vhdx" --volume 0 --any-offset --out "$out_br"
intact "$work/timed.list" "$out_fm" "$out_br"

python3 - "$work/times.json" "$VOLUME_MIB" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
mb = (int(sys.argv[2]) << 20) / 1e6
for tool in ("cat", "foremost", "brindle"):
    print(f"{tool}: {r[tool]:.3f} s ({mb / r[tool]:.0f} MB/s)")
vs_foremost = r["brindle"] <= r["foremost"]
vs_cat = r["brindle"] <= 2 * r["cat"]
print(f"brindle/foremost = {r['brindle'] / r['foremost']:.2f} "
      f"(target <= 1: {'met' if vs_foremost else 'NOT met'}); "
      f"brindle/cat = {r['brindle'] / r['cat']:.2f} (target <= 2: {'met' if vs_cat else 'NOT met'})")
PY
