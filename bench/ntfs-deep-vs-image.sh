#!/usr/bin/env bash
# Side-by-side timing of the deep listing of a full NTFS volume,
# `brindle-cli ls --volume 0 --mode deep --recursive`, against exporting the
# same disk with `brindle-cli image`, warm cache. The disk is a 2 GiB dynamic
# VHDX (MBR, one NTFS volume at sector 2048, made with mkntfs and filled
# through ntfs-3g) that is full, so every container block is present:
#   small-00 .. small-29      100 files each, 100 bytes to 8 KiB of random data
#   folder-00 .. folder-99    10 files each, about 1.9 MiB of random data
#   fill                      more 1.9 MiB files until the volume is full
# Target: the deep listing takes at most 1.5 times as long as the export.
# After timing, the deep listing's file count is set beside the regular files
# The Sleuth Kit's `fls -r -p` lists on the raw bytes (named streams, which
# fls lists as NAME:STREAM, are left out of its count).
# Prints: deep mean, image mean, deep/image and the target; both file counts.
#
# Building the disk needs root (loop device, ntfs-3g mount). Environment:
#   CLI=path          brindle-cli to time (default build/bin/brindle-cli)
#   RUNS=n            hyperfine runs per command (default 3)
#   BENCH_CACHE=dir   keep the built VHDX in dir and reuse it
# Before timing, waits (up to 10 minutes) until no hyperfine, fls,
# tsk_recover or ninja process has been seen for 30 s.
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_init ntfs-deep-vs-image
need hyperfine hyperfine
need qemu-img qemu-utils
need fls sleuthkit
need mkntfs ntfs-3g
need ntfs-3g ntfs-3g
need sfdisk fdisk
need python3 python3
need pgrep procps

DISK_SIZE=2G     # sparse raw disk; filled to the end below
PART_START=2048  # sectors
VERSION=1        # bump when the disk changes, so cached copies are rebuilt

# One python3 process writes everything through the mount, small files first,
# then big ones until the volume has no room left (the file being written when
# it runs out keeps what fitted). Prints the counts to stderr.
populate() { # populate MOUNTPOINT
    python3 - "$1" <<'PY'
import errno, os, random, sys
root = sys.argv[1]
rng = random.Random(20241213)
small = big = 0
for d in range(30):
    folder = os.path.join(root, "small-%02d" % d)
    os.mkdir(folder)
    for n in range(100):
        fd = os.open(os.path.join(folder, "note-%03d.txt" % n), os.O_CREAT | os.O_WRONLY | os.O_EXCL, 0o644)
        os.write(fd, rng.randbytes(rng.randint(100, 8192)))
        os.close(fd)
        small += 1

def write_big(path):
    """Writes about 1.9 MiB of random data; False once the volume is full."""
    size = 1945 * 1024 + rng.randint(0, 4096)
    try:
        fd = os.open(path, os.O_CREAT | os.O_WRONLY | os.O_EXCL, 0o644)
    except OSError as e:
        if e.errno == errno.ENOSPC:
            return False
        raise
    try:
        data = os.urandom(size)
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        return True
    except OSError as e:
        if e.errno == errno.ENOSPC:
            return False
        raise
    finally:
        os.close(fd)

full = False
for d in range(100):
    folder = os.path.join(root, "folder-%02d" % d)
    os.mkdir(folder)
    for n in range(10):
        if not write_big(os.path.join(folder, "data-%02d.bin" % n)):
            full = True
            break
        big += 1
    if full:
        break
if not full:
    try:
        os.mkdir(os.path.join(root, "fill"))
        n = 0
        while write_big(os.path.join(root, "fill", "fill-%04d.bin" % n)):
            big += 1
            n += 1
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
print(f"wrote {small} small and {big} big files (plus one cut short by the full volume)", file=sys.stderr)
PY
}

