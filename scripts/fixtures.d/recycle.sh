# recycle: a 24 MiB disk, MBR, one NTFS volume at 2048 (mkntfs, filled
# through ntfs-3g) with a recycle bin as Windows leaves it, live files, and a
# deleted one:
#
#   Photos/beach.jpg, Photos/sea.png        seeded bytes
#   Docs/letter.txt
#   gone.txt                                 written, then deleted
#   $RECYCLE.BIN/S-1-5-21-1004/
#     $IA1B2C3.jpg  version 2 index  -> C:\Users\ann\Pictures\cat.jpg
#     $RA1B2C3.jpg  the recycled file
#     $ID4E5F6.txt  version 1 index  -> C:\Users\ann\Documents\notes.txt
#     $RD4E5F6.txt
#     $IBROKEN.doc  an index cut short (keeps its $R name)
#     $RBROKEN.doc
#
# Oracle: mmls.txt, fls.txt, files.sha256 (every allocated file, recycle bin
# included, by icat, checked against what was written), deleted.sha256,
# recycled.txt ($R path, then the path its index gives).
EXTRA_SECTIONS+=(recycle)

build_recycle() {
    log "ntfs-recycle: a recycle bin of both index versions"
    local raw dir content="$WORK/recycle-content"
    rm -rf "$content"
    mkdir -p "$content/Photos" "$content/Docs" "$content/\$RECYCLE.BIN/S-1-5-21-1004"
    python3 - "$content" <<'PY'
import os, random, struct, sys
root = sys.argv[1]
random.seed(23)
def put(path, data):
    with open(os.path.join(root, path), "wb") as f:
        f.write(data)
def noise(n):
    return bytes(random.getrandbits(8) for _ in range(n))
put("Photos/beach.jpg", b"\xff\xd8\xff\xe0" + noise(20000) + b"\xff\xd9")
put("Photos/sea.png", b"\x89PNG\r\n\x1a\n" + noise(9000))
put("Docs/letter.txt", b"Dear Ann,\nthe photos are in the bin.\n" * 40)
put("gone.txt", b"This file was deleted.\n" * 300)
bin_ = "$RECYCLE.BIN/S-1-5-21-1004/"
def index_v1(path, size):
    name = path.encode("utf-16-le")
    return struct.pack("<QQQ", 1, size, 0x01D8A1B2C3D4E5F6) + name + b"\0" * (520 - len(name))
def index_v2(path, size):
    name = path.encode("utf-16-le") + b"\0\0"
    return struct.pack("<QQQI", 2, size, 0x01D9A1B2C3D4E5F6, len(name) // 2) + name
cat = b"\xff\xd8\xff\xe1" + noise(30000) + b"\xff\xd9"
notes = b"shopping: milk, bread\n" * 50
put(bin_ + "$RA1B2C3.jpg", cat)
put(bin_ + "$IA1B2C3.jpg", index_v2("C:\\Users\\ann\\Pictures\\cat.jpg", len(cat)))
put(bin_ + "$RD4E5F6.txt", notes)
put(bin_ + "$ID4E5F6.txt", index_v1("C:\\Users\\ann\\Documents\\notes.txt", len(notes)))
put(bin_ + "$RBROKEN.doc", noise(3000))
put(bin_ + "$IBROKEN.doc", index_v1("C:\\Users\\ann\\broken.doc", 3000)[:100])
PY
    raw=$(new_raw ntfs-recycle 24M)
    partition_mbr "$raw" "start=2048, type=7"
    fill() { copy_tree "$content" "$1"; rm "$1/gone.txt"; }
    with_loop "$raw" 2048 $((24 * 2048 - 2048)) mkfs_ntfs_at 2048 Recycle
    with_loop "$raw" 2048 $((24 * 2048 - 2048)) with_ntfs_mount fill
    dir=$(new_oracle ntfs-recycle)
    mmls "$raw" >"$dir/mmls.txt"
    fls -r -p -o 2048 "$raw" >"$dir/fls.txt"
    : >"$dir/files.sha256"
    : >"$dir/deleted.sha256"
    local meta path inode h
    while IFS=$'\t' read -r meta path; do
        case "$meta" in ?/r\ *) ;; *) continue ;; esac
        [[ $path == *:* ]] && continue
        [[ $path == \$* && $path != \$RECYCLE.BIN/* ]] && continue
        inode=${meta##* }
        inode=${inode%:}
        h=$(icat -o 2048 "$raw" "$inode" | sha256sum | cut -d' ' -f1)
        if [[ $meta == *" * "* ]]; then
            [ "$path" = gone.txt ] && [ "$h" = "$(sha "$content/gone.txt")" ] &&
                printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/deleted.sha256"
        else
            [ "$h" = "$(sha "$content/$path")" ] || die "icat of '$path' ($inode) differs from the written file"
            printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/files.sha256"
        fi
    done <"$dir/fls.txt"
    [ "$(wc -l <"$dir/files.sha256")" -eq "$(cd "$content" && find . -type f ! -name gone.txt | wc -l)" ] ||
        die "ntfs-recycle: not every written file is listed by fls"
    [ -s "$dir/deleted.sha256" ] || die "ntfs-recycle: gone.txt is not recoverable byte-exact"
    printf '%s\t%s\n' \
        '$RECYCLE.BIN/S-1-5-21-1004/$RA1B2C3.jpg' 'C:\Users\ann\Pictures\cat.jpg' \
        '$RECYCLE.BIN/S-1-5-21-1004/$RD4E5F6.txt' 'C:\Users\ann\Documents\notes.txt' >"$dir/recycled.txt"
    to_vhdx "$raw" ntfs-recycle dynamic 1M
    write_image_oracle ntfs-recycle >/dev/null
}
