#!/usr/bin/env bash
# Side-by-side timing on an ext4 volume of 100,000 small files (1,000 folders
# of 100, made by mke2fs -d on a 2 GiB partition at sector 2048 of a dynamic
# VHDX), warm cache:
#   listing  `brindle-cli ls --recursive` (text, and --json) against `fls -r -p`
#            on the raw bytes
#   saving   `brindle-cli save` against `tsk_recover -e` on the raw bytes (both
#            write deleted files too)
# each save run writing into a fresh empty folder on a tmpfs (BENCH_OUT,
# default /dev/shm): on a disk-backed file system the deletion of the last
# run's 100,000 files made whichever program ran next 10 to 60 times slower
# on the machines this was measured on, which says nothing about either
# program. Afterwards both outputs are counted (regular files) and one file's
# sha256 compared.
# Prints per task: TSK mean, brindle mean, brindle/TSK (and the ratio of the
# medians), brindle peak RSS.
#
# Environment:
#   CLI=path          brindle-cli to time (default build/bin/brindle-cli)
#   RUNS=n            hyperfine runs per command (default 3)
#   BENCH_CACHE=dir   keep the built VHDX in dir and reuse it
#   BENCH_OUT=dir     where the saves write (default /dev/shm, a tmpfs)
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_init ext-vs-tsk
need hyperfine hyperfine
need qemu-img qemu-utils
need fls sleuthkit
need tsk_recover sleuthkit
need mke2fs e2fsprogs
need sfdisk fdisk
need python3 python3
need /usr/bin/time time

PART_START=2048
PART_SECTORS=$((2 * 1024 * 1024 * 2))  # 2 GiB
VERSION=1

build_disk() { # build_disk OUT.vhdx
    local out=$1 raw="$work/build.raw" content="$work/content"
    python3 - "$content" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(1000):
    folder = os.path.join(root, "folder-%04d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "file-%03d.txt" % f), "wb") as h:
            h.write((b"%d/%d " % (d, f)) * (1 + (d * 100 + f) % 300))
PY
    truncate -s $(((PART_START + PART_SECTORS) * 512)) "$raw"
    printf 'label: dos\nstart=%d, size=%d, type=83\n' "$PART_START" "$PART_SECTORS" | sfdisk -q "$raw" >/dev/null
    truncate -s $((PART_SECTORS * 512)) "$work/part.img"
    mke2fs -q -F -t ext4 -N 131072 -d "$content" "$work/part.img"
    dd if="$work/part.img" of="$raw" bs=1M seek=$((PART_START * 512)) oflag=seek_bytes conv=notrunc,sparse status=none
    rm -rf "$content" "$work/part.img"
    qemu-img convert -f raw -O vhdx -o subformat=dynamic "$raw" "$out.tmp"
    mv "$out.tmp" "$out"
    rm -f "$raw"
}

bench_disk "ext4-100k-v$VERSION" build_disk
vhdx=$disk
raw="$work/ext4-100k.raw"
qemu-img convert -f vhdx -O raw "$vhdx" "$raw"
cat "$raw" "$vhdx" >/dev/null

vol=(--at "$PART_START" --fs EXTX)
outs=$(mktemp -d "${BENCH_OUT:-/dev/shm}/brindle-bench-out.XXXXXX")
trap 'rm -rf "$outs"; bench_cleanup' EXIT
/usr/bin/time -v -o "$work/ls.time" "$cli" --quiet ls "$vhdx" "${vol[@]}" --recursive >"$work/ls.out"
echo "listing: fls $(fls -r -p -o "$PART_START" "$raw" | wc -l) lines, brindle $(wc -l <"$work/ls.out")" >&2
hyperfine --warmup 1 --runs "$runs" --export-json "$work/ls.json" \
    -n fls "fls -r -p -o $PART_START '$raw' > /dev/null" \
    -n brindle "'$cli' --quiet ls '$vhdx' ${vol[*]} --recursive > /dev/null" \
    -n brindle-json "'$cli' --quiet ls '$vhdx' ${vol[*]} --recursive --json > /dev/null"

hyperfine --warmup 1 --runs "$runs" --export-json "$work/save.json" \
    --prepare "rm -rf '$outs/tsk' '$outs/brindle'" \
    -n tsk_recover "tsk_recover -e -o $PART_START '$raw' '$outs/tsk' > /dev/null" \
    -n brindle "'$cli' --quiet save '$vhdx' ${vol[*]} --out '$outs/brindle' > /dev/null"
rm -rf "$outs/tsk" "$outs/brindle"
tsk_recover -e -o "$PART_START" "$raw" "$outs/tsk" >/dev/null
/usr/bin/time -v -o "$work/save.time" "$cli" --quiet save "$vhdx" "${vol[@]}" --out "$outs/brindle" >/dev/null
echo "saved: tsk_recover $(find "$outs/tsk" -type f | wc -l) files, brindle $(find "$outs/brindle" -type f | wc -l)" >&2
a=$(sha256sum "$outs/tsk/folder-0999/file-099.txt" | cut -d' ' -f1)
b=$(sha256sum "$outs/brindle/folder-0999/file-099.txt" | cut -d' ' -f1)
[ "$a" = "$b" ] || { echo "ext-vs-tsk: folder-0999/file-099.txt differs" >&2; exit 1; }

python3 - "$work" <<'PY'
import json, os, re, sys
work = sys.argv[1]
def rss(name):
    t = open(os.path.join(work, name)).read()
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t).group(1)) / 1024
for task, peer in (("ls", "fls"), ("save", "tsk_recover")):
    results = json.load(open(os.path.join(work, task + ".json")))["results"]
    r = {x["command"]: x["mean"] for x in results}
    m = {x["command"]: x["median"] for x in results}
    print(f"{task}: {peer} {r[peer]:.3f} s, brindle {r['brindle']:.3f} s, brindle/{peer} = "
          f"{r['brindle'] / r[peer]:.3g} (medians {m['brindle'] / m[peer]:.3g}), "
          f"brindle peak RSS {rss(task + '.time'):.1f} MiB")
    if "brindle-json" in r:
        print(f"{task} --json: brindle {r['brindle-json']:.3f} s, brindle/{peer} = {r['brindle-json'] / r[peer]:.3g} "
              f"(medians {m['brindle-json'] / m[peer]:.3g}), json/text = {r['brindle-json'] / r['brindle']:.3g}")
PY
