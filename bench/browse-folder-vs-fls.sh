#!/usr/bin/env bash
# The browse page opening a folder of 100,000 files (the "flat" disk of
# ntfs-ls-vs-fls.sh) next to The Sleuth Kit listing that one folder with
# `fls` on the raw bytes, warm cache. brindle-browse-bench drives the page
# model: the parse, then the folder opened and listed, the first rows
# described, a sort by name and the header's check box; it prints each
# step's time, and hyperfine times the whole command (parse included)
# against fls.
#
# Needs the flat disk in BENCH_CACHE (default /var/tmp/brindle-bench-cache),
# built by `BENCH_CACHE=... bench/ntfs-ls-vs-fls.sh`. RUNS=n (default 5).
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
cache=${BENCH_CACHE:-/var/tmp/brindle-bench-cache}
disk="$cache/ntfs-ls-flat-v1.vhdx"
tool=${BROWSE_BENCH:-build/bin/brindle-browse-bench}
runs=${RUNS:-5}
[ -f "$disk" ] || { echo "browse-folder-vs-fls: no $disk; run BENCH_CACHE=$cache bench/ntfs-ls-vs-fls.sh first" >&2; exit 1; }
[ -x "$tool" ] || cmake --build build --target brindle-browse-bench >/dev/null
work=$(mktemp -d /var/tmp/brindle-browse.XXXXXX)
trap 'rm -rf "$work"' EXIT
qemu-img convert -f vhdx -O raw "$disk" "$work/flat.raw"
inode=$(fls -o 2048 "$work/flat.raw" | awk -F'[ :\t]+' '$NF == "Flat" { print $2 }' | cut -d- -f1)
[ -n "$inode" ] || { echo "browse-folder-vs-fls: no Flat folder in fls's listing" >&2; exit 1; }
echo "fls lists $(fls -o 2048 "$work/flat.raw" "$inode" | wc -l) entries of Flat (inode $inode)" >&2
"$tool" "$disk" /Flat 3
hyperfine --warmup 1 --runs "$runs" \
  -n fls "fls -o 2048 '$work/flat.raw' $inode > /dev/null" \
  -n brindle-browse "'$tool' '$disk' /Flat 1 > /dev/null"