build_disk() { # build_disk OUT.vhdx
    local out=$1 raw="$work/build.raw" t0 t1 t2
    [ "$(id -u)" -eq 0 ] || { echo "ntfs-deep-vs-image: building the disk needs root" >&2; exit 1; }
    t0=$(date +%s.%N)
    truncate -s "$DISK_SIZE" "$raw"
    printf 'label: dos\nstart=%d, type=7\n' "$PART_START" | sfdisk -q "$raw" >/dev/null
    local sectors=$(($(stat -c %s "$raw") / 512 - PART_START))
    loop=$(losetup -f --show -o $((PART_START * 512)) --sizelimit $((sectors * 512)) "$raw")
    mkntfs -q -F -Q -c 4096 -p "$PART_START" -H 255 -S 63 -L deep "$loop"
    mkdir -p "$mnt"
    ntfs-3g -o noatime,big_writes "$loop" "$mnt"
    t1=$(date +%s.%N)
    populate "$mnt"
    sync
    t2=$(date +%s.%N)
    df -h "$mnt" | tail -1 >&2
    umount "$mnt"
    losetup -d "$loop"
    loop=
    qemu-img convert -f raw -O vhdx -o subformat=dynamic "$raw" "$out.tmp"
    mv "$out.tmp" "$out"
    rm -f "$raw"
    python3 -c 'import sys; t0, t1, t2, t3 = map(float, sys.argv[1:5]); print(
        f"disk built in {t3 - t0:.1f} s, of which {t2 - t1:.1f} s writing the files through ntfs-3g")' \
        "$t0" "$t1" "$t2" "$(date +%s.%N)" >&2
}

echo "brindle: $cli" >&2
bench_disk "ntfs-deep-v$VERSION" build_disk
vhdx=$disk
# How much of the virtual disk the container holds (every block, when full).
qemu-img map -f vhdx --output=json "$vhdx" | python3 -c '
import json, sys
m = json.load(sys.stdin)
total = max(x["start"] + x["length"] for x in m)
data = sum(x["length"] for x in m if x.get("data"))
print(f"container holds {data / 1048576:.0f} of {total / 1048576:.0f} MiB of the virtual disk")' >&2

out="$work/out"
mkdir -p "$out"
wait_quiet
cat "$vhdx" >/dev/null # warm the cache
hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" \
    --prepare "rm -f '$out'/*; sync" \
    -n deep "'$cli' --quiet ls '$vhdx' --volume 0 --mode deep --recursive > /dev/null" \
    -n image "'$cli' --quiet image '$vhdx' --out '$out'"
rm -f "$out"/*

# The file counts: the deep listing (JSON) against fls on the raw bytes.
"$cli" --quiet --json ls "$vhdx" --volume 0 --mode deep --recursive >"$work/deep.json"
raw="$work/disk.raw"
qemu-img convert -f vhdx -O raw "$vhdx" "$raw"
fls -r -p -o "$PART_START" "$raw" >"$work/fls.txt"
rm -f "$raw"

python3 - "$work/times.json" "$work/deep.json" "$work/fls.txt" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
deep = {x["path"].lstrip("/") for x in json.load(open(sys.argv[2])) if x["type"] == "file"}
fls = set()
for line in open(sys.argv[3], encoding="utf-8", errors="replace"):
    kind, _, rest = line.rstrip("\n").partition(" ")
    name = rest.partition("\t")[2].removesuffix(" (deleted)")
    if kind.endswith("/r") and ":" not in name:  # a file's unnamed data, not a named stream
        fls.add(name)
only_fls, only_deep = sorted(fls - deep), sorted(deep - fls)
print(f"files: deep listing {len(deep)}, fls -r -p {len(fls)}"
      + (" (same)" if len(deep) == len(fls) else f" (differ by {len(deep) - len(fls):+d})"))
if only_fls:
    print(f"  only in fls ({len(only_fls)}): " + ", ".join(only_fls[:8]) + (" ..." if len(only_fls) > 8 else ""))
if only_deep:
    print(f"  only in deep ({len(only_deep)}): " + ", ".join(only_deep[:8]) + (" ..." if len(only_deep) > 8 else ""))
ratio = r["deep"] / r["image"]
print(f"deep {r['deep']:.3f} s, image {r['image']:.3f} s, deep/image = {ratio:.2f} "
      f"(target <= 1.5: {'met' if ratio <= 1.5 else 'NOT met'})")
PY
