#!/usr/bin/env bash
# The boot-record sweep (`volumes --advanced --no-skip`) against reading the
# same disk with `image`, side by side, on a 2 GiB dynamic VHDX whose every
# block is present and holds random data, warm cache. Target: the sweep takes
# at most 1.5 times as long as the image export.
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_init sweep-vs-image 5

head -c $((2048 * 1048576)) /dev/urandom > "$work/source.raw"
qemu-img convert -f raw -O vhdx -o subformat=dynamic "$work/source.raw" "$work/disk.vhdx"
rm -f "$work/source.raw"
cat "$work/disk.vhdx" > /dev/null

mkdir -p "$work/out"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  --prepare "rm -f $work/out/*; sync" \
  -n image "$cli --quiet image $work/disk.vhdx --out $work/out" \
  -n sweep "$cli --quiet volumes --advanced --no-skip $work/disk.vhdx"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"image {r['image']:.3f} s, sweep {r['sweep']:.3f} s, sweep/image = {r['sweep'] / r['image']:.2f} (target <= 1.5)")
PY
