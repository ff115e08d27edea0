#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UBSan and runs each
# for FUZZ_SECONDS (default 60), seeded with the head of every fixture disk
# (the container structures all lie in its first MiBs).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLE_BUILD_TESTS=OFF -DBRINDLE_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_vhdx_open >/dev/null

seeds="$build/seeds/vhdx"
mkdir -p "$seeds" "$build/corpus/vhdx"
for archive in tests/fixtures/*.vhdx.xz fuzz/regressions/vhdx/*; do
  [ -e "$archive" ] || continue
  name=$(basename "$archive")
  case "$archive" in
    *.xz) xz -dc "$archive" | head -c 4194304 > "$seeds/$name" || true ;;
    *) cp "$archive" "$seeds/$name" ;;
  esac
done
echo "fuzz_vhdx_open: ${seconds}s" >&2
"$build/bin/fuzz_vhdx_open" -max_total_time="$seconds" -max_len=4194304 -rss_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 "$build/corpus/vhdx" "$seeds" 2>"$build/fuzz_vhdx_open.log" || {
  tail -50 "$build/fuzz_vhdx_open.log" >&2
  exit 1
}
grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$build/fuzz_vhdx_open.log" >&2 || true
