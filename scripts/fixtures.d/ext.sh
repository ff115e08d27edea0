# ext2/3/4 volumes (section `ext`): ext4-rich, ext2-1k and ext3-small. Each
# is an MBR disk with one Linux partition at sector 2048, made by mke2fs -d
# (and, for ext4-rich, changed afterwards through a loop mount), with The
# Sleuth Kit's fls and icat as the oracle.
EXTRA_SECTIONS+=(ext)

EXT_TIME='2024-03-01 12:00:00 UTC'

ext_mkfs() { # ext_mkfs TYPE LABEL UUID CONTENT [MKE2FS OPTIONS...] TARGET  (CONTENT may be "")
    local type=$1 label=$2 uuid=$3 content=$4; shift 4
    local target=${!#}
    local opts=("${@:1:$#-1}")
    [ -n "$content" ] && opts+=(-d "$content")
    E2FSPROGS_FAKE_TIME=$(date -d "$EXT_TIME" +%s) \
        mke2fs -q -F -t "$type" -L "$label" -U "$uuid" -E "hash_seed=$uuid" "${opts[@]}" "$target"
}

ext_stamp_times() { # ext_stamp_times DIR  (fixed, distinct modification times)
    local i=0 f
    while IFS= read -r -d '' f; do
        touch -h -d "@$(($(date -d "$EXT_TIME" +%s) - 86400 * 30 + i * 3607))" "$f"
        i=$((i + 1))
    done < <(find "$1" -mindepth 1 -print0 | sort -z)
}

# An extent-mapped file in many pieces: debugfs writes small files in turn
# (keep, gap, keep, gap, ...), removes the gaps, then writes a file that
# its first-fit allocator spreads over them.
ext_fragment() { # ext_fragment CONTENT LOOP
    local c=$1 loop=$2 i n
    : >"$WORK/frag.cmds"
    echo "cd /Fragmented" >>"$WORK/frag.cmds"
    for ((i = 0; i < 12; i++)); do
        n=$(printf %04d "$i")
        gen text $((940 + i)) 4000 "Kept $n.
" >"$c/Fragmented/keep-$n.txt"
        gen text $((960 + i)) 8192 >"$WORK/gap-$n.bin"
        echo "write $c/Fragmented/keep-$n.txt keep-$n.txt" >>"$WORK/frag.cmds"
        echo "write $WORK/gap-$n.bin gap-$n.bin" >>"$WORK/frag.cmds"
    done
    for ((i = 0; i < 12; i++)); do echo "rm gap-$(printf %04d "$i").bin" >>"$WORK/frag.cmds"; done
    gen stamped 980 0 163840 >"$c/Fragmented/fragmented.bin"
    echo "write $c/Fragmented/fragmented.bin fragmented.bin" >>"$WORK/frag.cmds"
    E2FSPROGS_FAKE_TIME=$(date -d "$EXT_TIME" +%s) debugfs -w -f "$WORK/frag.cmds" "$loop" >/dev/null 2>&1
}

# Names of the entries that open the blocks of "Many Files" (its first
# block opens with "." and is left out), into $WORK/first-names.txt.
ext_first_entries() { # ext_first_entries LOOP
    debugfs -R 'blocks "/Many Files"' "$1" 2>/dev/null >"$WORK/many-blocks.txt"
    python3 - "$1" 4096 $(cat "$WORK/many-blocks.txt") >"$WORK/first-names.txt" <<'PYEOF'
import struct, sys
f = open(sys.argv[1], "rb"); bs = int(sys.argv[2])
for b in map(int, sys.argv[3:]):
    f.seek(b * bs); blk = f.read(bs)
    ino, rec, nl = struct.unpack_from("<IHB", blk, 0)
    name = blk[8:8 + nl].decode()
    if ino and name.startswith("file-"):
        print(name)
PYEOF
    [ -s "$WORK/first-names.txt" ] || die "ext4-rich: no block of Many Files opens with a file"
}

# Through the kernel: a preallocated file written only at its start (the
# rest stays an unwritten extent and reads as zeros), and deletions in the
# big folder, some of them the first entries of their blocks.
ext_kernel_changes() { # ext_kernel_changes CONTENT MOUNTPOINT
    local c=$1 mnt=$2 i
    fallocate -l 262144 "$mnt/Fragmented/preallocated.bin"
    gen text 902 5000 | dd of="$mnt/Fragmented/preallocated.bin" conv=notrunc,fsync status=none
    cp "$mnt/Fragmented/preallocated.bin" "$c/Fragmented/"
    local name
    for ((i = 1; i < 1200; i += 4)); do
        rm "$mnt/Many Files/file-$(printf %04d "$i").txt" "$c/Many Files/file-$(printf %04d "$i").txt"
    done
    while read -r name; do
        rm -f "$mnt/Many Files/$name" "$c/Many Files/$name"
    done <"$WORK/first-names.txt"
    rm "$mnt/Documents/first-to-go.txt" "$c/Documents/first-to-go.txt"
    touch -d "$EXT_TIME" "$mnt/Fragmented/preallocated.bin"
    sync
}

with_ext_mount() { # with_ext_mount CMD ARGS... LOOP  (CMD gets MOUNTPOINT last)
    local loop=${!#}
    local cmd=("${@:1:$#-1}")
    local mnt="$WORK/mnt"
    mkdir -p "$mnt"
    mount -t ext4 "$loop" "$mnt"
    MOUNTS+=("$mnt")
    "${cmd[@]}" "$mnt"
    sync
    umount "$mnt"
    unset 'MOUNTS[-1]'
}

ext_sparse() { # ext_sparse FILE BLOCK  -> holes at the start, in the middle and at the end
    local f=$1 bs=$2
    rm -f "$f"
    truncate -s $((bs * 40)) "$f"
    gen text 911 $((bs * 3)) "Data after a hole of five blocks.
" | dd of="$f" bs="$bs" seek=5 conv=notrunc status=none
    gen text 912 $((bs * 2 + 100)) "Data after a hole in the middle.
" | dd of="$f" bs="$bs" seek=20 conv=notrunc status=none
}

ext4_rich_content() { # ext4_rich_content DIR
    local c=$1 i
    rm -rf "$c"
    mkdir -p "$c/Documents/Reports/2024/Q1" "$c/Many Files" "$c/Fragmented" "$c/Sparse" "$c/Empty Folder" \
        "$c/Internationale/Café Société" "$c/Internationale/日本語" "$c/Links"
    gen text 901 700 "Brindle ext4 test volume.
" >"$c/readme.txt"
    gen text 903 2100 >"$c/Documents/first-to-go.txt"
    gen text 904 9000 >"$c/Documents/todo.txt"
    gen text 905 14000 >"$c/Documents/Reports/2024/Q1/summary.txt"
    gen random 906 70000 >"$c/Documents/Reports/noise.bin"
    gen text 907 2500 "Crème brûlée, façade, naïve.
" >"$c/Internationale/Café Société/crème brûlée.txt"
    gen text 908 1800 "日本語のテキスト。
" >"$c/Internationale/日本語/報告書 2024.txt"
    gen text 909 300 "Party 🎉
" >"$c/Internationale/party 🎉.txt"
    : >"$c/Documents/empty.txt"
    for ((i = 0; i < 1200; i++)); do
        printf 'Many Files entry %04d of 1200.\n' "$i" >"$c/Many Files/file-$(printf %04d "$i").txt"
    done
    ext_sparse "$c/Sparse/holes.bin" 4096
    ln -s ../readme.txt "$c/Links/fast-link"
    ln -s "../Documents/Reports/2024/Q1/summary.txt/../../../../Internationale/Café Société/crème brûlée.txt" \
        "$c/Links/slow-link"
    ln "$c/Documents/todo.txt" "$c/Links/todo-hardlink.txt"
    mkfifo "$c/Links/a-fifo"
    ext_stamp_times "$c"
}

ext2_content() { # ext2_content DIR
    local c=$1 i
    rm -rf "$c"
    mkdir -p "$c/Big" "$c/Small/Deeper"
    gen stamped 921 0 1048576 >"$c/Big/double-indirect.bin"  # 1024 blocks of 1 KiB
    gen text 922 13312 >"$c/Small/thirteen-blocks.txt"       # twelve direct + one indirect
    gen text 923 2047 >"$c/Small/Deeper/two-blocks.txt"
    ext_sparse "$c/Small/sparse.bin" 1024
    : >"$c/Small/empty.txt"
    ln -s "thirteen-blocks.txt" "$c/Small/link"
    # enough inodes in use that folders land in groups past the eighth
    for ((i = 0; i < 70; i++)); do
        printf 'Small file %02d.\n' "$i" >"$c/Small/f-$(printf %02d "$i").txt"
    done
    mkdir -p "$c/Zed/Deeper/Deepest"
    gen text 924 1500 >"$c/Zed/Deeper/Deepest/late.txt"
    gen text 925 700 >"$c/Zed/Deeper/after.txt"
    ext_stamp_times "$c"
}

# ext3-small uses every inode, so its last file sits in the highest inode.
ext3_content() { # ext3_content DIR FREE_INODES
    local c=$1 n=$2 i
    rm -rf "$c"
    mkdir -p "$c/Journalled"
    n=$((n - 1))
    for ((i = 0; i < n; i++)); do
        gen text $((930 + i)) $((500 + 997 * i)) >"$c/Journalled/file-$(printf %02d "$i").txt"
    done
    ext_stamp_times "$c"
}

write_ext_oracle() { # write_ext_oracle DIR RAW CONTENT
    # fls.txt, fls-long.txt, files.sha256 (regular files and symbolic links,
    # by icat; checked against what was written, a link against its target)
    local dir=$1 raw=$2 c=$3 meta path inode h want
    mmls "$raw" >"$dir/mmls.txt"
    fls -r -p -o 2048 "$raw" >"$dir/fls.txt"
    fls -r -p -l -o 2048 "$raw" >"$dir/fls-long.txt"
    : >"$dir/files.sha256"
    : >"$dir/links.txt"
    while IFS=$'\t' read -r meta path; do
        case "$meta" in r/r\ [0-9]* | l/l\ [0-9]*) ;; *) continue ;; esac
        [[ $meta == *" * "* || $path == \$* ]] && continue
        inode=${meta##* }
        inode=${inode%:}
        h=$(icat -o 2048 "$raw" "$inode" | sha256sum | cut -d' ' -f1)
        if [ -L "$c/$path" ]; then
            want=$(printf '%s' "$(readlink "$c/$path")" | sha256sum | cut -d' ' -f1)
        else
            [ -f "$c/$path" ] || die "fls lists '$path' which was never written"
            want=$(sha "$c/$path")
        fi
        if [ "$h" != "$want" ] && [ -L "$c/$path" ] && [ "$(readlink "$c/$path" | tr -d '\n' | wc -c)" -lt 60 ] &&
            [ "$h" = "$(head -c "$(readlink "$c/$path" | tr -d '\n' | wc -c)" /dev/zero | sha256sum | cut -d' ' -f1)" ]; then
            # icat gives zeros for a link whose target sits in the inode; the
            # oracle holds the target text
            printf 'fast_symlink %s %s\n' "$inode" "$path" >>"$dir/links.txt"
            h=$want
        fi
        [ "$h" = "$want" ] || die "icat of '$path' ($inode) differs from the written file"
        printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/files.sha256"
    done <"$dir/fls.txt"
    local n_written n_listed
    n_written=$(cd "$c" && find . \( -type f -o -type l \) | wc -l)
    n_listed=$(wc -l <"$dir/files.sha256")
    [ "$n_written" -eq "$n_listed" ] || die "$n_written files written, $n_listed found by fls"
}

ext_finish() { # ext_finish RAW NAME CONTENT
    local raw=$1 name=$2 c=$3 dir out
    to_vhdx "$raw" "$name" dynamic 1M
    dir=$(new_oracle "$name")
    out=$(write_image_oracle "$name")
    [ "$(cat "$dir/raw.sha256")" = "$(sha "$raw")" ] || die "$name: qemu's raw differs from the input raw"
    write_ext_oracle "$dir" "$out" "$c"
    echo "$out"
}

build_ext() {
    local raw c out dir ino sectors
    # ext4-rich: 32 MiB volume, mke2fs defaults for ext4 (64bit, extents,
    # flex_bg, metadata_csum, dir_index) with 4 KiB blocks, in four groups of
    # 2048 blocks so that descriptors past the first are read
    log "ext4-rich"
    sectors=65536
    raw=$(new_raw ext4-rich 34M)
    partition_mbr "$raw" "label-id: 0x45585434" "start=2048, size=$sectors, type=83"
    c="$WORK/ext4-rich.content"
    ext4_rich_content "$c"
    with_loop "$raw" 2048 "$sectors" ext_mkfs ext4 RICH-EXT4 45585434-0000-4000-8000-000000000011 "$c" -b 4096 -N 4096 -g 2048
    with_loop "$raw" 2048 "$sectors" ext_fragment "$c"
    with_loop "$raw" 2048 "$sectors" ext_first_entries
    with_loop "$raw" 2048 "$sectors" with_ext_mount ext_kernel_changes "$c"
    out=$(ext_finish "$raw" ext4-rich "$c")
    dir="$FIX/ext4-rich.oracle"
    dd if="$out" of="$WORK/ext4-rich.part" bs=512 skip=2048 count="$sectors" status=none
    ino=$(awk -F'  ' '$3 == "Fragmented/fragmented.bin" { print $2 }' "$dir/files.sha256")
    debugfs -R "ex <$ino>" "$WORK/ext4-rich.part" 2>/dev/null >"$WORK/ex.txt"
    sed 's/^/    /' "$WORK/ex.txt" >&2
    local depth extents
    depth=$(awk 'NR == 2 { print $2 }' "$WORK/ex.txt")
    extents=$(awk -v d="$depth" 'NR > 1 && $1 == d "/"' "$WORK/ex.txt" | wc -l)
    [ "${depth:-0}" -ge 1 ] && [ "$extents" -gt 4 ] || die "ext4-rich: fragmented.bin has depth ${depth:-0}, $extents extents"
    {
        echo "features $(dumpe2fs -h "$WORK/ext4-rich.part" 2>/dev/null | sed -n 's/^Filesystem features: *//p')"
        echo "groups $(dumpe2fs "$WORK/ext4-rich.part" 2>/dev/null | grep -c '^Group [0-9]')"
        echo "desc_size $(dumpe2fs -h "$WORK/ext4-rich.part" 2>/dev/null | sed -n 's/^Group descriptor size: *//p')"
        echo "fragmented $ino depth $depth leaf_extents $extents"
    } >"$dir/notes.txt"
    # folder blocks whose first entry was deleted: inode and name length 0,
    # the record length kept, live entries after it
    ino=$(sed -n 's/^d\/d \([0-9]*\):\tMany Files$/\1/p' "$dir/fls.txt")
    debugfs -R "blocks <$ino>" "$WORK/ext4-rich.part" 2>/dev/null >"$WORK/blocks.txt"
    python3 - "$WORK/ext4-rich.part" 4096 $(cat "$WORK/blocks.txt") >>"$dir/notes.txt" <<'PYEOF' || die "ext4-rich: no folder block starts with a wiped entry"
import struct, sys
f = open(sys.argv[1], "rb"); bs = int(sys.argv[2]); n = 0
for b in map(int, sys.argv[3:]):
    f.seek(b * bs); blk = f.read(bs)
    ino, rec, nl = struct.unpack_from("<IHB", blk, 0)
    if ino == 0 and nl == 0 and 12 <= rec < bs - 12 and struct.unpack_from("<I", blk, rec)[0] != 0:
        n += 1
print("wiped_first_entries %d" % n)
sys.exit(0 if n else 1)
PYEOF
    log "ext4-rich notes:"; sed 's/^/    /' "$dir/notes.txt" >&2
    rm -f "$out" "$raw" "$WORK/ext4-rich.part"

    # ext2-1k: 8 MiB ext2, 1 KiB blocks (block maps, double indirect), 32
    # groups of 256 blocks and only 8 inodes per group
    log "ext2-1k"
    sectors=16384
    raw=$(new_raw ext2-1k 10M)
    partition_mbr "$raw" "label-id: 0x45585432" "start=2048, size=$sectors, type=83"
    c="$WORK/ext2-1k.content"
    ext2_content "$c"
    with_loop "$raw" 2048 "$sectors" ext_mkfs ext2 SMALL-EXT2 45585432-0000-4000-8000-000000000012 "$c" -b 1024 -g 256 -N 256
    out=$(ext_finish "$raw" ext2-1k "$c")
    # a folder whose inode lies in group 8 or later (8 inodes per group)
    sed -n 's/^d\/d \([0-9]*\):\t\(.*\)$/late_folder \1 \2/p' "$FIX/ext2-1k.oracle/fls.txt" |
        awk '$2 > 64' >"$FIX/ext2-1k.oracle/notes.txt"
    [ -s "$FIX/ext2-1k.oracle/notes.txt" ] || die "ext2-1k: every folder sits in the first eight groups"
    rm -f "$out" "$raw"

    # ext3-small: 8 MiB ext3, 4 KiB blocks, every inode in use
    log "ext3-small"
    sectors=16384
    raw=$(new_raw ext3-small 10M)
    partition_mbr "$raw" "label-id: 0x45585433" "start=2048, size=$sectors, type=83"
    local total
    truncate -s $((sectors * 512)) "$WORK/probe.img"
    ext_mkfs ext3 SMALL-EXT3 45585433-0000-4000-8000-000000000013 "" -b 4096 -N 64 "$WORK/probe.img"
    total=$(dumpe2fs -h "$WORK/probe.img" 2>/dev/null | sed -n 's/^Inode count: *//p')
    rm -f "$WORK/probe.img"
    c="$WORK/ext3-small.content"
    ext3_content "$c" $((total - 11))
    with_loop "$raw" 2048 "$sectors" ext_mkfs ext3 SMALL-EXT3 45585433-0000-4000-8000-000000000013 "$c" -b 4096 -N 64
    out=$(ext_finish "$raw" ext3-small "$c")
    dd if="$out" of="$WORK/ext3.part" bs=512 skip=2048 count="$sectors" status=none
    dir="$FIX/ext3-small.oracle"
    ino=$(awk -F'  ' '{ print $2 }' "$dir/files.sha256" | sort -n | tail -1)
    [ "$ino" = "$total" ] || die "ext3-small: highest file inode $ino, inode count $total"
    echo "highest_inode $total" >"$dir/notes.txt"
    rm -f "$out" "$raw" "$WORK/ext3.part"
}
