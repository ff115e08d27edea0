# vhdx-child-fat: a checkpoint over a disk with a file system, the way a
# virtual machine leaves one. The parent (qemu-img, 1 MiB blocks) holds an
# MBR and a FAT16 volume at sector 2048 with three files (mkfs.fat, mtools);
# the child, written by scripts/vhdx_edit.py make-child, holds every 1 MiB
# block that mtools then changed on a copy of the disk (one file added, one
# overwritten, one deleted), so the volume reads whole only through both.
# Each chunk the child touches has its sector bitmap block, as Hyper-V
# writes them: libvhdi reads a chunk without one wrongly.
# Oracle: raw.sha256 (vhdimount's merged disk, which must be the changed
# copy byte for byte), sectors.txt, mmls.txt, fls.txt and files.sha256 ("sha256  inode
# path" of every allocated file, icat of the merged disk), parents.
EXTRA_SECTIONS+=(vhdx-child-fat)

build_vhdx_child_fat() {
    log "vhdx-child-fat: a FAT16 volume read through a child and its parent"
    export PYTHONDONTWRITEBYTECODE=1
    need vhdimount libvhdi-utils
    local parent="$WORK/vhdx-child-fat-parent.raw" child="$WORK/vhdx-child-fat.raw" m="$WORK/child-fat-media"
    local len=$((32 * 2048 - 2048)) at=$((2048 * 512)) dir
    rm -rf "$m" && mkdir -p "$m"
    python3 - "$m" <<'PY'
import random, sys
rng = random.Random(41)
for name, size in (("KEEP.BIN", 300000), ("CHANGE.TXT", 5000), ("GONE.BIN", 200000), ("NEW.BIN", 400000),
                   ("CHANGED.TXT", 7000)):
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(size)))
PY
    rm -f "$parent"
    truncate -s 32M "$parent"
    partition_mbr "$parent" "start=2048, size=$len, type=6"
    with_loop "$parent" 2048 "$len" mkfs_fat_at 16 2048 CHILDFAT 46410041 -s 4
    local f
    for f in KEEP.BIN CHANGE.TXT GONE.BIN; do
        MTOOLS_SKIP_CHECK=1 mcopy -i "$parent@@$at" "$m/$f" "::/$f"
    done
    rm -f "$WORK/vhdx-child-fat-parent.vhdx"
    qemu-img convert -f raw -O vhdx -o subformat=dynamic,block_size=1M "$parent" "$WORK/vhdx-child-fat-parent.vhdx"
    dir=$(new_oracle vhdx-child-fat-parent)
    write_image_oracle vhdx-child-fat-parent >/dev/null
    chain_header_guid "$WORK/vhdx-child-fat-parent.vhdx" >"$dir/data_write_guid"
    compress_vhdx vhdx-child-fat-parent

    cp "$parent" "$child"
    MTOOLS_SKIP_CHECK=1 mdel -i "$child@@$at" ::/GONE.BIN
    MTOOLS_SKIP_CHECK=1 mcopy -o -i "$child@@$at" "$m/CHANGED.TXT" ::/CHANGE.TXT
    MTOOLS_SKIP_CHECK=1 mcopy -i "$child@@$at" "$m/NEW.BIN" ::/NEW.BIN
    local plan
    plan=$(python3 - "$parent" "$child" <<'PY'
import sys
a, b = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
MiB = 1 << 20
print(",".join(f"{k}:full" for k in range(len(a) // MiB) if a[k * MiB:(k + 1) * MiB] != b[k * MiB:(k + 1) * MiB]))
PY
)
    [ -n "$plan" ] || die "vhdx-child-fat: mtools changed nothing"
    log "vhdx-child-fat: the child holds blocks $plan"
    chain_child vhdx-child-fat vhdx-child-fat-parent "$parent" --relative '.\vhdx-child-fat-parent.vhdx' \
        --seed 41 --plan "$plan" --child-raw "$child" --all-bitmaps yes
    cmp "$WORK/vhdx-child-fat.expect.raw" "$child" || die "vhdx-child-fat: the generator did not write the changed disk"
    chain_oracle vhdx-child-fat vhdx-child-fat-parent
    dir="$FIX/vhdx-child-fat.oracle"
    [ "$(cat "$dir/raw.sha256")" = "$(sha "$child")" ] || die "vhdx-child-fat: vhdimount does not read the changed disk"
    mmls "$child" >"$dir/mmls.txt"
    fls -r -p -o 2048 "$child" >"$dir/fls.txt"
    fat_files_oracle "$child" "$dir/files.sha256"
    grep -q ' /NEW.BIN$' "$dir/files.sha256" && ! grep -q ' /GONE.BIN$' "$dir/files.sha256" ||
        die "vhdx-child-fat: fls does not show the child's changes"
    [ "$(grep ' /CHANGE.TXT$' "$dir/files.sha256" | cut -d' ' -f1)" = "$(sha "$m/CHANGED.TXT")" ] ||
        die "vhdx-child-fat: icat does not give the overwritten file"
}
