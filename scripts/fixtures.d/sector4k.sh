# Disks of 4096-byte logical sectors (section "sector4k"), sourced by
# scripts/make-fixtures.sh.
#
# Each raw disk is attached with `losetup --sector-size 4096`, so sgdisk,
# sfdisk and the mkfs tools see a disk of 4 KiB sectors; every LBA in its
# partition table counts 4096-byte sectors. qemu-img makes the VHDX (it
# only writes 512-byte sectors) and scripts/vhdx_edit.py then sets its
# logical and physical sector size items to 4096. qemu-img refuses to read
# such a container; libvhdi's vhdimount reads it, and its raw bytes are
# checked against the raw disk.
#
# sector4k-gpt: 304 MiB (mostly unallocated blocks), GPT (sgdisk): NTFS
#   (mkntfs -s 4096 -c 4096) at 256, FAT32 (mkfs.fat -S 4096 -s 1, 264 MiB:
#   enough clusters for mtools and The Sleuth Kit to take it for FAT32) at
#   6400, ext4 (4 KiB blocks) at 73984.
# sector4k-mbr: 64 MiB, MBR (sfdisk): exFAT (mkfs.exfat on the 4 KiB
#   device: sector shift 12) at 256, an extended partition at 4352 with one
#   logical FAT16 (mkfs.fat -S 4096 -s 1) at 4608.
# sector4k-mbr-declared512: the VHDX of sector4k-mbr as qemu-img wrote it,
#   declaring 512-byte sectors (for --sector-size 4096); its oracle holds
#   raw.sha256, virtual_size and volumes_as (the name whose volume and file
#   oracles it shares).
#
# Oracle files beside virtual_size and raw.sha256:
#   logical_sector_size  4096
#   mmls.txt             mmls -b 4096 of the raw disk
#   volumes.txt          "<start> <length> <fs>" per data partition, both in
#                        4096-byte sectors, from sgdisk/sfdisk's layout
#   files-<start>.sha256 "<sha256>  <path>" for every file of the volume at
#                        <start> (4096-byte sectors): fls -b 4096 lists it,
#                        icat reads it, and it matches the source file

EXTRA_SECTIONS+=(sector4k)

S4K_GPT_NTFS=256:6144
S4K_GPT_FAT32=6400:67584
S4K_GPT_EXT4=73984:3072
S4K_MBR_EXFAT=256:4096
S4K_MBR_EXTENDED=4352:12032
S4K_MBR_FAT16=4608:6144

with_loop4k() { # with_loop4k RAW START LEN CMD ARGS...  (4096-byte sectors; CMD gets LOOP last)
    local raw=$1 start=$2 len=$3; shift 3
    local loop
    loop=$(losetup --sector-size 4096 -f --show -o $((start * 4096)) --sizelimit $((len * 4096)) "$raw")
    LOOPS+=("$loop")
    "$@" "$loop"
    sync
    losetup -d "$loop"
    unset 'LOOPS[-1]'
}

s4k_disk_loop() { # s4k_disk_loop RAW CMD ARGS...  (the whole disk; CMD gets LOOP last)
    local raw=$1; shift
    with_loop4k "$raw" 0 $(($(stat -c %s "$raw") / 4096)) "$@"
}

s4k_content() { # s4k_content DIR SEED TAG  -> a small tree with a multi-cluster file
    local c=$1 seed=$2 tag=$3
    rm -rf "$c"
    mkdir -p "$c/docs/deep"
    gen text "$seed" 300 "Brindle 4K-sector $tag volume.
" >"$c/readme.txt"
    gen text $((seed + 1)) 9000 >"$c/docs/notes-$tag.txt"
    gen random $((seed + 2)) 70000 >"$c/docs/deep/blob-$tag.bin"
    gen text $((seed + 3)) 5 >"$c/docs/tiny.txt"
    find "$c" -exec touch -h -d "$FIXED_TIME" {} +
}

s4k_sources() { # s4k_sources DIR -> "<sha256>  <path>" of every file, sorted by path
    (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort | while read -r f; do
        printf '%s  %s\n' "$(sha256sum "$f" | cut -d' ' -f1)" "$f"
    done)
}

