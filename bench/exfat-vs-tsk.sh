#!/usr/bin/env bash
# Side-by-side timing on an exFAT volume of 50,000 small files (100 folders of
# 500 files, 4 KiB clusters, made with mkfs.exfat and exfat-fuse), warm cache:
#   listing: `brindle-cli ls --recursive` on the VHDX against `fls -r -p` on
#            the same disk's raw bytes
#   saving:  `brindle-cli save` against `tsk_recover -e` (every file, into an
#            empty folder)
# Prints the means, the ratios and brindle's peak resident memory.
#
# Building the disk needs root (loop device, FUSE mount). Environment:
#   CLI=path          brindle-cli to time (default build/bin/brindle-cli)
#   RUNS=n            hyperfine runs per command (default 3)
#   BENCH_CACHE=dir   keep the built VHDX in dir and reuse it
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_init exfat-vs-tsk
need hyperfine hyperfine
need qemu-img qemu-utils
need fls sleuthkit
need tsk_recover sleuthkit
need mkfs.exfat exfatprogs
need mount.exfat-fuse exfat-fuse
need sfdisk fdisk
need python3 python3
need /usr/bin/time time

PART_START=2048
VERSION=1

build_disk() { # build_disk OUT.vhdx
    local out=$1 raw="$work/build.raw"
    [ "$(id -u)" -eq 0 ] || { echo "exfat-vs-tsk: building the disk needs root" >&2; exit 1; }
    truncate -s 1G "$raw"
    printf 'label: dos\nstart=%d, type=7\n' "$PART_START" | sfdisk -q "$raw" >/dev/null
    local sectors=$(($(stat -c %s "$raw") / 512 - PART_START))
    loop=$(losetup -f --show -o $((PART_START * 512)) --sizelimit $((sectors * 512)) "$raw")
    mkfs.exfat -c 4K "$loop" >/dev/null
    mkdir -p "$mnt"
    mount.exfat-fuse "$loop" "$mnt"
    # one python3 process creates every file through the mount
    python3 - "$mnt" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    folder = os.path.join(root, "folder-%03d" % d)
    os.mkdir(folder)
    for f in range(500):
        fd = os.open(os.path.join(folder, "file-%03d.txt" % f), os.O_CREAT | os.O_WRONLY, 0o644)
        os.write(fd, b"%d/%d\n" % (d, f) * 50)
        os.close(fd)
PY
    sync
    umount "$mnt"
    losetup -d "$loop"
    loop=
    qemu-img convert -f raw -O vhdx -o subformat=dynamic "$raw" "$out.tmp"
    mv "$out.tmp" "$out"
    rm -f "$raw"
}

bench_disk "exfat50k-v$VERSION" build_disk
vhdx=$disk
raw="$work/exfat50k.raw"
qemu-img convert -f vhdx -O raw "$vhdx" "$raw"
cat "$raw" "$vhdx" >/dev/null # warm the cache

echo "brindle: $cli" >&2
echo "fls lists $(fls -r -p -o "$PART_START" "$raw" | wc -l) lines," \
    "brindle $("$cli" --quiet ls "$vhdx" --volume 0 --recursive | wc -l)" >&2
/usr/bin/time -v -o "$work/ls.time" "$cli" --quiet ls "$vhdx" --volume 0 --recursive >/dev/null
/usr/bin/time -v -o "$work/save.time" "$cli" --quiet save "$vhdx" --volume 0 --out "$work/out-check" >/dev/null
echo "brindle saved $(find "$work/out-check" -type f | wc -l) files (the report included)" >&2
rm -rf "$work/out-check"

hyperfine --warmup 1 --runs "$runs" --export-json "$work/ls.json" \
    -n fls "fls -r -p -o $PART_START '$raw' > /dev/null" \
    -n brindle "'$cli' --quiet ls '$vhdx' --volume 0 --recursive > /dev/null"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/save.json" \
    --prepare "rm -rf '$work/out'; sync" \
    -n tsk_recover "tsk_recover -e -o $PART_START '$raw' '$work/out' > /dev/null" \
    -n brindle "'$cli' --quiet save '$vhdx' --volume 0 --out '$work/out' > /dev/null"

python3 - "$work" <<'PY'
import json, os, re, sys
work = sys.argv[1]
def rss(name):
    text = open(os.path.join(work, name + ".time")).read()
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1)) / 1024
for what, peer in (("ls", "fls"), ("save", "tsk_recover")):
    r = {x["command"]: x["mean"] for x in json.load(open(os.path.join(work, what + ".json")))["results"]}
    print(f"{what}: {peer} {r[peer]:.3f} s, brindle {r['brindle']:.3f} s, "
          f"brindle/{peer} = {r['brindle'] / r[peer]:.3g}, brindle peak RSS {rss(what):.1f} MiB")
PY
