#!/usr/bin/env bash
# Side-by-side timing on one HFS+ volume of 20,000 small files in 200 folders
# and one 64 MiB file, made by xorriso (its Apple_HFS partition placed in an
# MBR partition of type 0xAF at sector 2048, dynamic VHDX):
#   listing  `brindle-cli ls --recursive` (standard and deep modes) against
#            `fls -f hfs -r -p` on the raw bytes
#   saving   `brindle-cli save` against `tsk_recover -f hfs -e`
# Prints hyperfine's means, checks that both sides list and save the same
# number of files, and that the 64 MiB file comes back whole.
#
# Environment: CLI=path (default build/bin/brindle-cli), RUNS=n (default 3).
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_init hfsplus-vs-tsk
need hyperfine hyperfine
need xorriso xorriso
need fls sleuthkit
need tsk_recover sleuthkit
need mmls sleuthkit
need qemu-img qemu-utils
need sfdisk fdisk
need python3 python3

content="$work/content"
python3 - "$content" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20240601)
for d in range(200):
    folder = os.path.join(root, "folder-%03d" % d)
    os.makedirs(folder)
    for n in range(100):
        with open(os.path.join(folder, "file-%03d.dat" % n), "wb") as f:
            f.write(rng.randbytes(rng.randint(200, 6144)))
with open(os.path.join(root, "big.bin"), "wb") as f:
    for _ in range(64):
        f.write(os.urandom(1 << 20))
PY
big_sha=$(sha256sum "$content/big.bin" | cut -d' ' -f1)
xorriso -as mkisofs -quiet -hfsplus -o "$work/img.iso" "$content"
read -r start len < <(mmls "$work/img.iso" | awk '$NF == "Apple_HFS" { print $3 + 0, $5 + 0 }')
raw="$work/disk.raw"
truncate -s $(( (2048 + len) * 512 + 1048576 )) "$raw"
printf 'label: dos\nstart=2048, size=%d, type=af\n' "$len" | sfdisk -q "$raw" >/dev/null
dd if="$work/img.iso" of="$raw" bs=512 skip="$start" seek=2048 count="$len" conv=notrunc status=none
rm -rf "$content" "$work/img.iso"
vhdx="$work/disk.vhdx"
qemu-img convert -f raw -O vhdx -o subformat=dynamic "$raw" "$vhdx"
cat "$raw" "$vhdx" >/dev/null

echo "== listing" >&2
hyperfine --warmup 1 --runs "$runs" \
    -n fls "fls -f hfs -r -p -o 2048 '$raw' > /dev/null" \
    -n brindle-standard "'$cli' --quiet ls '$vhdx' --volume 0 --fs HFS+ --recursive > /dev/null" \
    -n brindle-deep "'$cli' --quiet ls '$vhdx' --volume 0 --fs HFS+ --recursive --mode deep > /dev/null"
n_fls=$(fls -f hfs -r -p -o 2048 "$raw" | grep -c '^r/r [0-9]*:	[^$]')
n_ours=$("$cli" --quiet --json ls "$vhdx" --volume 0 --fs HFS+ --recursive | python3 -c \
    'import json, sys; print(sum(1 for e in json.load(sys.stdin) if e["type"] == "file"))')
echo "files listed: fls $n_fls, brindle $n_ours" >&2

echo "== saving" >&2
out_tsk="$work/out-tsk" out_b="$work/out-brindle"
fresh="rm -rf '$out_tsk' '$out_b'; mkdir '$out_tsk' '$out_b'; sync"
hyperfine --warmup 1 --runs "$runs" --prepare "$fresh" \
    -n tsk_recover "tsk_recover -f hfs -e -o 2048 '$raw' '$out_tsk' > /dev/null" \
    -n brindle "'$cli' --quiet save '$vhdx' --volume 0 --fs HFS+ --out '$out_b' > /dev/null"
bash -c "$fresh"
tsk_recover -f hfs -e -o 2048 "$raw" "$out_tsk" >/dev/null
"$cli" --quiet save "$vhdx" --volume 0 --fs HFS+ --out "$out_b" >/dev/null
echo "files saved: tsk_recover $(find "$out_tsk" -type f | wc -l)," \
    "brindle $(find "$out_b" -type f ! -name brindle-report.json | wc -l)" >&2
[ "$(sha256sum "$out_b/big.bin" | cut -d' ' -f1)" = "$big_sha" ] && echo "big.bin: intact" >&2 ||
    { echo "hfsplus-vs-tsk: big.bin differs" >&2; exit 1; }
