# Deleted files on ext2 and ext4 (section `ext-deleted`), each an MBR disk
# with its (first) Linux partition at sector 2048:
#
#   ext2-deleted  16 MiB ext2 (1 KiB blocks) made by mke2fs -d; debugfs then
#                 removes files (one block, indirect, double indirect) and a
#                 folder tree, which keeps the names in the folders' slack and
#                 the deleted inodes' block maps, and writes a file that takes
#                 the inode of one deleted name. Oracle: fls -r -p (-d) and
#                 icat of every deleted inode, and the sha256 of what was
#                 written; for damage tests, where debugfs puts two files'
#                 maps (notes.txt).
#   ext2-noroot   ext2-deleted with its root inode (2) zeroed; the oracle is
#                 ext2-deleted's listing from before the damage.
#   ext4-deleted  32 MiB ext4 (4 KiB blocks, journal) filled and emptied
#                 through the kernel: write, sync, delete, sync. The kernel
#                 wipes the deleted names and block maps; the journal keeps
#                 the inode table and folder blocks from before. Oracle: the
#                 sha256 of what was written, fls -r -p -d and icat (which
#                 get none of the deleted files back), and the journal's
#                 copies listed by debugfs. A second 8 MiB ext4 volume after
#                 it holds ext4-rich's fragmented file (an extent index node),
#                 written by debugfs over the blocks of the gap files it
#                 removed (oracle files frag-*); a third one made with
#                 project quota and an orphan file, the file system's own
#                 files in ordinary inodes no folder names (own-*).
EXTRA_SECTIONS+=(ext-deleted)

# fls -r -p -d, and for each deleted regular file the sha256 of icat's
# output: "<sha>  <inode>  <path>" in icat.sha256.
ext_deleted_oracle() { # ext_deleted_oracle DIR RAW [START [PREFIX]]
    local dir=$1 raw=$2 off=${3:-2048} pre=${4:-} meta path inode
    fls -r -p -d -o "$off" "$raw" >"$dir/${pre}fls-deleted.txt"
    : >"$dir/${pre}icat.sha256"
    while IFS=$'\t' read -r meta path; do
        case "$meta" in r/r\ \*\ [0-9]* | -/r\ \*\ [0-9]*) ;; *) continue ;; esac
        [[ $meta == *realloc* ]] && continue
        inode=${meta##* }
        inode=${inode%:}
        printf '%s  %s  %s\n' "$(icat -o "$off" "$raw" "$inode" | sha256sum | cut -d' ' -f1)" "$inode" "$path" \
            >>"$dir/${pre}icat.sha256"
    done <"$dir/${pre}fls-deleted.txt"
}

ext_gone() { # ext_gone CONTENT GONE PATH...  (moves written files out of CONTENT)
    local c=$1 g=$2 p; shift 2
    for p in "$@"; do
        mkdir -p "$(dirname "$g/$p")"
        mv "$c/$p" "$g/$p"
    done
}

ext_deleted_sha() { # ext_deleted_sha GONE  -> "<sha>  <path>" of every file moved out
    (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | while IFS= read -r p; do
        printf '%s  %s\n' "$(sha256sum "$p" | cut -d' ' -f1)" "$p"
    done)
}

