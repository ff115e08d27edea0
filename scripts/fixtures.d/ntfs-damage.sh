# NTFS volumes that lose files to damage or to reuse (section "ntfs-damage"),
# sourced by scripts/make-fixtures.sh. Both are 24 MiB dynamic VHDX (1 MiB
# blocks), MBR with one type 0x07 partition from sector 2048 to the end,
# formatted by mkntfs and filled through ntfs-3g.
#
# ntfs-noroot: 8 KiB clusters (so $MFTMirr holds records 0 to 7, the root
#   among them), a small tree and a deleted file; then record 5 (the root
#   folder) is overwritten with zeros in $MFT and in $MFTMirr. The Sleuth Kit
#   cannot list the damaged volume, so the oracle is written before the
#   damage:
#     fls.txt        fls -r -p of the intact volume
#     files.sha256   every allocated file by icat, checked against what was written
#     deleted.sha256 the deleted file, when icat still gives its bytes
#     notes.txt      "zeroed <byte offset in the volume> <what>" for both copies
#   raw.sha256 is that of the damaged disk.
#
# ntfs-reused: 4 KiB clusters. Folders A, D and Old are made first (records
#   64, 65, 66), then files in them; all three are deleted; in a new mount a
#   folder B and a file newfile.txt take records 64 and 65 again. NTFS raised
#   each freed record's sequence number, so the deleted files of A and D name
#   a parent whose number now belongs to something else with another
#   sequence number, while Old's files name Old's number with one less than
#   Old's record carries. Oracle:
#     fls.txt          fls -r -p
#     fls-deleted.txt  fls -r -p -d (A's and D's files under $OrphanFiles,
#                      Old's in Old)
#     files.sha256     allocated files, checked against what was written
#     deleted.sha256   deleted files whose icat output is the bytes written,
#                      with the path fls gives them
#     notes.txt        "reused <record> <new sequence> <new name> <old name>"
#                      and "parent <child record> <parent record> <sequence in
#                      the child's reference>", both from istat

EXTRA_SECTIONS+=(ntfs-damage)

DAMAGE_SECTORS=$((24 * 2048 - 2048))

damage_content() { # damage_content CONTENT DELETED
    local c=$1 d=$2
    rm -rf "$c" "$d"
    mkdir -p "$c/Photos/2023" "$c/Docs" "$c/Empty" "$d"
    gen text 901 300 "A resident file at the root.
" >"$c/readme.txt"
    gen text 902 20000 "A larger file at the root.
" >"$c/report.txt"
    gen random 903 40000 >"$c/Photos/beach.bin"
    gen text 904 6000 >"$c/Photos/2023/trip.txt"
    gen text 905 3000 "Dear reader,
" >"$c/Docs/letter.txt"
    gen text 906 7000 "Deleted before the damage.
" >"$d/gone.txt"
}

noroot_fill() { # noroot_fill CONTENT DELETED MOUNTPOINT
    cp -R "$1/." "$3/"
    cp "$2/gone.txt" "$3/"
    sync
    rm "$3/gone.txt"
}

noroot_mkfs() { # noroot_mkfs LOOP
    mkntfs -q -F -Q -c 8192 -p 2048 -H 255 -S 63 -L NOROOT "$1"
}

# Zeroes record 5 in $MFT and in $MFTMirr; prints "zeroed OFFSET WHAT" lines.
# Each copy must be a FILE record whose $FILE_NAME is "." before it goes.
cat >"$WORK/zero-root.py" <<'PYEOF'
import struct, sys
raw, part = sys.argv[1], int(sys.argv[2]) * 512
f = open(raw, "r+b")
f.seek(part)
boot = f.read(512)
assert boot[3:11] == b"NTFS    ", "no NTFS boot sector"
bps, spc = struct.unpack_from("<HB", boot, 11)
mft, mirr = struct.unpack_from("<QQ", boot, 48)
cluster = bps * spc
per_record = struct.unpack_from("<b", boot, 64)[0]
record = 1 << -per_record if per_record < 0 else per_record * cluster
assert record == 1024, record
assert cluster // record > 5, "the mirror holds no copy of record 5"
def name_of(rec):
    at = struct.unpack_from("<H", rec, 20)[0]
    while at + 8 <= len(rec):
        kind, length = struct.unpack_from("<II", rec, at)
        if kind == 0xFFFFFFFF or length == 0:
            break
        if kind == 0x30:
            value = at + struct.unpack_from("<H", rec, at + 20)[0]
            n = rec[value + 64]
            return rec[value + 66:value + 66 + 2 * n].decode("utf-16-le")
        at += length
    return None
for lcn, what in ((mft, "$MFT"), (mirr, "$MFTMirr")):
    at = lcn * cluster + 5 * record
    f.seek(part + at)
    rec = f.read(record)
    assert rec[:4] == b"FILE", what + ": record 5 is not a FILE record"
    assert name_of(rec) == ".", what + ": record 5 is named %r" % name_of(rec)
    f.seek(part + at)
    f.write(bytes(record))
    print("zeroed %d record 5 in %s" % (at, what))
