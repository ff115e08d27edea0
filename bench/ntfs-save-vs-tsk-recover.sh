#!/usr/bin/env bash
# Side-by-side timing of saving a whole NTFS volume to the host,
# `brindle-cli save --volume 0` on the VHDX against The Sleuth Kit's
# `tsk_recover -e` on the same disk's raw bytes, warm cache, each run writing
# into a fresh empty output folder. The disk is a dynamic VHDX with one NTFS
# volume (mkntfs, filled through ntfs-3g) holding:
#   big.bin                   1 GiB of random data
#   folder-00 .. folder-99    100 files each, 200 bytes to 6 KiB of random data
# After timing, each tool runs once more (brindle under /usr/bin/time -v) and
# the outputs are checked: the sha256 of big.bin in both outputs (and against
# the one taken when the disk was built), and the number of regular files each
# wrote (brindle's count includes the NTFS system files, deleted entries and
# its JSON report, so the two differ a little).
# Prints: tsk_recover mean, brindle mean, brindle/tsk_recover (and the same
# for the medians, which single runs disturbed by writeback move less), brindle
# peak RSS.
#
# Building the disk needs root (loop device, ntfs-3g mount). Environment:
#   CLI=path          brindle-cli to time (default build/bin/brindle-cli)
#   RUNS=n            hyperfine runs per command (default 3)
#   BENCH_CACHE=dir   keep the built VHDX in dir and reuse it
# Before timing, waits (up to 10 minutes) until no hyperfine, fls,
# tsk_recover or ninja process has been seen for 30 s.
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_init ntfs-save-vs-tsk-recover
need hyperfine hyperfine
need qemu-img qemu-utils
need tsk_recover sleuthkit
need mkntfs ntfs-3g
need ntfs-3g ntfs-3g
need sfdisk fdisk
need python3 python3
need pgrep procps
need /usr/bin/time time

DISK_SIZE=2G     # sparse raw disk; the VHDX holds only what was written
PART_START=2048  # sectors
VERSION=1        # bump when the disk changes, so cached copies are rebuilt
BIG=big.bin

# One python3 process writes everything through the mount: a file costs a few
# FUSE requests, and no process is started per file. Prints big.bin's sha256.
populate() { # populate MOUNTPOINT
    python3 - "$1" "$BIG" <<'PY'
import hashlib, os, random, sys
root, big = sys.argv[1], sys.argv[2]
h = hashlib.sha256()
with open(os.path.join(root, big), "wb", buffering=0) as f:
    for _ in range(1024):
        chunk = os.urandom(1 << 20)
        h.update(chunk)
        f.write(chunk)
rng = random.Random(20240601)
for d in range(100):
    folder = os.path.join(root, "folder-%02d" % d)
    os.mkdir(folder)
    for n in range(100):
        fd = os.open(os.path.join(folder, "file-%03d.dat" % n), os.O_CREAT | os.O_WRONLY | os.O_EXCL, 0o644)
        os.write(fd, rng.randbytes(rng.randint(200, 6144)))
        os.close(fd)
print(h.hexdigest())
PY
}

build_disk() { # build_disk OUT.vhdx  (writes big.bin's sha256 to OUT.vhdx.sha256)
    local out=$1 raw="$work/build.raw" t0 t1 t2
    [ "$(id -u)" -eq 0 ] || { echo "ntfs-save-vs-tsk-recover: building the disk needs root" >&2; exit 1; }
    t0=$(date +%s.%N)
    truncate -s "$DISK_SIZE" "$raw"
    printf 'label: dos\nstart=%d, type=7\n' "$PART_START" | sfdisk -q "$raw" >/dev/null
    local sectors=$(($(stat -c %s "$raw") / 512 - PART_START))
    loop=$(losetup -f --show -o $((PART_START * 512)) --sizelimit $((sectors * 512)) "$raw")
    mkntfs -q -F -Q -c 4096 -p "$PART_START" -H 255 -S 63 -L save "$loop"
    mkdir -p "$mnt"
    ntfs-3g -o noatime,big_writes "$loop" "$mnt"
    t1=$(date +%s.%N)
    populate "$mnt" >"$work/build.sha256"
    sync
    t2=$(date +%s.%N)
    umount "$mnt"
    losetup -d "$loop"
    loop=
    qemu-img convert -f raw -O vhdx -o subformat=dynamic "$raw" "$out.tmp"
    mv "$work/build.sha256" "$out.sha256"
    mv "$out.tmp" "$out"
    rm -f "$raw"
    python3 -c 'import sys; t0, t1, t2, t3 = map(float, sys.argv[1:5]); print(
        f"disk built in {t3 - t0:.1f} s, of which {t2 - t1:.1f} s writing the files through ntfs-3g")' \
        "$t0" "$t1" "$t2" "$(date +%s.%N)" >&2
}

