#!/usr/bin/env bash
# Side-by-side timing of a recursive NTFS listing, `brindle-cli ls --recursive`
# (as text, and as JSON with --json) on the VHDX against The Sleuth Kit's
# `fls -r -p` on the same disk's raw bytes, warm cache, on two dynamic VHDX
# disks of 100,000 small files each, made with mkntfs and ntfs-3g:
#   wide   1,000 folders of 100 files
#   flat   one folder of 100,000 files
# Also the brindle command's peak resident memory (/usr/bin/time -v) next to
# the size of the volume's $MFT. Prints per disk: fls mean, brindle mean,
# brindle/fls, the same for the JSON listing and its ratio to the text one,
# brindle peak RSS, $MFT size, RSS/$MFT.
#
# Building the disks needs root (loop device, ntfs-3g mount). Environment:
#   CLI=path          brindle-cli to time (default build/bin/brindle-cli)
#   RUNS=n            hyperfine runs per command (default 3)
#   BENCH_CACHE=dir   keep the built VHDX files in dir and reuse them
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_init ntfs-ls-vs-fls
need hyperfine hyperfine
need qemu-img qemu-utils
need fls sleuthkit
need istat sleuthkit
need mkntfs ntfs-3g
need ntfs-3g ntfs-3g
need sfdisk fdisk
need python3 python3
need /usr/bin/time time

DISK_SIZE=1G     # sparse raw disk; the VHDX holds only what was written
PART_START=2048  # sectors
VERSION=1        # bump when the disks change, so cached copies are rebuilt

# One python3 process creates all the files through the mount: a file costs
# a few FUSE requests, and no process is started per file.
populate() { # populate wide|flat MOUNTPOINT
    python3 - "$1" "$2" <<'PY'
import os, sys
kind, root = sys.argv[1], sys.argv[2]
def make(path, text):
    fd = os.open(path, os.O_CREAT | os.O_WRONLY | os.O_EXCL, 0o644)
    os.write(fd, text)
    os.close(fd)
if kind == "wide":
    for d in range(1000):
        folder = os.path.join(root, "folder-%04d" % d)
        os.mkdir(folder)
        for f in range(100):
            make(os.path.join(folder, "file-%03d.txt" % f), b"%d/%d\n" % (d, f))
else:
    folder = os.path.join(root, "Flat")
    os.mkdir(folder)
    for f in range(100000):
        make(os.path.join(folder, "file-%06d.txt" % f), b"%d\n" % f)
PY
}

build_disk() { # build_disk wide|flat OUT.vhdx
    local kind=$1 out=$2 raw="$work/$1.build.raw" t0 t1 t2
    [ "$(id -u)" -eq 0 ] || { echo "ntfs-ls-vs-fls: building the disks needs root" >&2; exit 1; }
    t0=$(date +%s.%N)
    truncate -s "$DISK_SIZE" "$raw"
    printf 'label: dos\nstart=%d, type=7\n' "$PART_START" | sfdisk -q "$raw" >/dev/null
    local sectors=$(($(stat -c %s "$raw") / 512 - PART_START))
    loop=$(losetup -f --show -o $((PART_START * 512)) --sizelimit $((sectors * 512)) "$raw")
    mkntfs -q -F -Q -c 4096 -p "$PART_START" -H 255 -S 63 -L "$kind" "$loop"
    mkdir -p "$mnt"
    ntfs-3g -o noatime "$loop" "$mnt"
    t1=$(date +%s.%N)
    populate "$kind" "$mnt"
    sync
    t2=$(date +%s.%N)
    umount "$mnt"
    losetup -d "$loop"
    loop=
    qemu-img convert -f raw -O vhdx -o subformat=dynamic "$raw" "$out.tmp"
    mv "$out.tmp" "$out"
    rm -f "$raw"
    python3 -c 'import sys; t0, t1, t2, t3 = map(float, sys.argv[1:5]); print(
        f"{sys.argv[5]}: built in {t3 - t0:.1f} s, of which {t2 - t1:.1f} s creating the files through ntfs-3g")' \
        "$t0" "$t1" "$t2" "$(date +%s.%N)" "$kind" >&2
}

echo "brindle: $cli" >&2
for kind in wide flat; do
    bench_disk "ntfs-ls-$kind-v$VERSION" build_disk "$kind"
    vhdx=$disk
    raw="$work/$kind.raw"
    qemu-img convert -f vhdx -O raw "$vhdx" "$raw"

    mft=$(istat -o "$PART_START" "$raw" 0 |
        sed -n 's/^Type: \$DATA (128-[0-9]*)   Name: N\/A   Non-Resident   size: \([0-9]*\) .*/\1/p')
    [ -n "$mft" ] || { echo "ntfs-ls-vs-fls: no \$MFT size from istat" >&2; exit 1; }
    cat "$raw" "$vhdx" >/dev/null # warm the cache
    fls_lines=$(fls -r -p -o "$PART_START" "$raw" | wc -l)

    # one brindle run first: it warms the cache, gives the peak RSS, and
    # shows whether the command works at all
    brindle=("$cli" --quiet ls "$vhdx" --volume 0 --recursive)
    rc=0
    /usr/bin/time -v -o "$work/$kind.time" "${brindle[@]}" >"$work/$kind.brindle.out" 2>"$work/$kind.brindle.err" || rc=$?
    if [ "$rc" -eq 0 ]; then
        rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/$kind.time")
        echo "$kind: fls lists $fls_lines lines, brindle $(wc -l <"$work/$kind.brindle.out")" >&2
    else
        rss=
        echo "$kind: brindle failed (exit $rc):" >&2
        grep -v '^Command exited with non-zero status' "$work/$kind.brindle.err" | head -5 >&2 || true
        echo "$kind: fls lists $fls_lines lines" >&2
    fi

    cmds=(-n fls "fls -r -p -o $PART_START '$raw' > /dev/null")
    [ "$rc" -eq 0 ] && cmds+=(-n brindle "'$cli' --quiet ls '$vhdx' --volume 0 --recursive > /dev/null"
                             -n brindle-json "'$cli' --quiet ls '$vhdx' --volume 0 --recursive --json > /dev/null")
    hyperfine --warmup 1 --runs "$runs" --export-json "$work/$kind.json" "${cmds[@]}"
    printf '%s %s %s\n' "$kind" "$mft" "${rss:--}" >>"$work/summary.txt"
    rm -f "$raw"
done

python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
def mib(n):
    return f"{n / 1048576:.1f} MiB"
for line in open(os.path.join(work, "summary.txt")):
    kind, mft, rss = line.split()
    r = {x["command"]: x["mean"] for x in json.load(open(os.path.join(work, kind + ".json")))["results"]}
    mft = int(mft)
    parts = [f"{kind}: fls {r['fls']:.3f} s"]
    if "brindle" in r:
        rss_b = int(rss) * 1024
        parts += [f"brindle {r['brindle']:.3f} s", f"brindle/fls = {r['brindle'] / r['fls']:.3g}",
                  f"brindle --json {r['brindle-json']:.3f} s",
                  f"brindle --json/fls = {r['brindle-json'] / r['fls']:.3g}",
                  f"json/text = {r['brindle-json'] / r['brindle']:.3g}",
                  f"brindle peak RSS {mib(rss_b)}", f"$MFT {mib(mft)}", f"RSS/$MFT = {rss_b / mft:.3g}"]
    else:
        parts += ["brindle failed (not timed)", f"$MFT {mib(mft)}"]
    print(", ".join(parts))
PY