s4k_files_oracle() { # s4k_files_oracle RAW START CONTENT OUT  (fls/icat at START 4096-byte sectors)
    local raw=$1 start=$2 content=$3 out=$4 line inode path
    : >"$out.tmp"
    # fls -F: files only; "r/r 64-128-2:\tdocs/notes.txt"
    fls -r -p -F -b 4096 -o "$start" "$raw" | while IFS= read -r line; do
        inode=${line#* }; inode=${inode%%:*}
        path=${line#*:	}
        case "$path" in '$'* | */'$'* | 'System Volume Information'* | lost+found* | *'(Volume Label Entry)') continue ;; esac
        [ "${line:4:1}" = "*" ] && continue
        printf '%s  %s\n' "$(icat -b 4096 -o "$start" "$raw" "$inode" | sha256sum | cut -d' ' -f1)" "$path"
    done | LC_ALL=C sort -k2 >"$out.tmp"
    s4k_sources "$content" >"$WORK/sources.sha256"
    diff "$WORK/sources.sha256" "$out.tmp" >&2 || die "$(basename "$out"): fls/icat differ from the source files"
    mv "$out.tmp" "$out"
}

s4k_mkntfs() { # LOOP
    mkntfs -q -F -Q -s 4096 -c 4096 -p "${S4K_GPT_NTFS%:*}" -H 255 -S 63 -L NTFS-4K "$1"
}
s4k_mkfat32() { # LOOP
    mkfs.fat -F 32 -S 4096 -s 1 -h "${S4K_GPT_FAT32%:*}" -n FAT32-4K --invariant -i 4B340032 "$1" >/dev/null 2>&1
}
s4k_mkfat16() { # LOOP
    mkfs.fat -F 16 -S 4096 -s 1 -h "${S4K_MBR_FAT16%:*}" -n FAT16-4K --invariant -i 4B340016 "$1" >/dev/null 2>&1
}
s4k_mkext4() { # CONTENT LOOP
    E2FSPROGS_FAKE_TIME=$(date -d "$FIXED_TIME" +%s) \
        mke2fs -q -F -t ext4 -b 4096 -L EXT4-4K -U 34340000-0000-4000-8000-000000000104 \
        -E hash_seed=34340000-0000-4000-8000-000000000104 -d "$1" "$2"
}
s4k_check_sector() { # s4k_check_sector LOOP: the device has 4 KiB logical sectors
    [ "$(blockdev --getss "$1")" = 4096 ] || die "$1 does not have 4096-byte sectors"
}

s4k_finish() { # s4k_finish RAW NAME [DECLARED512_NAME] -> VHDX set to 4096, image oracle
    local raw=$1 name=$2 plain=${3:-} dir mnt="$WORK/vhdi-mnt"
    rm -f "$WORK/$name.vhdx"
    qemu-img convert -f raw -O vhdx -o subformat=dynamic "$raw" "$WORK/$name.vhdx"
    if [ -n "$plain" ]; then
        cp "$WORK/$name.vhdx" "$WORK/$plain.vhdx"
        compress_vhdx "$plain"
    fi
    python3 -B scripts/vhdx_edit.py "$WORK/$name.vhdx" set-sector-size 4096
    vhdiinfo "$WORK/$name.vhdx" | grep -E "Bytes per sector" >&2 || true
    compress_vhdx "$name"
    dir=$(new_oracle "$name")
    mkdir -p "$mnt"
    vhdimount "$WORK/$name.vhdx" "$mnt" >/dev/null
    cp "$mnt/vhdi1" "$WORK/$name.vhdi.raw"
    fusermount -u "$mnt" 2>/dev/null || umount "$mnt"
    [ "$(sha "$WORK/$name.vhdi.raw")" = "$(sha "$raw")" ] || die "$name: vhdimount's raw differs from the input raw"
    rm -f "$WORK/$name.vhdi.raw"
    sha "$raw" >"$dir/raw.sha256"
    stat -c %s "$raw" >"$dir/virtual_size"
    echo 4096 >"$dir/logical_sector_size"
    mmls -b 4096 "$raw" >"$dir/mmls.txt"
    log "$name mmls -b 4096:"
    sed 's/^/    /' "$dir/mmls.txt" >&2
}

build_sector4k() {
    need vhdimount libvhdi-utils
    need vhdiinfo libvhdi-utils
    need fusermount fuse3
    need blockdev util-linux
    log "sector4k-gpt: raw disk of 4096-byte sectors"
    local raw c="$WORK/content" dir i vol start len code name args=()
    raw=$(new_raw sector4k-gpt 304M)
    i=0
    for vol in "$S4K_GPT_NTFS:0700:ntfs-4k" "$S4K_GPT_FAT32:0700:fat32-4k" "$S4K_GPT_EXT4:8300:ext4-4k"; do
        i=$((i + 1))
        IFS=: read -r start len code name <<<"$vol"
        args+=(-n "$i:$start:$((start + len - 1))" -t "$i:$code" -c "$i:$name"
               -u "$i:34344700-0000-4000-8000-00000000000$i")
    done
    s4k_disk_loop "$raw" s4k_check_sector
    s4k_disk_loop "$raw" sgdisk -a 256 -U 34344700-0000-4000-8000-000000000000 "${args[@]}" >/dev/null
    s4k_disk_loop "$raw" sgdisk -p >&2

    dir="$WORK/s4k-oracle-gpt"
    rm -rf "$dir"
    mkdir -p "$dir"
    s4k_content "$c/ntfs" 4401 ntfs
    with_loop4k "$raw" "${S4K_GPT_NTFS%:*}" "${S4K_GPT_NTFS#*:}" s4k_mkntfs
    with_loop4k "$raw" "${S4K_GPT_NTFS%:*}" "${S4K_GPT_NTFS#*:}" with_ntfs_mount copy_tree "$c/ntfs"
    s4k_content "$c/fat32" 4411 fat32
    with_loop4k "$raw" "${S4K_GPT_FAT32%:*}" "${S4K_GPT_FAT32#*:}" s4k_mkfat32
    with_loop4k "$raw" "${S4K_GPT_FAT32%:*}" "${S4K_GPT_FAT32#*:}" fat_populate "$c/fat32"
    s4k_content "$c/ext4" 4421 ext4
    with_loop4k "$raw" "${S4K_GPT_EXT4%:*}" "${S4K_GPT_EXT4#*:}" s4k_mkext4 "$c/ext4"

    s4k_finish "$raw" sector4k-gpt
    dir="$FIX/sector4k-gpt.oracle"
    {
        echo "${S4K_GPT_NTFS%:*} ${S4K_GPT_NTFS#*:} NTFS"
        echo "${S4K_GPT_FAT32%:*} ${S4K_GPT_FAT32#*:} FAT32"
        echo "${S4K_GPT_EXT4%:*} ${S4K_GPT_EXT4#*:} ext4"
    } >"$dir/volumes.txt"
    s4k_files_oracle "$raw" "${S4K_GPT_NTFS%:*}" "$c/ntfs" "$dir/files-${S4K_GPT_NTFS%:*}.sha256"
    s4k_files_oracle "$raw" "${S4K_GPT_FAT32%:*}" "$c/fat32" "$dir/files-${S4K_GPT_FAT32%:*}.sha256"
    s4k_files_oracle "$raw" "${S4K_GPT_EXT4%:*}" "$c/ext4" "$dir/files-${S4K_GPT_EXT4%:*}.sha256"
    rm -f "$raw"

    log "sector4k-mbr: raw disk of 4096-byte sectors"
    raw=$(new_raw sector4k-mbr 64M)
    s4k_disk_loop "$raw" s4k_check_sector
    {
        echo "label: dos"
        echo "label-id: 0x34344d42"
        echo "start=${S4K_MBR_EXFAT%:*}, size=${S4K_MBR_EXFAT#*:}, type=7"
        echo "start=${S4K_MBR_EXTENDED%:*}, size=${S4K_MBR_EXTENDED#*:}, type=5"
        echo "start=${S4K_MBR_FAT16%:*}, size=${S4K_MBR_FAT16#*:}, type=e"
    } >"$WORK/s4k.sfdisk"
    s4k_disk_loop "$raw" sh -c 'sfdisk -q "$1" <"$0" >/dev/null' "$WORK/s4k.sfdisk"
    s4k_disk_loop "$raw" sfdisk -l >&2

    s4k_content "$c/exfat" 4431 exfat
    with_loop4k "$raw" "${S4K_MBR_EXFAT%:*}" "${S4K_MBR_EXFAT#*:}" mkfs_exfat EXFAT-4K
    with_loop4k "$raw" "${S4K_MBR_EXFAT%:*}" "${S4K_MBR_EXFAT#*:}" with_exfat_mount copy_tree "$c/exfat"
    s4k_content "$c/fat16" 4441 fat16
    with_loop4k "$raw" "${S4K_MBR_FAT16%:*}" "${S4K_MBR_FAT16#*:}" s4k_mkfat16
    with_loop4k "$raw" "${S4K_MBR_FAT16%:*}" "${S4K_MBR_FAT16#*:}" fat_populate "$c/fat16"

    s4k_finish "$raw" sector4k-mbr sector4k-mbr-declared512
    dir="$FIX/sector4k-mbr.oracle"
    {
        echo "${S4K_MBR_EXFAT%:*} ${S4K_MBR_EXFAT#*:} exFAT"
        echo "${S4K_MBR_FAT16%:*} ${S4K_MBR_FAT16#*:} FAT16"
    } >"$dir/volumes.txt"
    s4k_files_oracle "$raw" "${S4K_MBR_EXFAT%:*}" "$c/exfat" "$dir/files-${S4K_MBR_EXFAT%:*}.sha256"
    s4k_files_oracle "$raw" "${S4K_MBR_FAT16%:*}" "$c/fat16" "$dir/files-${S4K_MBR_FAT16%:*}.sha256"
    # The 512-declared copy: the same bytes (qemu-img reads it), the same
    # volumes once read with 4096-byte sectors.
    local plain
    plain=$(new_oracle sector4k-mbr-declared512)
    cp "$dir/raw.sha256" "$dir/virtual_size" "$plain/"
    echo sector4k-mbr >"$plain/volumes_as"
    rm -f "$raw"
}
