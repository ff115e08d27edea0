# HFS+ disks (section hfsplus). Debian has no mkfs.hfsplus: xorriso's
# `-as mkisofs -hfsplus` writes a hybrid image whose Apple_HFS partition is a
# real HFS+ volume. That partition is copied out and placed in an MBR
# partition (type 0xAF) at sector 2048 of a small disk.
#
#   hfsplus-mbr   2048-byte allocation blocks (xorriso's default)
#   hfsplus-512   the same tree with 512-byte allocation blocks
#
# Oracle: fls -f hfs -r -p (and -l), icat -f hfs per file, checked against the
# bytes that were put in.

EXTRA_SECTIONS+=(hfsplus)
need xorriso xorriso

hfsplus_content() { # hfsplus_content DIR
    local c=$1 i
    rm -rf "$c"
    mkdir -p "$c/Documents/Reports/2024/Q1" "$c/Many Files" "$c/Big" "$c/Ünïcödé 名前" "$c/empty folder"
    gen text 801 700 "Brindle HFS+ test volume.
" >"$c/readme.txt"
    gen text 802 5000 >"$c/Documents/todo.txt"
    gen text 803 12000 >"$c/Documents/Reports/summary.txt"
    gen text 804 2600 >"$c/Documents/Reports/2024/plan.txt"
    gen text 805 9000 >"$c/Documents/Reports/2024/Q1/figures.txt"
    gen text 806 2300 "Curriculum vitæ — café, naïve, Zürich.
" >"$c/Documents/Résumé – naïve.txt"
    gen text 807 1800 >"$c/Ünïcödé 名前/日本語のファイル.txt"
    gen random 808 4097 >"$c/Ünïcödé 名前/ðata.bin"
    for i in $(seq -w 0 289); do
        gen text $((1000 + 10#$i)) $((100 + 10#$i * 7)) >"$c/Many Files/file-$i.txt"
    done
    # 3,000,000 bytes (not a whole number of blocks) that compress well
    gen stamped 809 0 3000320 >"$c/Big/big-3m.bin"
    truncate -s 3000000 "$c/Big/big-3m.bin"
    : >"$c/Documents/empty.txt"
    find "$c" -exec touch -h -d "$FIXED_TIME" {} +
}

build_hfsplus_disk() { # build_hfsplus_disk NAME CONTENT XORRISO_OPTIONS...
    local name=$1 c=$2; shift 2
    local iso="$WORK/$name.iso" part="$WORK/$name.hfs" start len raw
    rm -f "$iso"
    xorriso -as mkisofs -quiet -hfsplus "$@" -hfsplus-serial-no 0123456789abcdef -V BRINDLEHFS \
        -o "$iso" "$c" 2>"$WORK/xorriso.err" || { cat "$WORK/xorriso.err" >&2; die "$name: xorriso failed"; }
    read -r start len < <(mmls "$iso" | awk '$NF == "Apple_HFS" { print $3 + 0, $5 + 0 }')
    [ -n "$start" ] || die "$name: no Apple_HFS partition in xorriso's image"
    read_at "$iso" $((start * 512)) $((len * 512)) >"$part"
    raw=$(new_raw "$name" $(( (2048 + len + 2047) / 2048 + 1 ))M)
    partition_mbr "$raw" "label-id: 0x48465321" "start=2048, size=$len, type=af"
    write_at "$raw" $((2048 * 512)) "$part"
    log "$name: Apple_HFS $start+$len sectors placed at 2048"

    local dir out
    to_vhdx "$raw" "$name" dynamic 1M
    dir=$(new_oracle "$name")
    out=$(write_image_oracle "$name")
    [ "$(cat "$dir/raw.sha256")" = "$(sha "$raw")" ] || die "$name: qemu's raw differs from the input raw"
    mmls "$out" >"$dir/mmls.txt"
    fsstat -f hfs -o 2048 "$out" >"$dir/fsstat.txt"
    fls -f hfs -r -p -o 2048 "$out" >"$dir/fls.txt"
    fls -f hfs -r -p -l -o 2048 "$out" >"$dir/fls-long.txt"
    : >"$dir/files.sha256"
    local meta path inode h src
    while IFS=$'\t' read -r meta path; do
        case "$meta" in r/r\ *) ;; *) continue ;; esac
        [[ $path == \$* ]] && continue
        inode=${meta##* }
        inode=${inode%:}
        h=$(icat -f hfs -o 2048 "$out" "$inode" | sha256sum | cut -d' ' -f1)
        # HFS+ keeps names decomposed (NFD); the content folder has them composed
        src="$c/$path"
        [ -f "$src" ] || src="$c/$(python3 -c 'import sys, unicodedata; print(unicodedata.normalize("NFC", sys.argv[1]))' "$path")"
        [ -f "$src" ] || die "$name: fls lists '$path' which was never written"
        [ "$h" = "$(sha "$src")" ] || die "$name: icat of '$path' ($inode) differs from the written file"
        printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/files.sha256"
    done <"$dir/fls.txt"
    local n_written n_listed
    n_written=$(cd "$c" && find . -type f | wc -l)
    n_listed=$(wc -l <"$dir/files.sha256")
    [ "$n_written" -eq "$n_listed" ] || die "$name: $n_written files written, $n_listed found by fls"
    grep '^Allocation Block Size' "$dir/fsstat.txt" | sed 's/^/    /' >&2
    rm -f "$out" "$raw" "$iso" "$part"
}

build_hfsplus() {
    local c="$WORK/hfsplus.content"
    hfsplus_content "$c"
    build_hfsplus_disk hfsplus-mbr "$c"
    build_hfsplus_disk hfsplus-512 "$c" -hfsplus-block-size 512
}
