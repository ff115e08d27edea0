# The set-up every benchmark script shares; sourced right after
# `set -euo pipefail`.

# bench_init NAME [DEFAULT_RUNS]: works from the repository root and sets
#   cli    brindle-cli to time (CLI, default build/bin/brindle-cli), absolute
#   runs   hyperfine runs per command (RUNS, default DEFAULT_RUNS or 3)
#   cache  folder keeping built disks between runs (BENCH_CACHE, may be empty)
#   work   a scratch folder (BENCH_DIR, default a fresh one under /var/tmp),
#          removed at exit after $mnt is unmounted and $loop detached
bench_init() {
    BENCH_NAME=$1
    cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."
    cli=$(readlink -f "${CLI:-build/bin/brindle-cli}")
    runs=${RUNS:-${2:-3}}
    cache=${BENCH_CACHE:-}
    work=${BENCH_DIR:-$(mktemp -d /var/tmp/brindle-bench.XXXXXX)}
    mnt="$work/mnt"
    loop=
    export LC_ALL=C.UTF-8
    trap bench_cleanup EXIT
    [ -x "$cli" ] || bench_die "no $cli; build first (make build)"
}

bench_die() {
    echo "$BENCH_NAME: $*" >&2
    exit 1
}

bench_cleanup() {
    set +e
    mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
    [ -n "$loop" ] && losetup -d "$loop"
    if grep -q " $work/" /proc/mounts; then
        echo "$BENCH_NAME: something is still mounted under $work; not removing it" >&2
    else
        rm -rf "$work"
    fi
}

# need COMMAND PACKAGE: installs the Debian package when the command is missing.
apt_updated=0
need() {
    command -v "$1" >/dev/null 2>&1 && return 0
    if [ "$apt_updated" -eq 0 ]; then apt-get update -qq; apt_updated=1; fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
    command -v "$1" >/dev/null 2>&1 || bench_die "cannot install $1 ($2)"
}

# bench_disk NAME BUILD [ARGS...]: sets $disk to NAME.vhdx, built by
# `BUILD ARGS... PATH`, in $cache when set (and reused from there), else in $work.
bench_disk() {
    local name=$1 build=$2
    shift 2
    if [ -n "$cache" ]; then
        mkdir -p "$cache"
        disk="$cache/$name.vhdx"
        if [ -f "$disk" ]; then
            echo "using $disk" >&2
            return 0
        fi
    else
        disk="$work/$name.vhdx"
    fi
    "$build" "$@" "$disk"
}

# wait_quiet [SECONDS]: before timing, waits until no other benchmark or
# build process (hyperfine, fls, tsk_recover, ninja) has been seen for 30 s,
# polling every 5 s, at most SECONDS (default 600); then goes on with a warning.
wait_quiet() {
    local limit=${1:-600} waited=0 quiet=0
    while [ "$quiet" -lt 30 ]; do
        if pgrep -x hyperfine >/dev/null || pgrep -x fls >/dev/null || pgrep -x tsk_recover >/dev/null ||
            pgrep -x ninja >/dev/null; then
            [ "$waited" -eq 0 ] && echo "waiting for running hyperfine/fls/tsk_recover/ninja processes to end" >&2
            quiet=0
        else
            quiet=$((quiet + 5))
        fi
        if [ "$waited" -ge "$limit" ]; then
            echo "$BENCH_NAME: other processes still running after $limit s; timing anyway" >&2
            return 0
        fi
        sleep 5
        waited=$((waited + 5))
    done
    [ "$waited" -gt 30 ] && echo "waited $waited s for other processes" >&2
    return 0
}
