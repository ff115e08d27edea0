#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UBSan and runs each
# for FUZZ_SECONDS (default 60), FUZZ_JOBS of them at a time (default 1),
# seeded with the head of every fixture disk (the container structures all
# lie in its first MiBs), the volumes inside them, and the default signature
# settings. A target that fails leaves its input in build-fuzz/artifacts/;
# minimised (-minimize_crash=1), it belongs in fuzz/regressions/<target>/,
# which `make test` replays.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
build=build-fuzz
targets=(fuzz_vhdx_open fuzz_volume_parse fuzz_volume_save fuzz_candidates fuzz_settings)
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLE_BUILD_TESTS=OFF -DBRINDLE_BUILD_FUZZ=ON -DBRINDLE_SKIP_SOURCES="${BRINDLE_SKIP_SOURCES:-}" >/dev/null
cmake --build "$build" --target "${targets[@]}" >/dev/null

seeds="$build/seeds/vhdx"
mkdir -p "$seeds" "$build/corpus/vhdx"
for archive in tests/fixtures/*.vhdx.xz fuzz/regressions/fuzz_vhdx_open/*; do
  [ -e "$archive" ] || continue
  name=$(basename "$archive")
  case "$archive" in
    *.xz) xz -dc "$archive" | head -c 4194304 > "$seeds/$name" || true ;;
    *) cp "$archive" "$seeds/$name" ;;
  esac
done
# Volume seeds: the first MiBs of the raw disks inside the fixtures, made
# by the reader under test's own export (the container structures aside).
volseeds="$build/seeds/volume"
mkdir -p "$volseeds" "$build/corpus/volume"
for saved in fuzz/regressions/fuzz_volume_parse/*; do
  [ -e "$saved" ] && cp "$saved" "$volseeds/"
done
if [ -x build/bin/brindle-cli ]; then
  for archive in tests/fixtures/ntfs-mbr-dyn1m.vhdx.xz tests/fixtures/mbr-mixed.vhdx.xz \
                 tests/fixtures/exfat.vhdx.xz tests/fixtures/ext4-rich.vhdx.xz tests/fixtures/hfsplus-mbr.vhdx.xz; do
    [ -e "$archive" ] || continue
    name=$(basename "$archive" .vhdx.xz)
    tmp=$(mktemp -d)
    xz -dc "$archive" > "$tmp/$name.vhdx"
    build/bin/brindle-cli --quiet image "$tmp/$name.vhdx" --out "$tmp" >/dev/null 2>&1 || true
    if [ -e "$tmp/$name.vhdx.img" ]; then
      dd if="$tmp/$name.vhdx.img" of="$volseeds/$name-volume" bs=512 skip=2048 count=4096 status=none
      dd if="$tmp/$name.vhdx.img" of="$volseeds/$name-head" bs=512 count=2048 status=none
    fi
    rm -rf "$tmp"
  done
fi

# Settings seeds: the default records, the dialog's fields of a PNG, and
# the head of the carving fixture as the volume.
setseeds="$build/seeds/settings"
mkdir -p "$setseeds"
for saved in fuzz/regressions/fuzz_settings/*; do
  [ -e "$saved" ] && cp "$saved" "$setseeds/"
done
if [ -e build/bin/FileSetting.txt ] && [ -e tests/fixtures/carve.vhdx.xz ]; then
  tmp=$(mktemp -d)
  xz -dc tests/fixtures/carve.vhdx.xz > "$tmp/carve.vhdx"
  build/bin/brindle-cli --quiet image "$tmp/carve.vhdx" --out "$tmp" >/dev/null 2>&1 || true
  {
    printf '\x03'
    head -c $((3 * 177)) build/bin/FileSetting.txt
    printf 'png\n0x89,0x50,0x4E,0x47\n0x49,0x45,0x4E,0x44\n0\n0\n0\n0\n100000\n0\nImages\nn\n'
    [ -e "$tmp/carve.vhdx.img" ] && dd if="$tmp/carve.vhdx.img" bs=512 skip=2048 count=512 status=none
  } > "$setseeds/defaults-and-png"
  rm -rf "$tmp"
fi

mkdir -p "$build/artifacts"
run() {  # target corpus seeds max_len
  mkdir -p "$2"
  echo "$1: ${seconds}s" >&2
  "$build/bin/$1" -max_total_time="$seconds" -max_len="$4" -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$build/artifacts/$1-" -print_final_stats=1 "$2" "$3" 2>"$build/$1.log" || {
    tail -50 "$build/$1.log" >&2
    echo "$1 failed: the input is in $build/artifacts/" >&2
    return 1
  }
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$build/$1.log" >&2 || true
}
plan=(
  "fuzz_vhdx_open $build/corpus/vhdx $seeds 4194304"
  "fuzz_volume_parse $build/corpus/volume $volseeds 2097152"
  "fuzz_volume_save $build/corpus/save $volseeds 2097152"
  "fuzz_candidates $build/corpus/candidates $volseeds 2097152"
  "fuzz_settings $build/corpus/settings $setseeds 1048576"
)
failed=0
running=0
for line in "${plan[@]}"; do
  # shellcheck disable=SC2086
  run $line &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