PYEOF

build_ntfs_noroot() {
    log "ntfs-noroot: a volume whose root record is gone"
    local raw dir out c="$WORK/noroot-content" d="$WORK/noroot-deleted"
    damage_content "$c" "$d"
    raw=$(new_raw ntfs-noroot 24M)
    partition_mbr "$raw" "label-id: 0x4e4f5254" "start=2048, size=$DAMAGE_SECTORS, type=7"
    with_loop "$raw" 2048 "$DAMAGE_SECTORS" noroot_mkfs
    with_loop "$raw" 2048 "$DAMAGE_SECTORS" with_ntfs_mount noroot_fill "$c" "$d"
    dir=$(new_oracle ntfs-noroot)
    # the listing and the files of the intact volume
    write_ntfs_oracle "$dir" "$raw" 2048 "$c" "$d/gone.txt"
    [ -s "$dir/deleted.sha256" ] || die "ntfs-noroot: gone.txt is not recoverable byte-exact"
    python3 "$WORK/zero-root.py" "$raw" 2048 >"$dir/notes.txt"
    sed 's/^/    /' "$dir/notes.txt" >&2
    # what The Sleuth Kit makes of the damaged volume (not part of the oracle)
    if fls -o 2048 "$raw" >"$WORK/noroot-fls.txt" 2>&1; then
        log "ntfs-noroot: fls on the damaged volume lists $(wc -l <"$WORK/noroot-fls.txt") lines"
    else
        log "ntfs-noroot: fls on the damaged volume fails: $(head -c 200 "$WORK/noroot-fls.txt" | tr '\n' ' ')"
    fi
    to_vhdx "$raw" ntfs-noroot dynamic 1M
    out=$(write_image_oracle ntfs-noroot)
    [ "$(cat "$dir/raw.sha256")" = "$(sha "$raw")" ] || die "ntfs-noroot: qemu's raw differs from the damaged raw"
    rm -f "$out" "$raw"
}

reused_content() { # reused_content CONTENT DOOMED
    local c=$1 d=$2
    rm -rf "$c" "$d"
    mkdir -p "$c/Live" "$d/A" "$d/D" "$d/Old"
    gen text 921 400 "Still here.
" >"$c/keep.txt"
    gen text 922 5000 >"$c/Live/inside.txt"
    gen text 923 6000 "In A, non-resident.
" >"$d/A/a1.txt"
    gen text 924 200 "In A, resident.
" >"$d/A/a2.txt"
    gen text 925 3000 "In D.
" >"$d/D/d1.txt"
    gen text 926 4000 "In Old.
" >"$d/Old/o1.txt"
}

reused_first() { # reused_first CONTENT DOOMED MOUNTPOINT
    local c=$1 d=$2 mnt=$3 f
    # the folders first, so they hold the lowest records
    mkdir "$mnt/A" "$mnt/D" "$mnt/Old"
    sync
    for f in A/a1.txt A/a2.txt D/d1.txt Old/o1.txt; do cp "$d/$f" "$mnt/$f"; done
    cp -R "$c/." "$mnt/"
    sync
}

reused_delete() { # reused_delete MOUNTPOINT
    rm -r "$1/A" "$1/D" "$1/Old"
}

reused_again() { # reused_again CONTENT MOUNTPOINT  -> the two new entries, also into CONTENT
    local c=$1 mnt=$2
    mkdir "$mnt/B" "$c/B"
    gen text 927 150 "Took a folder's record.
" >"$c/newfile.txt"
    cp "$c/newfile.txt" "$mnt/"
}

istat_seq() { # istat_seq RAW RECORD  -> the record's own sequence number
    istat -o 2048 "$1" "$2" | sed -n 's/^Entry: [0-9]* *Sequence: \([0-9]*\)$/\1/p'
}

istat_parent() { # istat_parent RAW RECORD  -> "PARENT SEQUENCE" of its $FILE_NAME
    istat -o 2048 "$1" "$2" | sed -n 's/^Parent MFT Entry: \([0-9]*\)[[:space:]]*Sequence: \([0-9]*\)$/\1 \2/p' | head -1
}

fls_record() { # fls_record FLS_FILE PATH  -> the record number fls gives PATH
    awk -F'\t' -v p="$2" '$2 == p { n = split($1, a, " "); split(a[n], b, "-"); sub(":", "", b[1]); print b[1] }' "$1"
}

