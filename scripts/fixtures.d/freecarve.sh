# freecarve: a FAT16 volume at sector 2048 holding pictures, some of them
# deleted. The deleted pictures' clusters are free but keep their data, so a
# carve of the free space finds them and none of the live ones, while a
# carve of the whole volume finds both. Made by mkfs.fat and mtools (mdel
# frees the clusters and marks the entry deleted); the pictures come from
# ImageMagick. Oracle: live.txt and deleted.txt, "sha256 name" per picture.
EXTRA_SECTIONS+=(freecarve)

build_freecarve() {
    log "freecarve: a FAT16 volume with live and deleted pictures"
    need /usr/bin/convert imagemagick
    local raw dir media="$WORK/freecarve-media"
    mkdir -p "$media"
    /usr/bin/convert -seed 3 -size 160x120 plasma:fractal -strip -quality 88 "$media/LIVE1.JPG"
    /usr/bin/convert -seed 4 -size 120x90 plasma:fractal "$media/LIVE2.PNG"
    /usr/bin/convert -seed 5 -size 200x150 plasma:fractal -strip -quality 91 "$media/GONE1.JPG"
    /usr/bin/convert -seed 6 -size 90x70 plasma:fractal "$media/GONE2.PNG"
    raw=$(new_raw freecarve 24M)
    local len=$((24 * 2048 - 2048))
    partition_mbr "$raw" "start=2048, size=$len, type=6"
    with_loop "$raw" 2048 "$len" mkfs_fat_at 16 2048 FREECARVE 46410016 -s 4
    local f
    for f in LIVE1.JPG GONE1.JPG LIVE2.PNG GONE2.PNG; do
        MTOOLS_SKIP_CHECK=1 mcopy -i "$raw@@$((2048 * 512))" "$media/$f" "::/$f"
    done
    MTOOLS_SKIP_CHECK=1 mdel -i "$raw@@$((2048 * 512))" ::/GONE1.JPG ::/GONE2.PNG
    dir=$(new_oracle freecarve)
    (cd "$media" && sha256sum LIVE1.JPG LIVE2.PNG | sed 's/  / /') >"$dir/live.txt"
    (cd "$media" && sha256sum GONE1.JPG GONE2.PNG | sed 's/  / /') >"$dir/deleted.txt"
    to_vhdx "$raw" freecarve dynamic 1M
    write_image_oracle freecarve >/dev/null
}
