#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UBSan and runs each
# for FUZZ_SECONDS (default 60), seeded with the head of every fixture disk
# (the container structures all lie in its first MiBs).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLE_BUILD_TESTS=OFF -DBRINDLE_BUILD_FUZZ=ON -DBRINDLE_SKIP_SOURCES="${BRINDLE_SKIP_SOURCES:-}" >/dev/null
cmake --build "$build" --target fuzz_vhdx_open fuzz_volume_parse >/dev/null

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

run() {  # target corpus seeds max_len
  echo "$1: ${seconds}s" >&2
  "$build/bin/$1" -max_total_time="$seconds" -max_len="$4" -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 "$2" "$3" 2>"$build/$1.log" || {
    tail -50 "$build/$1.log" >&2
    exit 1
  }
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$build/$1.log" >&2 || true
}
run fuzz_vhdx_open "$build/corpus/vhdx" "$seeds" 4194304
run fuzz_volume_parse "$build/corpus/volume" "$volseeds" 2097152
