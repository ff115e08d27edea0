# exFAT disks (section "exfat"), sourced by scripts/make-fixtures.sh.
#
# exfat: 24 MiB, MBR with one exFAT partition at sector 2048 (4 KiB
#   clusters), written through exfat-fuse running with TZ=Asia/Kolkata, so
#   every time stamp carries a UTC offset of +05:30. It holds nested folders,
#   a folder of 120 files, a root folder of several clusters, a fragmented
#   file (written into the gaps of every other deleted file), long,
#   20-character and non-ASCII names, an empty file, a deleted file and a
#   deleted folder.
# exfat-noboot: the same disk with the volume's main boot sector zeroed (the
#   backup boot region at sector 12 stays); its oracle is exfat's.
#
# Oracle files beside fls.txt / fls-long.txt / files.sha256 / deleted.sha256:
#   times.txt  "<mtime seconds since 1970 UTC>  <path>" as the mounted
#              volume reported them
#   notes.txt  "fragmented <inode> <path>" and "contiguous <inode> <path>"
#              for the files whose layout the tests rely on, from istat

EXTRA_SECTIONS+=(exfat)

EXFAT_SECTORS=$(((24 * 1024 * 1024) / 512 - 2048))
EXFAT_FRAGS=40

exfat_content() { # exfat_content CONTENT DELETED
    local c=$1 d=$2 i
    rm -rf "$c" "$d"
    mkdir -p "$c/Projects/2024/Q1" "$c/Projects/2024/Q2" "$c/Many Files" "$c/Internationale/Café Société" \
        "$c/Empty Folder"
    # the root folder: 70 small files besides the folders (several clusters of entries)
    for ((i = 0; i < 70; i++)); do
        gen text $((500 + i)) $((100 + 37 * i)) "Root file $i.
" >"$c/root-file-$(printf %02d "$i").txt"
    done
    gen text 401 412 "Brindle exFAT test volume.
" >"$c/readme.txt"
    gen text 402 6000 >"$c/Projects/2024/Q1/q1-summary.txt"
    gen text 403 11000 >"$c/Projects/2024/Q2/q2-summary.txt"
    gen text 404 1500 >"$c/Projects/todo.txt"
    gen text 405 200000 "A large contiguous file.
" >"$c/Projects/large-contiguous.txt"
    : >"$c/Projects/empty.txt"
    gen text 406 900 >"$c/twenty-char-name.txt"
    gen text 407 1200 >"$c/a file name that is long enough for three name entries.txt"
    gen text 408 2500 "Crème brûlée, façade, naïve.
" >"$c/Internationale/Café Société/crème brûlée.txt"
    gen text 409 1800 "日本語のテキスト。
" >"$c/Internationale/日本語のファイル.txt"
    gen text 410 300 "Party 🎉
" >"$c/Internationale/emoji 😀 party.txt"
    for ((i = 0; i < 120; i++)); do
        printf 'Many Files entry %03d of 120.\n' "$i" >"$c/Many Files/file-$(printf %03d "$i").txt"
    done
    mkdir -p "$d/Old Projects/archive"
    gen text 421 9000 "Deleted from the root folder.
" >"$d/deleted at root.txt"
    gen text 422 7000 >"$d/Old Projects/old-plan.txt"
    gen text 423 5000 >"$d/Old Projects/archive/old-archive.txt"
}

