# FAT fixtures (section "fat"): FAT16, FAT32 and FAT12 volumes at sector 2048
# of an MBR disk, made by mkfs.fat and filled with mtools (no mount), plus
# copies whose boot sector is zeroed for the advanced scan.
#
#   fat16-rich    FAT16, 2 KiB clusters
#   fat32-rich    FAT32, 512-byte clusters, root directory moved to a cluster
#                 other than 2 before anything was written
#   fat12-small   FAT12, 1 KiB clusters
#   fat16-noboot  fat16-rich with the volume's boot sector zeroed
#   fat32-noboot  fat32-rich with the volume's boot sector zeroed (the backup
#                 boot sector at volume sector 6 stays)
#
# Oracle per disk (besides the image oracle): fls.txt, fls-long.txt (fls -r -p
# [-l] -o 2048), files.sha256 (icat of every live file, checked against what
# was written), deleted.sha256 (deleted files whose icat still equals what was
# written), notes.txt.

EXTRA_SECTIONS+=(fat)

FAT_START=2048

fat_m() { # fat_m RAW MTOOLS_COMMAND ARGS...  (on the volume at FAT_START)
    local raw=$1 cmd=$2; shift 2
    MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 "$cmd" -i "$raw@@$((FAT_START * 512))" "$@"
}

# Moves a fresh FAT32 volume's root directory from cluster 2 to cluster NEW:
# boot sector and backup name NEW, both FATs free cluster 2 and end NEW's chain.
fat32_move_root() { # fat32_move_root RAW NEW
    python3 - "$1" "$2" "$((FAT_START * 512))" <<'PYEOF'
import struct, sys
raw, new, base = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
f = open(raw, "r+b")
f.seek(base); bs = bytearray(f.read(512))
bps, spc, res, nfats = struct.unpack_from("<HBHB", bs, 11)
fatsz = struct.unpack_from("<I", bs, 36)[0]
assert struct.unpack_from("<I", bs, 44)[0] == 2
data = base + (res + nfats * fatsz) * bps
csize = bps * spc
f.seek(data); root = f.read(csize)
f.seek(data + (new - 2) * csize); f.write(root)
f.seek(data); f.write(bytes(csize))
for copy in range(nfats):
    fat = base + (res + copy * fatsz) * bps
    f.seek(fat + 8); f.write(struct.pack("<I", 0))
    f.seek(fat + 4 * new); f.write(struct.pack("<I", 0x0FFFFFFF))
for sec in (0, 6):
    f.seek(base + sec * bps + 44); f.write(struct.pack("<I", new))
f.close()
PYEOF
}

# The files every FAT volume gets; sizes follow the cluster size CS.
fat_content() { # fat_content DIR SEED CS BIGCOUNT
    local c=$1 seed=$2 cs=$3 big=$4 i
    rm -rf "$c"
    mkdir -p "$c/DOCS/SUB.DIR" "$c/Big Folder" "$c/Hidden Folder" "$c/Moved Away"
    gen text "$seed" 300 "Brindle FAT test volume.
" >"$c/README"
    gen text $((seed + 1)) "$cs" >"$c/ONE.TXT"
    : >"$c/EMPTY.DAT"
    gen text $((seed + 2)) 40000 >"$c/Multi cluster report.txt"
    gen text $((seed + 3)) 700 >"$c/Thirteen.char"
    gen text $((seed + 4)) 900 >"$c/Twenty chars name.txt"
    local long="A long file name that goes well past one hundred and thirty characters so that it needs more than ten long-name slots"
    gen text $((seed + 5)) 1200 >"$c/$long (first copy).txt"
    gen text $((seed + 6)) 1300 >"$c/$long (second copy).txt"
    gen text $((seed + 7)) 500 >"$c/Café au lait.txt"
    gen text $((seed + 8)) 600 >"$c/日本語のファイル.txt"
    gen text $((seed + 9)) 100 >"$c/RDONLY.TXT"
    gen text $((seed + 10)) 150 >"$c/HIDDEN.TXT"
    gen text $((seed + 11)) 5000 >"$c/DOCS/PLAN.TXT"
    gen text $((seed + 12)) 2500 >"$c/DOCS/SUB.DIR/INSIDE.TXT"
    gen text $((seed + 13)) 3000 >"$c/Hidden Folder/secret notes.txt"
    gen text $((seed + 14)) 800 >"$c/Moved Away/carried along.txt"
    # one interpreter for the whole folder (gen.py's text, inlined)
    python3 - "$c/Big Folder" "$seed" "$big" <<'PYEOF'
import random, sys
folder, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
words = "block chunk sector region header log entry table bitmap disk volume cluster".split()
for i in range(1, count + 1):
    r = random.Random(seed + 100 + i)
    size = 20 + i % 97
    buf = bytearray()
    while len(buf) < size:
        buf += (" ".join(r.choice(words) for _ in range(r.randint(6, 14))).capitalize() + ".\n").encode()
    buf = buf[:size]
    buf[-1:] = b"\n"
    open("%s/Entry number %04d in the big folder.txt" % (folder, i), "wb").write(bytes(buf))
PYEOF
    find "$c" -exec touch -h -d "$FIXED_TIME" {} +
    touch -d "2021-03-04 13:05:08" "$c/Multi cluster report.txt"
    touch -d "2019-12-31 12:30:00" "$c/README"
}

