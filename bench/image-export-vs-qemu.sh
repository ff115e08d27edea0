#!/usr/bin/env bash
# Side-by-side timing of the flat image export against `qemu-img convert -O raw`
# on a 2 GiB dynamic VHDX holding random data with a 200 MiB run of zeros,
# warm cache. Prints both times and their ratio; checks the images are equal.
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_init image-export-vs-qemu 5

raw="$work/source.raw"
head -c $((1024 * 1048576)) /dev/urandom > "$raw"
head -c $((200 * 1048576)) /dev/zero >> "$raw"
head -c $((824 * 1048576)) /dev/urandom >> "$raw"
qemu-img convert -f raw -O vhdx -o subformat=dynamic "$raw" "$work/disk.vhdx"
rm -f "$raw"
cat "$work/disk.vhdx" > /dev/null  # warm the cache

mkdir -p "$work/out"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  --prepare "rm -f $work/qemu.raw $work/out/*; sync" \
  -n qemu-img "qemu-img convert -f vhdx -O raw $work/disk.vhdx $work/qemu.raw" \
  -n brindle "$cli --quiet image $work/disk.vhdx --out $work/out"

rm -f "$work/qemu.raw" "$work/out/"*
qemu-img convert -f vhdx -O raw "$work/disk.vhdx" "$work/qemu.raw"
"$cli" --quiet image "$work/disk.vhdx" --out "$work/out"
cmp "$work/qemu.raw" "$work/out/disk.vhdx.img" && echo "images identical"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"qemu-img {r['qemu-img']:.3f} s, brindle {r['brindle']:.3f} s, "
      f"brindle/qemu-img = {r['brindle'] / r['qemu-img']:.2f}")
PY