exfat_mount() { # exfat_mount CMD ARGS... LOOP  (exfat-fuse in +05:30; CMD gets MOUNTPOINT last)
    local loop=${!#}
    local cmd=("${@:1:$#-1}")
    local mnt="$WORK/mnt"
    mkdir -p "$mnt"
    TZ=Asia/Kolkata mount.exfat-fuse "$loop" "$mnt"
    MOUNTS+=("$mnt")
    "${cmd[@]}" "$mnt"
    sync
    umount "$mnt"
    unset 'MOUNTS[-1]'
}

exfat_free_clusters() { # exfat_free_clusters MOUNTPOINT
    python3 -c 'import os, sys; s = os.statvfs(sys.argv[1]); print(s.f_bavail * s.f_frsize // 4096)' "$1"
}

exfat_populate() { # exfat_populate CONTENT DELETED MOUNTPOINT
    local c=$1 d=$2 mnt=$3 i n free size
    # file times: one fixed instant, one second more for every file
    local t0 k=0 f
    t0=$(date -d "$FIXED_TIME" +%s)
    while IFS= read -r -d '' f; do
        touch -h -d "@$((t0 + 86400 * (k % 9) + 3600 * (k % 7) + 61 * k))" "$f"
        k=$((k + 1))
    done < <(find "$c" -type f -print0 | sort -z)
    cp -R --preserve=timestamps "$c/." "$mnt/"
    sync
    # fragmentation: fill the volume with small files and a filler, free
    # every other small file and write one file into the gaps
    mkdir "$mnt/Fragmented"
    for ((i = 0; i < EXFAT_FRAGS; i++)); do
        gen text $((600 + i)) 16384 >"$mnt/Fragmented/frag-$(printf %02d "$i").bin"
    done
    sync
    dd if=/dev/zero of="$mnt/filler.tmp" bs=64K status=none 2>/dev/null || true
    sync
    for ((i = 1; i < EXFAT_FRAGS; i += 2)); do rm "$mnt/Fragmented/frag-$(printf %02d "$i").bin"; done
    sync
    free=$(exfat_free_clusters "$mnt")
    size=$(((free - 2) * 4096))
    log "exfat: $free clusters free in the gaps; big-fragmented.bin gets $size bytes"
    gen text 699 "$size" "Fragmented across the gaps.
" >"$WORK/big-fragmented.bin"
    cp "$WORK/big-fragmented.bin" "$mnt/Fragmented/"
    cp "$WORK/big-fragmented.bin" "$c/big-fragmented.bin.src"
    sync
    rm "$mnt/filler.tmp"
    sync
    for ((i = 0; i < EXFAT_FRAGS; i += 2)); do
        n=$(printf %02d "$i")
        mkdir -p "$c/Fragmented"
        cp "$mnt/Fragmented/frag-$n.bin" "$c/Fragmented/frag-$n.bin"
    done
    mv "$c/big-fragmented.bin.src" "$c/Fragmented/big-fragmented.bin"
    # written, then deleted
    cp -R "$d/." "$mnt/"
    sync
    rm "$mnt/deleted at root.txt"
    rm -r "$mnt/Old Projects"
    sync
    # what the driver reports as each file's modification time
    (cd "$mnt" && find . -type f -printf '%T@  %P\n' | sed 's/\.[0-9]*  /  /' | sort -k2) >"$WORK/exfat-times.txt"
}

write_exfat_oracle() { # write_exfat_oracle DIR RAW CONTENT DELETED
    local dir=$1 raw=$2 c=$3 d=$4
    mmls "$raw" >"$dir/mmls.txt"
    fls -r -p -o 2048 "$raw" >"$dir/fls.txt"
    fls -r -p -l -o 2048 "$raw" >"$dir/fls-long.txt"
    : >"$dir/files.sha256"
    : >"$dir/deleted.sha256"
    local -A orig=()
    while IFS= read -r -d '' f; do orig[${f#"$d"/}]=$f; done < <(find "$d" -type f -print0)
    local meta path inode h
    while IFS=$'\t' read -r meta path; do
        case "$meta" in ?/r\ *) ;; *) continue ;; esac
        [[ $path == \$* || $path == *"(Volume Label Entry)" ]] && continue
        inode=${meta##* }
        inode=${inode%:}
        h=$(icat -o 2048 "$raw" "$inode" | sha256sum | cut -d' ' -f1)
        if [[ $meta == *" * "* ]]; then
            if [ -n "${orig[$path]+x}" ] && [ "$h" = "$(sha "${orig[$path]}")" ]; then
                printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/deleted.sha256"
            else
                log "exfat: deleted entry $inode '$path' not recoverable byte-exact; not in deleted.sha256"
            fi
        else
            [ -f "$c/$path" ] || die "exfat: fls lists '$path' which was never written"
            [ "$h" = "$(sha "$c/$path")" ] || die "exfat: icat of '$path' ($inode) differs from the written file"
            printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/files.sha256"
        fi
    done <"$dir/fls.txt"
    local n_written n_listed
    n_written=$(cd "$c" && find . -type f | wc -l)
    n_listed=$(wc -l <"$dir/files.sha256")
    [ "$n_written" -eq "$n_listed" ] || die "exfat: $n_written files written, $n_listed found by fls"
    cp "$WORK/exfat-times.txt" "$dir/times.txt"
    # layout facts the tests rely on
    : >"$dir/notes.txt"
    local p runs
    for p in "Fragmented/big-fragmented.bin" "Projects/large-contiguous.txt"; do
        inode=$(awk -F'  ' -v p="$p" '$3 == p { print $2 }' "$dir/files.sha256")
        runs=$(istat -o 2048 "$raw" "$inode" | awk '/^Sectors:/ { on = 1; next } on' | tr ' ' '\n' | grep -c . || true)
        if istat -o 2048 "$raw" "$inode" | python3 -c '
import sys
s = [int(x) for line in sys.stdin if line[:1].isdigit() for x in line.split() if x != "0"]
sys.exit(0 if s and any(b != a + 1 for a, b in zip(s, s[1:])) else 1)'; then
            printf 'fragmented %s %s\n' "$inode" "$p" >>"$dir/notes.txt"
        else
            printf 'contiguous %s %s\n' "$inode" "$p" >>"$dir/notes.txt"
        fi
        log "exfat: $p ($inode): $runs sectors"
    done
    grep -q "^fragmented .* Fragmented/big-fragmented.bin$" "$dir/notes.txt" || die "exfat: big-fragmented.bin is not fragmented"
    grep -q "^contiguous .* Projects/large-contiguous.txt$" "$dir/notes.txt" || die "exfat: large-contiguous.txt is fragmented"
    [ -s "$dir/deleted.sha256" ] || die "exfat: no deleted file recoverable"
}

build_exfat() {
    log "exfat: raw disk"
    local raw c="$WORK/exfat.content" d="$WORK/exfat.deleted"
    raw=$(new_raw exfat 24M)
    partition_mbr "$raw" "label-id: 0x45584654" "start=2048, size=$EXFAT_SECTORS, type=7"
    exfat_content "$c" "$d"
    with_loop "$raw" 2048 "$EXFAT_SECTORS" exfat_mkfs
    with_loop "$raw" 2048 "$EXFAT_SECTORS" exfat_mount exfat_populate "$c" "$d"

    local dir out
    to_vhdx "$raw" exfat dynamic 1M
    log "exfat BAT: $(bat_summary exfat)"
    dir=$(new_oracle exfat)
    out=$(write_image_oracle exfat)
    [ "$(cat "$dir/raw.sha256")" = "$(sha "$raw")" ] || die "exfat: qemu's raw differs from the input raw"
    write_exfat_oracle "$dir" "$out" "$c" "$d"
    log "exfat notes.txt:"
    sed 's/^/    /' "$dir/notes.txt" >&2

    log "exfat-noboot: the main boot sector zeroed"
    zero_sector "$raw" 2048
    to_vhdx "$raw" exfat-noboot dynamic 1M
    dir=$(new_oracle exfat-noboot)
    out=$(write_image_oracle exfat-noboot)
    local f
    for f in mmls.txt fls.txt fls-long.txt files.sha256 deleted.sha256 times.txt notes.txt; do
        cp "$FIX/exfat.oracle/$f" "$dir/$f"
    done
    echo exfat >"$dir/ORIGINAL"
    rm -f "$out" "$raw"
}

exfat_mkfs() { # exfat_mkfs LOOP  (4 KiB clusters)
    mkfs.exfat -c 4K -L BRINDLEX "$1" >/dev/null
}