build_ntfs_reused() {
    log "ntfs-reused: deleted files whose folder's record was taken again"
    local raw dir out c="$WORK/reused-content" d="$WORK/reused-doomed"
    reused_content "$c" "$d"
    raw=$(new_raw ntfs-reused 24M)
    partition_mbr "$raw" "label-id: 0x52455553" "start=2048, size=$DAMAGE_SECTORS, type=7"
    with_loop "$raw" 2048 "$DAMAGE_SECTORS" mkfs_ntfs_at 2048 REUSED
    with_loop "$raw" 2048 "$DAMAGE_SECTORS" with_ntfs_mount reused_first "$c" "$d"
    fls -r -p -o 2048 "$raw" >"$WORK/reused-before.txt"
    with_loop "$raw" 2048 "$DAMAGE_SECTORS" with_ntfs_mount reused_delete
    with_loop "$raw" 2048 "$DAMAGE_SECTORS" with_ntfs_mount reused_again "$c"

    dir=$(new_oracle ntfs-reused)
    mmls "$raw" >"$dir/mmls.txt"
    fls -r -p -o 2048 "$raw" >"$dir/fls.txt"
    fls -r -p -d -o 2048 "$raw" >"$dir/fls-deleted.txt"
    : >"$dir/notes.txt"
    # the records of the old folders and what holds them now
    local old new rec seq child parent pseq
    for old in A:B D:newfile.txt Old:; do
        rec=$(fls_record "$WORK/reused-before.txt" "${old%%:*}")
        [ -n "$rec" ] || die "ntfs-reused: no record for ${old%%:*} before the delete"
        seq=$(istat_seq "$raw" "$rec")
        new=${old#*:}
        if [ -n "$new" ]; then
            [ "$(fls_record "$dir/fls.txt" "$new")" = "$rec" ] || die "ntfs-reused: $new did not take record $rec"
            printf 'reused %s %s %s %s\n' "$rec" "$seq" "$new" "${old%%:*}" >>"$dir/notes.txt"
        else
            grep -q "^-/d \* $rec-144-[0-9]*:"$'\t'"Old\$" "$dir/fls-deleted.txt" || die "ntfs-reused: Old is not a deleted folder"
        fi
        for child in $(awk -F'\t' -v p="${old%%:*}/" 'index($2, p) == 1 { n = split($1, a, " "); split(a[n], b, "-"); sub(":", "", b[1]); print b[1] }' \
            "$WORK/reused-before.txt"); do
            read -r parent pseq <<<"$(istat_parent "$raw" "$child")"
            [ "$parent" = "$rec" ] || die "ntfs-reused: record $child names parent $parent, not $rec"
            [ "$pseq" -ne "$seq" ] || die "ntfs-reused: record $child's parent reference still matches record $rec"
            [ "$pseq" -eq $((seq - 1)) ] || die "ntfs-reused: record $child names sequence $pseq, record $rec has $seq"
            printf 'parent %s %s %s\n' "$child" "$rec" "$pseq" >>"$dir/notes.txt"
        done
    done
    sed 's/^/    /' "$dir/notes.txt" >&2
    grep -q $'\t\\$OrphanFiles/a1.txt$' "$dir/fls-deleted.txt" || die "ntfs-reused: fls does not orphan A/a1.txt"
    grep -q $'\tOld/o1.txt$' "$dir/fls-deleted.txt" || die "ntfs-reused: fls does not keep Old/o1.txt in Old"

    : >"$dir/files.sha256"
    : >"$dir/deleted.sha256"
    local meta path inode h base src
    while IFS=$'\t' read -r meta path; do
        case "$meta" in ?/r\ *) ;; *) continue ;; esac
        [[ $path == *:* ]] && continue
        inode=${meta##* }
        inode=${inode%:}
        if [[ $meta == *" * "* ]]; then
            base=${path##*/}
            src=$(find "$d" -type f -name "$base" | head -1)
            [ -n "$src" ] || continue  # OrphanFile-NN: a reserved record TSK shows
            h=$(icat -o 2048 "$raw" "$inode" | sha256sum | cut -d' ' -f1)
            if [ "$h" = "$(sha "$src")" ]; then
                printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/deleted.sha256"
            else
                log "ntfs-reused: deleted $inode '$path' not recoverable byte-exact; not in deleted.sha256"
            fi
        else
            [[ $path == \$* ]] && continue
            [ -f "$c/$path" ] || die "fls lists '$path' which was never written"
            h=$(icat -o 2048 "$raw" "$inode" | sha256sum | cut -d' ' -f1)
            [ "$h" = "$(sha "$c/$path")" ] || die "icat of '$path' ($inode) differs from the written file"
            printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/files.sha256"
        fi
    done <"$dir/fls.txt"
    [ "$(wc -l <"$dir/files.sha256")" -eq "$(cd "$c" && find . -type f | wc -l)" ] ||
        die "ntfs-reused: not every written file is listed by fls"
    [ "$(wc -l <"$dir/deleted.sha256")" -eq 4 ] || die "ntfs-reused: $(wc -l <"$dir/deleted.sha256") of 4 deleted files byte-exact"

    to_vhdx "$raw" ntfs-reused dynamic 1M
    out=$(write_image_oracle ntfs-reused)
    [ "$(cat "$dir/raw.sha256")" = "$(sha "$raw")" ] || die "ntfs-reused: qemu's raw differs from the input raw"
    rm -f "$out" "$raw"
}

build_ntfs_damage() {
    build_ntfs_noroot
    build_ntfs_reused
}