# Where a file's map lies, for tests that damage it: the byte of its inode
# in the volume, its first data block, its first indirect block (0 without
# one) and the block bitmap and bit of that first data block, by debugfs
# and dumpe2fs.
ext_damage_notes() { # ext_damage_notes PART BLOCK_SIZE PATH|<INODE>
    local part=$1 bs=$2 f=$3 ino at stat first ind group bitmap bpg fdb
    ino=$(debugfs -R "stat \"$f\"" "$part" 2>/dev/null | sed -n 's/^Inode: \([0-9]*\) .*/\1/p')
    at=$(debugfs -R "imap <$ino>" "$part" 2>/dev/null |
        sed -n 's/.*located at block \([0-9]*\), offset \(0x[0-9a-f]*\).*/\1 \2/p' |
        while read -r b o; do echo $((b * bs + o)); done)
    stat=$(debugfs -R "stat <$ino>" "$part" 2>/dev/null | sed -n '/^BLOCKS:/,$p' | tr '\n' ' ')
    first=$(sed -n 's/.*(0[-)][^:]*:\([0-9]*\).*/\1/p' <<<"$stat")
    ind=$(sed -n 's/.*(IND):\([0-9]*\).*/\1/p' <<<"$stat")
    bpg=$(dumpe2fs -h "$part" 2>/dev/null | sed -n 's/^Blocks per group: *//p')
    fdb=$(dumpe2fs -h "$part" 2>/dev/null | sed -n 's/^First block: *//p')
    group=$(((first - fdb) / bpg))
    bitmap=$(dumpe2fs "$part" 2>/dev/null | sed -n "/^Group $group:/,/^Group/p" | sed -n 's/.*Block bitmap at \([0-9]*\).*/\1/p' | head -1)
    [ -n "$ino" ] && [ -n "$at" ] && [ -n "$first" ] && [ -n "$bitmap" ] || die "no map positions for $f"
    echo "map $f inode $ino inode_byte $at first_block $first indirect ${ind:-0} bitmap_block $bitmap bit $(((first - fdb) % bpg))"
}

ext2_deleted_content() { # ext2_deleted_content DIR
    local c=$1
    rm -rf "$c"
    mkdir -p "$c/Keep" "$c/Gone/Deeper"
    gen text 1001 500 "Brindle ext2 volume with deleted files.
" >"$c/readme.txt"
    gen text 1002 5000 >"$c/Keep/report.txt"
    gen random 1003 51200 >"$c/Keep/table.bin"
    gen text 1004 900 >"$c/notes-deleted.txt"                # one block
    gen text 1005 20000 >"$c/Keep/indirect-deleted.txt"      # twelve direct, then indirect
    gen stamped 1006 0 307200 >"$c/double-deleted.bin"       # past 268 KiB: double indirect
    gen text 1007 3000 >"$c/Gone/first.txt"
    gen random 1008 40000 >"$c/Gone/second.bin"
    gen text 1009 1500 >"$c/Gone/Deeper/third.txt"
    gen text 1010 4000 >"$c/reused-name.txt"
    ext_stamp_times "$c"
}

# The name reused-name.txt goes first and Keep/newcomer.bin takes its inode
# (the lowest free one), so that name is left in the root folder's slack
# pointing at a live file; the rest are removed after it and keep their
# inodes.
ext2_deletions() { # ext2_deletions CONTENT GONE LOOP
    local c=$1 g=$2 loop=$3
    gen text 1011 3000 "A newer file in the inode of a deleted name.
" >"$c/Keep/newcomer.bin"
    cat >"$WORK/rm.cmds" <<EOF
rm reused-name.txt
cd Keep
write $c/Keep/newcomer.bin newcomer.bin
cd /
rm notes-deleted.txt
rm Keep/indirect-deleted.txt
rm double-deleted.bin
rm Gone/Deeper/third.txt
rmdir Gone/Deeper
rm Gone/first.txt
rm Gone/second.bin
rmdir Gone
EOF
    E2FSPROGS_FAKE_TIME=$(($(date -d "$EXT_TIME" +%s) + 3600)) debugfs -w -f "$WORK/rm.cmds" "$loop" >/dev/null 2>&1
    ext_gone "$c" "$g" reused-name.txt notes-deleted.txt Keep/indirect-deleted.txt double-deleted.bin \
        Gone/Deeper/third.txt Gone/first.txt Gone/second.bin
    rmdir "$c/Gone/Deeper" "$c/Gone"
    touch -d "$EXT_TIME" "$c/Keep/newcomer.bin"
}

