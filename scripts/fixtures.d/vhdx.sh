# Containers whose structures no tool writes, edited from qemu-made ones with
# scripts/vhdx_edit.py (MS-VHDX byte for byte); qemu-img reads each edited
# container as the oracle.
#
#   vhdx-states   16 blocks of 1 MiB, every sector naming its block and
#                 sector; blocks 2, 4, 6 and 8 set ZERO, UNMAPPED, UNDEFINED
#                 and NOT_PRESENT while keeping their offsets (and stale
#                 bytes), and the header in force given a bad checksum so
#                 the other one is read.
#                 Oracle: raw.sha256 (qemu-img convert), zero_blocks.txt.
#   vhdx-dirty    the same kind of disk (block 12 zero) left with a pending
#                 log: block 12 allocated past the file's end with two sectors
#                 of data, two pages of block 5 rewritten. qemu-img refuses to
#                 read it as it is; `qemu-img check -r all` on a copy replays
#                 the log. Oracle: raw.sha256 (the replayed copy, converted),
#                 ignored-log.sha256 (the container before the log was left),
#                 container.sha256 (the dirty container itself, never changed).
EXTRA_SECTIONS+=(vhdx)

vhdx_pattern_disk() { # vhdx_pattern_disk RAW [ZERO_BLOCK]: 16 MiB, every sector names its block and sector
    python3 - "$1" "${2:--1}" <<'PY'
import sys
zero = int(sys.argv[2])
with open(sys.argv[1], "wb") as f:
    for block in range(16):
        for sector in range(2048):
            f.write(bytes(512) if block == zero else ((b"block %02d sector %04d " % (block, sector)) * 26)[:512])
PY
}

build_vhdx() {
    log "vhdx-states: block states with stale offsets, a damaged header"
    local raw="$WORK/vhdx-states.raw" dir
    vhdx_pattern_disk "$raw"
    rm -f "$WORK/vhdx-states.vhdx"
    qemu-img convert -f raw -O vhdx -o subformat=dynamic,block_size=1M "$raw" "$WORK/vhdx-states.vhdx"
    local edit="python3 scripts/vhdx_edit.py $WORK/vhdx-states.vhdx"
    $edit bat-state 2 2
    $edit bat-state 4 3
    $edit bat-state 6 1
    $edit bat-state 8 0
    $edit damage-header current
    compress_vhdx vhdx-states
    dir=$(new_oracle vhdx-states)
    local out
    out=$(write_image_oracle vhdx-states)
    python3 - "$out" "$dir/zero_blocks.txt" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
zero = [b for b in range(16) if data[b << 20:(b + 1) << 20] == bytes(1 << 20)]
assert zero == [2, 4, 6, 8], f"qemu reads other blocks as zeros: {zero}"
open(sys.argv[2], "w").write("".join(f"{b}\n" for b in zero))
PY

    log "vhdx-dirty: a pending log"
    raw="$WORK/vhdx-dirty.raw"
    local v="$WORK/vhdx-dirty.vhdx" copy="$WORK/vhdx-dirty-replayed.vhdx"
    vhdx_pattern_disk "$raw" 12
    rm -f "$v" "$copy"
    qemu-img convert -f raw -O vhdx -o subformat=dynamic,block_size=1M "$raw" "$v"
    dir=$(new_oracle vhdx-dirty)
    qemu-img convert -f vhdx -O raw "$v" "$WORK/vhdx-dirty-before.raw"
    sha "$WORK/vhdx-dirty-before.raw" >"$dir/ignored-log.sha256"
    leave_log_pending "$v" "$copy" vhdx-dirty
    sha "$WORK/vhdx-dirty-replayed.raw" >"$dir/raw.sha256"
    sha "$v" >"$dir/container.sha256"
    echo 16777216 >"$dir/virtual_size"
    compress_vhdx vhdx-dirty
}
