#!/usr/bin/env bash
# Installs what building and testing Brindle needs on Debian 12. Idempotent:
# quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config xz-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libssl-dev libmimalloc-dev zlib1g-dev
  clang libclang-rt-14-dev
  qt6-base-dev libqt6svg6
)
# Only with BRINDLE_BENCH_DEPS=1: the peers the benchmarks compare against.
if [ "${BRINDLE_BENCH_DEPS:-0}" = 1 ]; then
  packages+=(qemu-utils hyperfine)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup-deps: installing ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
