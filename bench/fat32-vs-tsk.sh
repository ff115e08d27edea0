#!/usr/bin/env bash
# Side-by-side timing on a FAT32 volume of 50,000 small files (100 folders of
# 500 files, 4 KiB clusters), warm cache. The disk is a dynamic VHDX of an MBR
# disk whose one partition (type 0x0c) starts at sector 2048; mkfs.fat writes
# the volume straight into the raw image and one mcopy call copies in a tree
# that python3 built in a host folder (no loop device, no mount):
#   listing: `brindle-cli ls --recursive` on the VHDX against `fls -r -p` on
#            the same disk's raw bytes
#   saving:  `brindle-cli save` against `tsk_recover -e` (every file, into an
#            empty folder)
# Prints per task: TSK mean, brindle mean, brindle/TSK, brindle peak resident
# memory (/usr/bin/time -v) and how many files each side listed or saved.
#
# Environment:
#   CLI=path          brindle-cli to time (default build/bin/brindle-cli)
#   RUNS=n            hyperfine runs per command (default 3)
#   BENCH_CACHE=dir   keep the built VHDX in dir and reuse it
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_init fat32-vs-tsk
need hyperfine hyperfine
need qemu-img qemu-utils
need fls sleuthkit
need tsk_recover sleuthkit
need mkfs.fat dosfstools
need mcopy mtools
need sfdisk fdisk
need python3 python3
need /usr/bin/time time

DISK_SIZE=1G     # sparse raw disk; the VHDX holds only what was written
PART_START=2048  # sectors
VERSION=1        # bump when the disk changes, so a cached copy is rebuilt

build_disk() { # build_disk OUT.vhdx
    local out=$1 raw="$work/build.raw" content="$work/content" t0 t1
    t0=$(date +%s.%N)
    python3 - "$content" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    folder = os.path.join(root, "folder-%03d" % d)
    os.makedirs(folder)
    for f in range(500):
        with open(os.path.join(folder, "file-%03d.txt" % f), "wb") as h:
            h.write(b"%d/%d\n" % (d, f) * 50)
PY
    truncate -s "$DISK_SIZE" "$raw"
    printf 'label: dos\nstart=%d, type=c\n' "$PART_START" | sfdisk -q "$raw" >/dev/null
    local sectors=$(($(stat -c %s "$raw") / 512 - PART_START))
    # the block count is in KiB; -h records the partition start as hidden sectors
    mkfs.fat -F 32 -S 512 -s 8 -h "$PART_START" --offset="$PART_START" "$raw" $((sectors / 2)) >/dev/null
    t1=$(date +%s.%N)
    MTOOLS_SKIP_CHECK=1 mcopy -s -Q -i "$raw@@$((PART_START * 512))" "$content"/* ::/
    rm -rf "$content"
    qemu-img convert -f raw -O vhdx -o subformat=dynamic "$raw" "$out.tmp"
    mv "$out.tmp" "$out"
    rm -f "$raw"
    python3 -c 'import sys; t0, t1, t2 = map(float, sys.argv[1:4]); print(
        f"built in {t2 - t0:.1f} s, of which {t2 - t1:.1f} s copying the tree in and converting")' \
        "$t0" "$t1" "$(date +%s.%N)" >&2
}

bench_disk "fat32-50k-v$VERSION" build_disk
vhdx=$disk
raw="$work/fat32-50k.raw"
qemu-img convert -f vhdx -O raw "$vhdx" "$raw"
cat "$raw" "$vhdx" >/dev/null # warm the cache

echo "brindle: $cli" >&2
# One run of each side first: it warms the cache, gives brindle's peak RSS and
# the counts. fls marks regular files r/r (the volume label entry too, which
# is not a file); brindle's listing starts a file's line with r.
fls -r -p -o "$PART_START" "$raw" >"$work/fls.out"
/usr/bin/time -v -o "$work/ls.time" "$cli" --quiet ls "$vhdx" --volume 0 --recursive >"$work/ls.out"
rm -rf "$work/out-tsk" "$work/out-brindle"
tsk_recover -e -o "$PART_START" "$raw" "$work/out-tsk" >/dev/null
/usr/bin/time -v -o "$work/save.time" "$cli" --quiet save "$vhdx" --volume 0 --out "$work/out-brindle" >/dev/null
{
    echo "ls $(grep -c '^[^ ]*r/r ' "$work/fls.out" || true) $(grep -c 'Volume Label Entry' "$work/fls.out" || true) $(grep -c '^[*]*r[*]* ' "$work/ls.out" || true)"
    echo "save $(find "$work/out-tsk" -type f | wc -l) 0 $(find "$work/out-brindle" -type f ! -path "$work/out-brindle/brindle-report.json" | wc -l)"
} >"$work/counts.txt"
# The files have 8.3 names kept lower case by the case bits of their entries
# (mcopy writes no long name for them), so look the saved copy up by name
# without case and say when the two sides spell it differently.
one() { find "$1/folder-099" -maxdepth 1 -iname file-499.txt 2>/dev/null | head -1; }
a=$(one "$work/out-tsk") b=$(one "$work/out-brindle")
if [ -z "$a" ] || [ -z "$b" ]; then
    echo "fat32-vs-tsk: folder-099/file-499.txt missing (tsk_recover '$a', brindle '$b')" >&2
else
    [ "${a##*/}" = "${b##*/}" ] ||
        echo "fat32-vs-tsk: saved names differ in case: tsk_recover ${a##*/}, brindle ${b##*/}" >&2
    [ "$(sha256sum <"$a")" = "$(sha256sum <"$b")" ] ||
        echo "fat32-vs-tsk: folder-099/file-499.txt content differs between the two saves" >&2
fi
rm -rf "$work/out-tsk" "$work/out-brindle"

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
counts = {}
for line in open(os.path.join(work, "counts.txt")):
    task, peer_n, label_n, brindle_n = line.split()
    counts[task] = (int(peer_n) - int(label_n), int(brindle_n))
for task, peer, verb in (("ls", "fls", "listed"), ("save", "tsk_recover", "saved")):
    r = {x["command"]: x["mean"] for x in json.load(open(os.path.join(work, task + ".json")))["results"]}
    peer_n, brindle_n = counts[task]
    print(f"{task}: {peer} {r[peer]:.3f} s, brindle {r['brindle']:.3f} s, "
          f"brindle/{peer} = {r['brindle'] / r[peer]:.3g}, brindle peak RSS {rss(task):.1f} MiB, "
          f"files {verb}: {peer} {peer_n}, brindle {brindle_n}")
PY