# Through the kernel: files are written and synced, then some of them and a
# folder tree are removed and synced again.
ext4_deleted_changes() { # ext4_deleted_changes CONTENT GONE MOUNTPOINT
    local c=$1 g=$2 mnt=$3
    mkdir -p "$mnt/Docs" "$mnt/Old/Inner"
    gen text 1021 600 "Brindle ext4 volume with deleted files.
" >"$mnt/readme.txt"
    gen text 1022 9000 >"$mnt/Docs/letter.txt"
    gen random 1023 204800 >"$mnt/Docs/photo.bin"
    gen text 1024 3000 >"$mnt/notes.txt"
    gen text 1025 7000 >"$mnt/Docs/stays.txt"
    gen text 1026 2500 >"$mnt/Old/old-plan.txt"
    gen random 1027 60000 >"$mnt/Old/Inner/archive.bin"
    sync
    rm -rf "$c"
    mkdir -p "$c"
    cp -a "$mnt/." "$c/"
    rm -rf "$c/lost+found"
    sleep 1
    rm "$mnt/Docs/letter.txt" "$mnt/Docs/photo.bin" "$mnt/notes.txt"
    rm -r "$mnt/Old"
    sync
    ext_gone "$c" "$g" Docs/letter.txt Docs/photo.bin notes.txt Old/old-plan.txt Old/Inner/archive.bin
    rm -r "$c/Old"
}

# For each deleted file: its inode (from the journal's copies, since the
# names are gone), the fs block of the inode table holding it, and every
# copy of that block the journal logged, with the inode's size and extent
# count in each copy (python reads the copies debugfs points at).
ext4_journal_notes() { # ext4_journal_notes PART DIR
    local part=$1 dir=$2
    debugfs -R "dump <8> $WORK/journal.bin" "$part" >/dev/null 2>&1
    dumpe2fs -h "$part" 2>/dev/null >"$WORK/dumpe2fs.txt"
    {
        echo "features $(sed -n 's/^Filesystem features: *//p' "$WORK/dumpe2fs.txt")"
        echo "journal_features $(sed -n 's/^Journal features: *//p' "$WORK/dumpe2fs.txt")"
    } >"$dir/notes.txt"
    local ipg isz bs ino blk
    ipg=$(sed -n 's/^Inodes per group: *//p' "$WORK/dumpe2fs.txt")
    isz=$(sed -n 's/^Inode size: *//p' "$WORK/dumpe2fs.txt")
    bs=$(sed -n 's/^Block size: *//p' "$WORK/dumpe2fs.txt")
    : >"$WORK/logged.txt"
    # the deleted inodes TSK sees (it finds them without names)
    for ino in $(awk '{ print $2 }' "$dir/icat.sha256"); do
        blk=$(debugfs -R "imap <$ino>" "$part" 2>/dev/null | sed -n 's/.*located at block \([0-9]*\),.*/\1/p')
        # -O: the old transactions too (the journal is clean after the unmount)
        debugfs -R "logdump -O -b $blk" "$part" 2>/dev/null |
            sed -n "s/.*FS block $blk logged at sequence [0-9]*, journal block \([0-9]*\).*/$ino $blk \1/p" \
                >>"$WORK/logged.txt"
    done
    # where each copy lies in the volume
    local jb
    while read -r ino blk jb; do
        echo "$ino $blk $jb $(debugfs -R "bmap <8> $jb" "$part" 2>/dev/null)"
    done <"$WORK/logged.txt" >"$WORK/logged-at.txt"
    python3 - "$WORK/journal.bin" "$bs" "$ipg" "$isz" "$WORK/logged-at.txt" >>"$dir/notes.txt" <<'PYEOF'
import struct, sys
j = open(sys.argv[1], "rb"); bs, ipg, isz = map(int, sys.argv[2:5])
for line in open(sys.argv[5]):
    ino, blk, jb, where = map(int, line.split())
    j.seek(jb * bs); copy = j.read(bs)
    at = ((ino - 1) % ipg) * isz % bs
    size = struct.unpack_from("<I", copy, at + 4)[0] | struct.unpack_from("<I", copy, at + 0x6C)[0] << 32
    flags = struct.unpack_from("<I", copy, at + 0x20)[0]
    magic, entries = struct.unpack_from("<HH", copy, at + 0x28)
    extents = entries if flags & 0x80000 and magic == 0xF30A else 0
    print("logged inode %d fs_block %d journal_block %d volume_block %d size %d extents %d" % (ino, blk, jb, where, size, extents))
PYEOF
}

