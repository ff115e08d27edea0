# vhdx-dirty-fat: a FAT16 volume (sector 2048, mkfs.fat and mtools) in a
# 16 MiB dynamic container (qemu-img, 1 MiB blocks) left with a pending log
# by scripts/vhdx_edit.py dirty: the log allocates the unused block 12 and
# rewrites two 512-byte sectors in block 5, inside BIG.BIN's clusters.
# Oracle: qemu-img check -r all replays the log on a copy; of that copy's
# raw disk, raw.sha256, mmls.txt and files.sha256 ("sha256  inode  path",
# icat of every allocated file); ignored-log.sha256 is files.sha256 of the
# disk as it lies, without the log; container.sha256 is the dirty
# container's own, which no command may change.
EXTRA_SECTIONS+=(vhdx-dirty-fat)

build_vhdx_dirty_fat() {
    log "vhdx-dirty-fat: a FAT16 volume under a pending log"
    local raw="$WORK/vhdx-dirty-fat.raw" v="$WORK/vhdx-dirty-fat.vhdx" copy="$WORK/vhdx-dirty-fat-replayed.vhdx"
    local m="$WORK/dirty-fat-media" len=$((16 * 2048 - 2048)) at=$((2048 * 512)) dir
    rm -rf "$m" && mkdir -p "$m"
    python3 - "$m" <<'PY'
import random, sys
rng = random.Random(51)
with open(f"{sys.argv[1]}/NOTE.TXT", "wb") as f:
    f.write(bytes(rng.getrandbits(8) for _ in range(3000)))
# Every 512 bytes of BIG.BIN say where in the file they lie (and compress well).
with open(f"{sys.argv[1]}/BIG.BIN", "wb") as f:
    for i in range(7 * 2048):
        line = b"BIG.BIN bytes %010d | " % (i * 512)
        f.write((line * 25)[:512])
PY
    rm -f "$raw" "$v" "$copy"
    truncate -s 16M "$raw"
    partition_mbr "$raw" "start=2048, size=$len, type=6"
    with_loop "$raw" 2048 "$len" mkfs_fat_at 16 2048 DIRTYFAT 46410051 -s 4
    local f
    for f in NOTE.TXT BIG.BIN; do MTOOLS_SKIP_CHECK=1 mcopy -i "$raw@@$at" "$m/$f" "::/$f"; done
    python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); assert d[12 << 20:13 << 20] == bytes(1 << 20), "block 12 is in use"' "$raw"
    qemu-img convert -f raw -O vhdx -o subformat=dynamic,block_size=1M "$raw" "$v"
    dir=$(new_oracle vhdx-dirty-fat)
    fat_files_oracle "$raw" "$dir/ignored-log.sha256"
    leave_log_pending "$v" "$copy" vhdx-dirty-fat
    sha "$WORK/vhdx-dirty-fat-replayed.raw" >"$dir/raw.sha256"
    mmls "$WORK/vhdx-dirty-fat-replayed.raw" >"$dir/mmls.txt"
    fat_files_oracle "$WORK/vhdx-dirty-fat-replayed.raw" "$dir/files.sha256"
    [ "$(grep ' /BIG.BIN$' "$dir/files.sha256")" != "$(grep ' /BIG.BIN$' "$dir/ignored-log.sha256")" ] ||
        die "vhdx-dirty-fat: the log does not change BIG.BIN"
    [ "$(grep ' /NOTE.TXT$' "$dir/files.sha256")" = "$(grep ' /NOTE.TXT$' "$dir/ignored-log.sha256")" ] ||
        die "vhdx-dirty-fat: the log changes NOTE.TXT"
    sha "$v" >"$dir/container.sha256"
    echo 16777216 >"$dir/virtual_size"
    compress_vhdx vhdx-dirty-fat
}