# Files written and then deleted, last of all, so that nothing reuses their
# clusters: a small file, a multi-cluster file and a folder of three files.
fat_deleted_content() { # fat_deleted_content DIR SEED
    local d=$1 seed=$2
    rm -rf "$d"
    mkdir -p "$d/Old Stuff"
    gen text "$seed" 700 >"$d/DELETED.TXT"
    gen text $((seed + 1)) 9000 >"$d/Deleted multi cluster.txt"
    gen text $((seed + 2)) 1500 >"$d/Old Stuff/old one.txt"
    gen text $((seed + 3)) 4100 >"$d/Old Stuff/old two.txt"
    gen text $((seed + 4)) 300 >"$d/Old Stuff/OLD3.TXT"
    find "$d" -exec touch -h -d "$FIXED_TIME" {} +
}

fat_fill() { # fat_fill RAW CONTENT DELETED_CONTENT
    local raw=$1 c=$2 d=$3
    fat_m "$raw" mcopy -s -m "$c"/* ::/ 2>/dev/null
    fat_m "$raw" mattrib +r ::/RDONLY.TXT
    fat_m "$raw" mattrib +h ::/HIDDEN.TXT
    fat_m "$raw" mattrib +h "::/Hidden Folder"
    # Moving a folder leaves its old entry deleted, still naming the folder's
    # first cluster.
    fat_m "$raw" mmove "::/Moved Away" "::/DOCS/Moved Away"
    mv "$c/Moved Away" "$c/DOCS/Moved Away"
    fat_m "$raw" mcopy -s -m "$d"/* ::/ 2>/dev/null
    fat_m "$raw" mdel "::/DELETED.TXT" "::/Deleted multi cluster.txt"
    fat_m "$raw" mdeltree "::/Old Stuff"
}

# fls, fls -l, files.sha256 and deleted.sha256 of the volume at FAT_START.
write_fat_oracle() { # write_fat_oracle DIR RAW CONTENT DELETED_CONTENT
    local dir=$1 raw=$2 c=$3 d=$4
    mmls "$raw" >"$dir/mmls.txt"
    fls -r -p -o "$FAT_START" "$raw" >"$dir/fls.txt"
    fls -r -p -l -o "$FAT_START" "$raw" >"$dir/fls-long.txt"
    : >"$dir/files.sha256"
    : >"$dir/deleted.sha256"
    local meta path inode h cand
    while IFS=$'\t' read -r meta path; do
        case "$meta" in r/r\ *) ;; *) continue ;; esac
        [[ $path == \$* || $path == *"(Volume Label Entry)" ]] && continue
        inode=${meta##* }
        inode=${inode%:}
        h=$(icat -o "$FAT_START" "$raw" "$inode" | sha256sum | cut -d' ' -f1)
        if [[ $meta == *" * "* ]]; then
            # TSK writes '_' for a deleted short name's first character
            cand=$(python3 -c '
import os, sys
root, want = sys.argv[1], sys.argv[2]
for dp, dn, fn in os.walk(root):
    for f in fn:
        p = os.path.relpath(os.path.join(dp, f), root)
        if len(p) == len(want) and all(a == b or b == "_" for a, b in zip(p, want)):
            print(p); sys.exit(0)' "$d" "$path")
            if [ -n "$cand" ] && [ "$h" = "$(sha "$d/$cand")" ]; then
                printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/deleted.sha256"
            else
                log "deleted entry $inode '$path' not recovered byte-exact by icat; not in deleted.sha256"
            fi
        else
            [ -f "$c/$path" ] || die "fls lists '$path' which was never written"
            [ "$h" = "$(sha "$c/$path")" ] || die "icat of '$path' ($inode) differs from the written file"
            printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/files.sha256"
        fi
    done <"$dir/fls.txt"
    local n_written n_listed
    n_written=$(cd "$c" && find . -type f | wc -l)
    n_listed=$(wc -l <"$dir/files.sha256")
    [ "$n_written" -eq "$n_listed" ] || die "$dir: $n_written files written, $n_listed found by fls"
    [ -s "$dir/deleted.sha256" ] || log "warning: no deleted file recovered for $dir"
}

build_fat_disk() { # build_fat_disk NAME BITS DISK_MB VOL_SECTORS SEED BIGCOUNT CLUSTER_SECTORS [ROOT_CLUSTER]
    local name=$1 bits=$2 mb=$3 len=$4 seed=$5 big=$6 spc=$7 rootc=${8:-}
    local raw c="$WORK/$name-content" d="$WORK/$name-deleted" dir
    log "$name: FAT$bits, $big files in one folder"
    raw=$(new_raw "$name" "${mb}M")
    partition_mbr "$raw" "label-id: 0x46415400" "start=$FAT_START, size=$len, type=$([ "$bits" = 32 ] && echo c || echo 6)"
    with_loop "$raw" "$FAT_START" "$len" mkfs_fat_at "$bits" "$FAT_START" "FAT$bits-RICH" "46410$bits" -s "$spc"
    [ -n "$rootc" ] && fat32_move_root "$raw" "$rootc"
    fat_content "$c" "$seed" $((spc * 512)) "$big"
    fat_deleted_content "$d" $((seed + 50))
    fat_fill "$raw" "$c" "$d"
    fsck.fat -n "$raw" >/dev/null 2>&1 || true
    to_vhdx "$raw" "$name" dynamic 1M
    dir=$(new_oracle "$name")
    write_image_oracle "$name" >/dev/null
    write_fat_oracle "$dir" "$raw" "$c" "$d"
    {
        echo "FAT$bits volume at sector $FAT_START, $len sectors, $spc sectors per cluster"
        [ -n "$rootc" ] && echo "root directory at cluster $rootc"
        echo "moved folder: 'Moved Away' now DOCS/Moved Away; its old root entry is deleted and names the same cluster"
    } >"$dir/notes.txt"
    cp "$raw" "$WORK/$name.keep.raw"
    rm -f "$raw"
}

build_fat_noboot() { # build_fat_noboot SOURCE NAME
    local src=$1 name=$2 dir f
    log "$name: $src without its boot sector"
    cp "$WORK/$src.keep.raw" "$WORK/$name.raw"
    zero_sector "$WORK/$name.raw" "$FAT_START"
    to_vhdx "$WORK/$name.raw" "$name" dynamic 1M
    dir=$(new_oracle "$name")
    write_image_oracle "$name" >/dev/null
    for f in mmls.txt fls.txt fls-long.txt files.sha256 deleted.sha256 notes.txt; do
        cp "$FIX/$src.oracle/$f" "$dir/$f"
    done
    echo "$src" >"$dir/ORIGINAL"
    rm -f "$WORK/$name.raw"
}

build_fat() {
    export TZ=UTC
    build_fat_disk fat16-rich 16 20 36864 700 720 4
    build_fat_disk fat32-rich 32 48 94208 800 720 1 77
    build_fat_disk fat12-small 12 4 6144 900 20 2
    build_fat_noboot fat16-rich fat16-noboot
    build_fat_noboot fat32-rich fat32-noboot
    rm -f "$WORK"/*.keep.raw
}