echo "brindle: $cli" >&2
bench_disk "ntfs-save-v$VERSION" build_disk
vhdx=$disk
want_sha=$(cat "$vhdx.sha256" 2>/dev/null || true)
raw="$work/disk.raw"
qemu-img convert -f vhdx -O raw "$vhdx" "$raw"

out_tsk="$work/out-tsk"
out_brindle="$work/out-brindle"
fresh="rm -rf '$out_tsk' '$out_brindle'; mkdir '$out_tsk' '$out_brindle'; sync"

wait_quiet
cat "$raw" "$vhdx" >/dev/null # warm the cache
hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" \
    --prepare "$fresh" \
    -n tsk_recover "tsk_recover -e -o $PART_START '$raw' '$out_tsk' > /dev/null" \
    -n brindle "'$cli' --quiet save '$vhdx' --volume 0 --out '$out_brindle' > /dev/null"

# once more each, for the checks and brindle's peak RSS
bash -c "$fresh"
tsk_recover -e -o "$PART_START" "$raw" "$out_tsk" >"$work/tsk.out"
/usr/bin/time -v -o "$work/brindle.time" "$cli" --quiet save "$vhdx" --volume 0 --out "$out_brindle" >"$work/brindle.out"
rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/brindle.time")

big_in() { # big_in DIR: the path of big.bin under DIR (exactly one)
    local found
    found=$(find "$1" -type f -name "$BIG")
    if [ -z "$found" ] || [ "$(printf '%s\n' "$found" | wc -l)" -ne 1 ]; then
        echo "ntfs-save-vs-tsk-recover: expected one $BIG under $1, found: ${found:-none}" >&2
        exit 1
    fi
    printf '%s\n' "$found"
}
tsk_big=$(big_in "$out_tsk")
brindle_big=$(big_in "$out_brindle")
sha_tsk=$(sha256sum "$tsk_big" | cut -d' ' -f1)
sha_brindle=$(sha256sum "$brindle_big" | cut -d' ' -f1)
echo "tsk_recover: ${tsk_big#"$work"/} sha256 $sha_tsk"
echo "brindle:     ${brindle_big#"$work"/} sha256 $sha_brindle"
[ -n "$want_sha" ] && echo "written:     $BIG sha256 $want_sha"
if [ "$sha_tsk" = "$sha_brindle" ] && { [ -z "$want_sha" ] || [ "$sha_tsk" = "$want_sha" ]; }; then
    echo "$BIG: sha256 identical"
else
    echo "$BIG: sha256 DIFFERS" >&2
    status=1
fi
echo "regular files written: tsk_recover $(find "$out_tsk" -type f | wc -l), brindle $(find "$out_brindle" -type f | wc -l)"

python3 - "$work/times.json" "$rss" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
r = {x["command"]: x["mean"] for x in results}
m = {x["command"]: x["median"] for x in results}
rss = int(sys.argv[2]) * 1024
print(f"tsk_recover {r['tsk_recover']:.3f} s, brindle {r['brindle']:.3f} s, "
      f"brindle/tsk_recover = {r['brindle'] / r['tsk_recover']:.3g} "
      f"(medians {m['tsk_recover']:.3f} s, {m['brindle']:.3f} s: {m['brindle'] / m['tsk_recover']:.3g}), "
      f"brindle peak RSS {rss / 1048576:.1f} MiB")
PY
exit "${status:-0}"