ext4_deleted_mkfs() { # ext4_deleted_mkfs LOOP
    local uuid=45584434-0000-4000-8000-000000000022
    E2FSPROGS_FAKE_TIME=$(date -d "$EXT_TIME" +%s) mke2fs -q -F -t ext4 -L DELETED-EXT4 -U "$uuid" -b 4096 \
        -E "hash_seed=$uuid,lazy_itable_init=0,lazy_journal_init=0" "$1"
}

build_ext_deleted() {
    local raw c g out dir sectors part
    # ext2-deleted
    log "ext2-deleted"
    sectors=32768
    raw=$(new_raw ext2-deleted 18M)
    partition_mbr "$raw" "label-id: 0x45584432" "start=2048, size=$sectors, type=83"
    c="$WORK/ext2-deleted.content"
    g="$WORK/ext2-deleted.gone"
    rm -rf "$g"
    ext2_deleted_content "$c"
    with_loop "$raw" 2048 "$sectors" ext_mkfs ext2 DELETED-EXT2 45584432-0000-4000-8000-000000000021 "$c" -b 1024 -N 512
    with_loop "$raw" 2048 "$sectors" ext2_deletions "$c" "$g"
    out=$(ext_finish "$raw" ext2-deleted "$c")
    dir="$FIX/ext2-deleted.oracle"
    ext_deleted_sha "$g" >"$dir/deleted.sha256"
    ext_deleted_oracle "$dir" "$out"
    grep -q 'reused-name.txt' "$dir/fls-deleted.txt" && grep 'reused-name.txt' "$dir/fls-deleted.txt" | grep -q realloc ||
        die "ext2-deleted: reused-name.txt is not a name whose inode was reused"
    # TSK must get back the deleted files whose blocks nobody took
    local n
    n=$(awk 'NR == FNR { want[$2] = $1; next } ($3 in want) && want[$3] == $1' "$dir/deleted.sha256" "$dir/icat.sha256" | wc -l)
    [ "$n" -ge 5 ] || die "ext2-deleted: icat recovers only $n deleted files"
    echo "icat_recovers $n" >"$dir/notes.txt"
    log "ext2-deleted: icat gets $n deleted files back"
    dd if="$out" of="$WORK/ext2.part" bs=512 skip=2048 count="$sectors" status=none
    ext_damage_notes "$WORK/ext2.part" 1024 "Keep/table.bin" >>"$dir/notes.txt"
    ext_damage_notes "$WORK/ext2.part" 1024 "<$(awk '$3 == "double-deleted.bin" { print $2 }' "$dir/icat.sha256")>" \
        >>"$dir/notes.txt"

    # ext2-noroot: the same volume with inode 2 zeroed
    log "ext2-noroot"
    local at isz
    at=$(debugfs -R "imap <2>" "$WORK/ext2.part" 2>/dev/null |
        sed -n 's/.*located at block \([0-9]*\), offset \(0x[0-9a-f]*\).*/\1 \2/p' |
        while read -r b o; do echo $((b * 1024 + o)); done)
    isz=$(dumpe2fs -h "$WORK/ext2.part" 2>/dev/null | sed -n 's/^Inode size: *//p')
    [ -n "$at" ] && [ -n "$isz" ] || die "ext2-noroot: cannot place inode 2"
    cp "$out" "$WORK/ext2-noroot.raw"
    dd if=/dev/zero of="$WORK/ext2-noroot.raw" bs=1 seek=$((2048 * 512 + at)) count="$isz" conv=notrunc status=none
    to_vhdx "$WORK/ext2-noroot.raw" ext2-noroot dynamic 1M
    local nd
    nd=$(new_oracle ext2-noroot)
    write_image_oracle ext2-noroot >/dev/null
    for f in mmls.txt fls.txt fls-long.txt files.sha256 fls-deleted.txt; do cp "$dir/$f" "$nd/$f"; done
    fls -r -p -o 2048 "$WORK/ext2-noroot.raw" >"$nd/fls-damaged.txt" 2>&1 || true
    echo "root_inode_zeroed byte $at length $isz" >"$nd/notes.txt"
    rm -f "$out" "$raw" "$WORK/ext2.part" "$WORK/ext2-noroot.raw" "$WORK/ext2-noroot.out.raw"

    # ext4-deleted: the kernel's volume at 2048, debugfs's fragmented one after it
    log "ext4-deleted"
    sectors=65536
    local sectors2=16384 start2=$((2048 + 65536))
    local start3=$((start2 + sectors2))
    raw=$(new_raw ext4-deleted 50M)
    partition_mbr "$raw" "label-id: 0x45584434" "start=2048, size=$sectors, type=83" \
        "start=$start2, size=$sectors2, type=83" "start=$start3, size=$sectors2, type=83"
    c="$WORK/ext4-deleted.content"
    g="$WORK/ext4-deleted.gone"
    rm -rf "$c" "$g"
    mkdir -p "$c"
    # inode tables and journal written out by mke2fs, so the kernel's lazy
    # init writes nothing of its own
    with_loop "$raw" 2048 "$sectors" ext4_deleted_mkfs
    with_loop "$raw" 2048 "$sectors" with_ext_mount ext4_deleted_changes "$c" "$g"
    # the second volume: ext4-rich's fragmented file (an extent tree with an
    # index node) over the blocks of the gap files debugfs removed
    local c2="$WORK/ext4-frag.content"
    rm -rf "$c2"
    mkdir -p "$c2/Fragmented"
    with_loop "$raw" "$start2" "$sectors2" ext_mkfs ext4 FRAG-EXT4 45584434-0000-4000-8000-000000000023 "$c2" -b 4096
    with_loop "$raw" "$start2" "$sectors2" ext_fragment "$c2"
    # the third volume: files of the file system's own in ordinary inodes
    # (project quota, orphan file) that no folder names
    local c3="$WORK/ext4-own.content"
    rm -rf "$c3"
    mkdir -p "$c3/Folder"
    gen text 1031 3000 >"$c3/Folder/inside.txt"
    gen text 1032 900 >"$c3/top.txt"
    ext_stamp_times "$c3"
    with_loop "$raw" "$start3" "$sectors2" ext_mkfs ext4 OWN-EXT4 45584434-0000-4000-8000-000000000024 "$c3" -b 4096 \
        -O orphan_file,quota,project
    out=$(ext_finish "$raw" ext4-deleted "$c")
    dir="$FIX/ext4-deleted.oracle"
    ext_deleted_sha "$g" >"$dir/deleted.sha256"
    ext_deleted_oracle "$dir" "$out"
    part="$WORK/ext4-deleted.part"
    dd if="$out" of="$part" bs=512 skip=2048 count="$sectors" status=none
    ext4_journal_notes "$part" "$dir"
    log "ext4-deleted notes:"; sed 's/^/    /' "$dir/notes.txt" >&2
    # TSK gets no deleted file's bytes back; the journal holds a copy of each
    # deleted inode with its extents from before the deletion
    awk 'NR == FNR { want[$1] = 1; next } ($1 in want)' "$dir/deleted.sha256" "$dir/icat.sha256" | grep -q . &&
        die "ext4-deleted: icat recovers a deleted file"
    grep -Eq '^logged .* extents [1-9]' "$dir/notes.txt" || die "ext4-deleted: no journal copy with extents"

    # the second volume's oracle, files prefixed frag-
    fls -r -p -o "$start2" "$out" >"$dir/frag-fls.txt"
    ext_deleted_oracle "$dir" "$out" "$start2" frag-
    : >"$dir/frag-files.sha256"
    local meta path
    while IFS=$'\t' read -r meta path; do
        case "$meta" in r/r\ [0-9]*) ;; *) continue ;; esac
        ino=${meta##* }
        ino=${ino%:}
        [ "$(icat -o "$start2" "$out" "$ino" | sha256sum | cut -d' ' -f1)" = "$(sha "$c2/$path")" ] ||
            die "ext4-deleted: icat of $path on the second volume differs from the written file"
        printf '%s  %s  %s\n' "$(sha "$c2/$path")" "$ino" "$path" >>"$dir/frag-files.sha256"
    done <"$dir/frag-fls.txt"
    (cd "$WORK" && for f in gap-*.bin; do printf '%s  Fragmented/%s\n' "$(sha "$f")" "$f"; done) >"$dir/frag-deleted.sha256"
    local part2="$WORK/ext4-frag.part" ino leaf
    dd if="$out" of="$part2" bs=512 skip="$start2" count="$sectors2" status=none
    ino=$(debugfs -R "stat Fragmented/fragmented.bin" "$part2" 2>/dev/null | sed -n 's/^Inode: \([0-9]*\) .*/\1/p')
    # the extent tree's level-1 node: the physical block the root's index entry names
    leaf=$(debugfs -R "ex <$ino>" "$part2" 2>/dev/null | awk '$1 == "0/" { print $8; exit }')
    [ -n "$leaf" ] && [ "$leaf" -gt 0 ] || die "ext4-deleted: fragmented.bin has no index node"
    {
        echo "volume $start2 sectors $sectors2"
        echo "extent_node Fragmented/fragmented.bin inode $ino block $leaf"
    } >"$dir/frag-notes.txt"
    # every gap's blocks went to the fragmented file, so icat gives its bytes
    awk 'NR == FNR { want[$1] = 1; next } ($1 in want)' "$dir/frag-deleted.sha256" "$dir/frag-icat.sha256" | grep -q . &&
        die "ext4-deleted: a gap kept its bytes"
    [ -s "$dir/frag-icat.sha256" ] || die "ext4-deleted: fls lists no deleted gap"
    rm -f "$part2"

    # the third volume's oracle, files prefixed own-
    fls -r -p -o "$start3" "$out" >"$dir/own-fls.txt"
    : >"$dir/own-files.sha256"
    while IFS=$'\t' read -r meta path; do
        case "$meta" in r/r\ [0-9]*) ;; *) continue ;; esac
        ino=${meta##* }
        ino=${ino%:}
        [ "$(icat -o "$start3" "$out" "$ino" | sha256sum | cut -d' ' -f1)" = "$(sha "$c3/$path")" ] ||
            die "ext4-deleted: icat of $path on the third volume differs from the written file"
        printf '%s  %s  %s\n' "$(sha "$c3/$path")" "$ino" "$path" >>"$dir/own-files.sha256"
    done <"$dir/own-fls.txt"
    local part3="$WORK/ext4-own.part"
    dd if="$out" of="$part3" bs=512 skip="$start3" count="$sectors2" status=none
    dumpe2fs -h "$part3" 2>/dev/null >"$WORK/own-dumpe2fs.txt"
    {
        echo "volume $start3 sectors $sectors2"
        echo "first_inode $(sed -n 's/^First inode: *//p' "$WORK/own-dumpe2fs.txt")"
        echo "project_quota_inode $(sed -n 's/^Project quota inode: *//p' "$WORK/own-dumpe2fs.txt")"
        echo "orphan_file_inode $(sed -n 's/^Orphan file inode: *//p' "$WORK/own-dumpe2fs.txt")"
    } >"$dir/own-notes.txt"
    grep -Eq '^orphan_file_inode [1-9]' "$dir/own-notes.txt" || die "ext4-deleted: the third volume has no orphan file"
    rm -f "$part3"
    rm -f "$out" "$raw" "$part" "$WORK/journal.bin"
}
