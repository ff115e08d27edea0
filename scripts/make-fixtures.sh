#!/usr/bin/env bash
# Rebuilds the VHDX test disks in tests/fixtures/ with third-party tools
# (qemu-img, mkntfs, ntfs-3g, sfdisk) and writes their oracles with
# qemu-img and The Sleuth Kit. Run as root: sudo scripts/make-fixtures.sh
#
# Each disk is a section at the bottom of this file; the helpers above it
# are meant to be reused when more disks (FAT, exFAT, ext4, HFS+, GPT) are
# added. See tests/fixtures/README.md for the oracle formats.
set -euo pipefail

cd "$(dirname "$(readlink -f "$0")")/.."
FIX=tests/fixtures
mkdir -p "$FIX"

[ "$(id -u)" -eq 0 ] || { echo "make-fixtures: must run as root (loop devices, mounts)" >&2; exit 1; }

export LC_ALL=C.UTF-8

log() { printf '== %s\n' "$*" >&2; }
die() { printf 'make-fixtures: %s\n' "$*" >&2; exit 1; }

# ---------------------------------------------------------------- tools ---
APT_UPDATED=0
need() { # need COMMAND PACKAGE
    command -v "$1" >/dev/null 2>&1 && return 0
    if [ "$APT_UPDATED" -eq 0 ]; then apt-get update -qq; APT_UPDATED=1; fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
    command -v "$1" >/dev/null 2>&1 || die "cannot install $1 ($2)"
}
need qemu-img qemu-utils
need mkntfs ntfs-3g
need ntfs-3g ntfs-3g
need mmls sleuthkit
need fls sleuthkit
need icat sleuthkit
need istat sleuthkit
need sfdisk fdisk
need xz xz-utils
need python3 python3
need losetup mount

# ------------------------------------------------------ work dir, cleanup ---
WORK=$(mktemp -d /tmp/brindle-fixtures.XXXXXX)
MOUNTS=()
LOOPS=()
cleanup() {
    set +e
    local i
    for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
        mountpoint -q "${MOUNTS[i]}" && umount "${MOUNTS[i]}"
    done
    for ((i = ${#LOOPS[@]} - 1; i >= 0; i--)); do
        losetup "${LOOPS[i]}" >/dev/null 2>&1 && losetup -d "${LOOPS[i]}"
    done
    if grep -q " $WORK/" /proc/mounts; then
        echo "make-fixtures: something is still mounted under $WORK; not removing it" >&2
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
set -E
trap 'echo "make-fixtures: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

# Deterministic content generator.
#   gen.py random SEED SIZE         seeded random bytes
#   gen.py text SEED SIZE [PREFIX]  seeded pseudo-prose, exactly SIZE bytes
#   gen.py stamped SEED OFFSET SIZE 512-byte sectors: "BRINDLE-LBA <lba>\n"
#                                   header (32 bytes) + 480 bytes from a small
#                                   seeded pool (compresses well, and every
#                                   sector names its own absolute position)
cat >"$WORK/gen.py" <<'EOF'
import random, sys
mode, seed = sys.argv[1], int(sys.argv[2])
out = sys.stdout.buffer
if mode == "random":
    out.write(random.Random(seed).randbytes(int(sys.argv[3])))
elif mode == "text":
    size = int(sys.argv[3])
    prefix = sys.argv[4].encode() if len(sys.argv) > 4 else b""
    r = random.Random(seed)
    words = ("block chunk sector region header log entry table bitmap disk "
             "volume cluster record index folder report summary quarterly "
             "backup restore archive ledger invoice budget review draft final "
             "meeting notes plan status figure total north south east west").split()
    buf = bytearray(prefix)
    while len(buf) < size:
        line = " ".join(r.choice(words) for _ in range(r.randint(6, 14)))
        buf += line.capitalize().encode() + b".\n"
    buf = buf[:size]
    if size:
        buf[-1:] = b"\n"
    out.write(bytes(buf))
elif mode == "stamped":
    off, size = int(sys.argv[3]), int(sys.argv[4])
    assert off % 512 == 0 and size % 512 == 0
    pool = random.Random(seed).randbytes(17 * 480)
    buf = bytearray()
    for lba in range(off // 512, (off + size) // 512):
        buf += b"BRINDLE-LBA %019d\n" % lba
        k = (lba % 17) * 480
        buf += pool[k:k + 480]
    out.write(bytes(buf))
else:
    sys.exit("unknown mode " + mode)
EOF
gen() { python3 "$WORK/gen.py" "$@"; }

sha() { sha256sum "$1" | cut -d' ' -f1; }

# ----------------------------------------------------------- raw disks ---
new_raw() { # new_raw NAME SIZE  -> prints path of a sparse raw image
    local raw="$WORK/$1.raw"
    rm -f "$raw"
    truncate -s "$2" "$raw"
    echo "$raw"
}

partition_mbr() { # partition_mbr RAW "start=2048, type=7" ...  (sfdisk lines)
    local raw=$1; shift
    { echo "label: dos"; printf '%s\n' "$@"; } | sfdisk -q "$raw" >/dev/null
}

write_at() { # write_at RAW OFFSET FILE  (byte offset, no truncation)
    dd if="$3" of="$1" bs=1M seek="$2" oflag=seek_bytes conv=notrunc,fsync status=none
}

read_at() { # read_at FILE OFFSET LENGTH  -> bytes on stdout
    dd if="$1" bs=1M skip="$2" count="$3" iflag=skip_bytes,count_bytes status=none
}

with_loop() { # with_loop RAW START_SECTOR LEN_SECTORS CMD ARGS...  (CMD gets LOOP first)
    local raw=$1 start=$2 len=$3; shift 3
    local loop
    loop=$(losetup -f --show -o $((start * 512)) --sizelimit $((len * 512)) "$raw")
    LOOPS+=("$loop")
    "$@" "$loop"
    sync
    losetup -d "$loop"
    unset 'LOOPS[-1]'
}

with_ntfs_mount() { # with_ntfs_mount CMD ARGS... LOOP  (CMD gets MOUNTPOINT last)
    local loop=${!#}
    local cmd=("${@:1:$#-1}")
    local mnt="$WORK/mnt"
    mkdir -p "$mnt"
    ntfs-3g "$loop" "$mnt"
    MOUNTS+=("$mnt")
    "${cmd[@]}" "$mnt"
    sync
    umount "$mnt"
    unset 'MOUNTS[-1]'
}

mkfs_ntfs() { # mkfs_ntfs LABEL LOOP
    mkntfs -q -F -Q -p 2048 -H 255 -S 63 -L "$1" "$2"
}

# ------------------------------------------------------------- vhdx out ---
to_vhdx() { # to_vhdx RAW NAME SUBFORMAT [BLOCKSIZE [MORE_OPTS]]  -> $WORK/NAME.vhdx + FIX/NAME.vhdx.xz
    local raw=$1 name=$2 sub=$3 bs=${4:-} more=${5:-}
    local opts="subformat=$sub"
    [ -n "$bs" ] && opts+=",block_size=$bs"
    [ -n "$more" ] && opts+=",$more"
    rm -f "$WORK/$name.vhdx"
    qemu-img convert -f raw -O vhdx -o "$opts" "$raw" "$WORK/$name.vhdx"
    compress_vhdx "$name"
}

compress_vhdx() { # compress_vhdx NAME  ($WORK/NAME.vhdx -> FIX/NAME.vhdx.xz)
    rm -f "$FIX/$1.vhdx.xz"
    xz -9 -T1 -c "$WORK/$1.vhdx" >"$FIX/$1.vhdx.xz"
}

# qemu-img map cannot see VHDX allocation (this qemu reports the whole disk
# as one data extent), so allocation is checked by reading the region table,
# the metadata region and the BAT directly. Only a sanity check of the
# fixtures; nothing here goes into an oracle.
cat >"$WORK/bat.py" <<'PYEOF'
import struct, sys, uuid
from collections import Counter
f = open(sys.argv[1], "rb")
def at(off, n):
    f.seek(off)
    return f.read(n)
BAT = uuid.UUID("2DC27766-F623-4200-9D64-115E9BFD4A08")
META = uuid.UUID("8B7CA206-4790-4B9A-B8FE-575F050F886E")
FILE_PARAMS = uuid.UUID("CAA16737-FA36-4D43-B3B6-33F0AA44E76B")
DISK_SIZE = uuid.UUID("2FA54224-CD1B-4876-B211-5DBED83BF4B8")
LOGICAL = uuid.UUID("8141BF1D-A96F-4709-BA47-F233A8FAAB5F")
rt = at(192 * 1024, 64 * 1024)
assert rt[:4] == b"regi", "no region table"
regions = {}
for i in range(struct.unpack_from("<I", rt, 8)[0]):
    g, off, ln, _ = struct.unpack_from("<16sQII", rt, 16 + 32 * i)
    regions[uuid.UUID(bytes_le=g)] = (off, ln)
moff, _ = regions[META]
mh = at(moff, 64 * 1024)
assert mh[:8] == b"metadata", "no metadata table"
items = {}
for i in range(struct.unpack_from("<H", mh, 10)[0]):
    g, off, ln = struct.unpack_from("<16sII", mh, 32 + 32 * i)
    items[uuid.UUID(bytes_le=g)] = at(moff + off, ln)
block = struct.unpack_from("<I", items[FILE_PARAMS])[0]
vsize = struct.unpack_from("<Q", items[DISK_SIZE])[0]
lss = struct.unpack_from("<I", items[LOGICAL])[0]
ratio = (1 << 23) * lss // block
nblocks = -(-vsize // block)
boff, _ = regions[BAT]
names = {0: "absent", 1: "undefined", 2: "zero", 3: "unmapped", 6: "present", 7: "partial"}
states = Counter()
for b in range(nblocks):
    e = struct.unpack("<Q", at(boff + 8 * (b + b // ratio), 8))[0]
    states[names.get(e & 7, "bad%d" % (e & 7))] += 1
print("block_size=%d logical_sector_size=%d virtual_size=%d chunk_ratio=%d blocks=%d %s" % (
    block, lss, vsize, ratio, nblocks,
    " ".join("%s=%d" % kv for kv in sorted(states.items()))))
PYEOF

bat_summary() { # bat_summary NAME  -> one line: sizes and block states
    python3 "$WORK/bat.py" "$WORK/$1.vhdx"
}

qemu_raw() { # qemu_raw NAME  -> $WORK/NAME.out.raw, converted back by qemu-img
    rm -f "$WORK/$1.out.raw"
    qemu-img convert -f vhdx -O raw "$WORK/$1.vhdx" "$WORK/$1.out.raw"
    echo "$WORK/$1.out.raw"
}

# -------------------------------------------------------------- oracles ---
new_oracle() { # new_oracle NAME  -> fresh FIX/NAME.oracle
    rm -rf "$FIX/$1.oracle"
    mkdir -p "$FIX/$1.oracle"
    echo "$FIX/$1.oracle"
}

write_image_oracle() { # write_image_oracle NAME  -> prints the path of qemu's raw
    # virtual_size and block_size (qemu's "cluster-size") from qemu-img info;
    # raw.sha256 of qemu's own conversion back to raw.
    local name=$1
    local dir="$FIX/$name.oracle" info
    info=$(qemu-img info -f vhdx --output=json "$WORK/$name.vhdx")
    python3 -c 'import json,sys; print(json.loads(sys.argv[1])["virtual-size"])' "$info" >"$dir/virtual_size"
    python3 -c 'import json,sys; v=json.loads(sys.argv[1]).get("cluster-size"); v and print(v)' "$info" >"$dir/block_size"
    [ -s "$dir/block_size" ] || rm -f "$dir/block_size"
    local out
    out=$(qemu_raw "$name")
    sha "$out" >"$dir/raw.sha256"
    echo "$out"
}

write_ntfs_oracle() { # write_ntfs_oracle DIR RAW PART_START CONTENT_DIR DELETED_FILE
    # mmls.txt, fls.txt, files.sha256, deleted.sha256. Every allocated file's
    # icat output is checked against the bytes that were copied in.
    local dir=$1 raw=$2 off=$3 content=$4 deleted=$5
    mmls "$raw" >"$dir/mmls.txt"
    fls -r -p -o "$off" "$raw" >"$dir/fls.txt"
    : >"$dir/files.sha256"
    : >"$dir/deleted.sha256"
    local meta path inode h
    while IFS=$'\t' read -r meta path; do
        case "$meta" in ?/r\ *) ;; *) continue ;; esac
        [[ $path == *:* || $path == \$* ]] && continue
        inode=${meta##* }
        inode=${inode%:}
        h=$(icat -o "$off" "$raw" "$inode" | sha256sum | cut -d' ' -f1)
        if [[ $meta == *" * "* ]]; then
            # deleted entry: recorded only if icat still yields the original bytes
            if [ -f "$deleted" ] && [ "$path" = "$(basename "$deleted")" ] && [ "$h" = "$(sha "$deleted")" ]; then
                printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/deleted.sha256"
            else
                log "deleted entry $inode '$path' not recoverable byte-exact; not in deleted.sha256"
            fi
        else
            [ -f "$content/$path" ] || die "fls lists '$path' which was never written"
            [ "$h" = "$(sha "$content/$path")" ] || die "icat of '$path' ($inode) differs from the written file"
            printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/files.sha256"
        fi
    done <"$dir/fls.txt"
    # every written file must be in the oracle
    local n_written n_listed
    n_written=$(cd "$content" && find . -type f | wc -l)
    n_listed=$(wc -l <"$dir/files.sha256")
    [ "$n_written" -eq "$n_listed" ] || die "$n_written files written, $n_listed found by fls"
    [ -s "$dir/deleted.sha256" ] || log "warning: no deleted entry recovered for $dir"
}

ntfs_expect_data() { # ntfs_expect_data RAW PART_START ORACLE_DIR PATH Resident|Non-Resident
    local inode line
    inode=$(awk -F'  ' -v p="$4" '$3 == p { print $2 }' "$3/files.sha256")
    [ -n "$inode" ] || die "'$4' not in $3/files.sha256"
    line=$(istat -o "$2" "$1" "$inode" | grep -F 'Type: $DATA' | head -1)
    [[ $line == *"N/A   $5 "* ]] || die "'$4' \$DATA is not $5: $line"
}

write_regions_oracle() { # write_regions_oracle DIR RAW OFFSET:LENGTH...
    local dir=$1 raw=$2; shift 2
    local r
    : >"$dir/regions.txt"
    for r in "$@"; do
        printf '%s %s %s\n' "${r%%:*}" "${r##*:}" \
            "$(read_at "$raw" "${r%%:*}" "${r##*:}" | sha256sum | cut -d' ' -f1)" >>"$dir/regions.txt"
    done
}

# =============================================================== disks ===

# ---------------------------------------------------------- ntfs-mbr -----
# 24 MiB, MBR with one NTFS partition at sector 2048, a small folder tree,
# one resident file, one 300 KiB non-resident file, a non-ASCII name and a
# deleted file. Four VHDX variants of the same raw bytes.

ntfs_mbr_content() { # builds the file tree to copy in
    local c=$1
    mkdir -p "$c/Documents/Reports/2022" "$c/Pictures" "$c/empty-dir"
    gen text 101 412 "Brindle test volume. This file is small enough to stay resident in its MFT record.
" >"$c/readme.txt"
    gen text 102 6000 >"$c/Documents/Reports/2022/q1-summary.txt"
    gen text 103 11000 >"$c/Documents/Reports/2022/q2-summary.txt"
    gen text 104 1500 >"$c/Documents/todo.txt"
    gen text 105 2300 "Curriculum vitæ — café, naïve, Zürich, Ærø, Łódź.
" >"$c/Documents/Résumé – naïve.txt"
    gen random 106 307200 >"$c/Pictures/noise-300k.bin"
}

ntfs_mbr_populate() { # MOUNTPOINT (last arg)
    local content=$1 deleted=$2 mnt=$3
    cp -R "$content/." "$mnt/"
    sync
    cp "$deleted" "$mnt/deleted-notes.txt"
    sync
    rm "$mnt/deleted-notes.txt"
    sync
}

build_ntfs_mbr() {
    log "ntfs-mbr: raw disk"
    local raw content deleted
    raw=$(new_raw ntfs-mbr 24M)
    partition_mbr "$raw" "start=2048, type=7"
    local sectors=$(( $(stat -c %s "$raw") / 512 - 2048 ))
    content="$WORK/ntfs-mbr.content"
    rm -rf "$content"; mkdir -p "$content"
    ntfs_mbr_content "$content"
    deleted="$WORK/deleted-notes.txt"
    gen text 107 5000 "These notes were deleted.
" >"$deleted"
    with_loop "$raw" 2048 "$sectors" mkfs_ntfs BRINDLE
    with_loop "$raw" 2048 "$sectors" with_ntfs_mount ntfs_mbr_populate "$content" "$deleted"

    local raw_sha
    raw_sha=$(sha "$raw")

    to_vhdx "$raw" ntfs-mbr-dyn32m dynamic 32M
    to_vhdx "$raw" ntfs-mbr-dyn1m dynamic 1M
    to_vhdx "$raw" ntfs-mbr-fixed fixed

    local v m
    for v in ntfs-mbr-dyn32m ntfs-mbr-fixed ntfs-mbr-dyn1m; do
        m=$(bat_summary "$v")
        log "$v BAT: $m"
    done
    # qemu marks blocks it never wrote ZERO (state 2) unless block_state_zero=off
    [[ $m == *" present="* && ( $m == *" absent="* || $m == *" zero="* ) ]] ||
        die "ntfs-mbr-dyn1m should have both allocated and unallocated blocks ($m)"

    # badregion: dyn32m with the primary region table signature overwritten
    cp "$WORK/ntfs-mbr-dyn32m.vhdx" "$WORK/ntfs-mbr-badregion.vhdx"
    [ "$(read_at "$WORK/ntfs-mbr-badregion.vhdx" 196608 4)" = regi ] || die "no region table at 196608"
    printf 'XXXX' | dd of="$WORK/ntfs-mbr-badregion.vhdx" bs=1 seek=196608 conv=notrunc status=none
    compress_vhdx ntfs-mbr-badregion

    local dir out
    for v in ntfs-mbr-dyn32m ntfs-mbr-dyn1m ntfs-mbr-fixed; do
        dir=$(new_oracle "$v")
        out=$(write_image_oracle "$v")
        [ "$(cat "$dir/raw.sha256")" = "$raw_sha" ] || die "$v: qemu's raw differs from the input raw"
        write_ntfs_oracle "$dir" "$out" 2048 "$content" "$deleted"
        rm -f "$out"
    done
    # the properties the fixture promises
    ntfs_expect_data "$raw" 2048 "$FIX/ntfs-mbr-dyn32m.oracle" readme.txt Resident
    ntfs_expect_data "$raw" 2048 "$FIX/ntfs-mbr-dyn32m.oracle" Pictures/noise-300k.bin Non-Resident
    [ -s "$FIX/ntfs-mbr-dyn32m.oracle/deleted.sha256" ] || die "deleted-notes.txt is not recoverable"

    dir=$(new_oracle ntfs-mbr-badregion)
    log "ntfs-mbr-badregion: qemu-img info says:"
    qemu-img info -f vhdx "$WORK/ntfs-mbr-badregion.vhdx" >&2 || true
    cp "$FIX/ntfs-mbr-dyn32m.oracle/"* "$dir/"
    echo ntfs-mbr-dyn32m >"$dir/ORIGINAL"
}

# ---------------------------------------------------------- sparse6g -----
# 6 GiB virtual, six 1 MiB stamped regions, three of them at or past 4 GiB,
# where the second chunk of the BAT (sector-bitmap entry) begins.

SPARSE6G_REGIONS=(
    "0:1048576"
    "$((1024 ** 3 + 512 * 1024)):1048576"
    "$((4 * 1024 ** 3 - 512 * 1024)):1048576"
    "$((4 * 1024 ** 3 + 32 * 1024 ** 2)):1048576"
    "$((5 * 1024 ** 3 + 3 * 1024 ** 2)):1048576"
    "$((6 * 1024 ** 3 - 1024 ** 2)):1048576"
)

build_sparse6g() {
    log "sparse6g: raw disk"
    local raw r
    raw=$(new_raw sparse6g 6G)
    for r in "${SPARSE6G_REGIONS[@]}"; do
        gen stamped 6 "${r%%:*}" "${r##*:}" >"$WORK/region.bin"
        write_at "$raw" "${r%%:*}" "$WORK/region.bin"
    done
    rm -f "$WORK/region.bin"
    local raw_sha
    raw_sha=$(sha "$raw")

    local v bs dir out m
    for bs in 32M 1M; do
        v=sparse6g-dyn${bs,,}
        to_vhdx "$raw" "$v" dynamic "$bs"
        m=$(bat_summary "$v")
        log "$v BAT: $m"
        dir=$(new_oracle "$v")
        out=$(write_image_oracle "$v")
        [ "$(cat "$dir/raw.sha256")" = "$raw_sha" ] || die "$v: qemu's raw differs from the input raw"
        write_regions_oracle "$dir" "$out" "${SPARSE6G_REGIONS[@]}"
        rm -f "$out"
    done
    rm -f "$raw"
}

# ============================================================== verify ===
# Decompress what was written and check it against the oracles.
verify_all() {
    local xzf name dir out
    for xzf in "$FIX"/*.vhdx.xz; do
        name=$(basename "$xzf" .vhdx.xz)
        dir="$FIX/$name.oracle"
        [ -d "$dir" ] || die "$name has no oracle"
        xz -dc "$xzf" >"$WORK/verify.vhdx"
        if [ -f "$dir/ORIGINAL" ]; then
            if qemu-img info -f vhdx "$WORK/verify.vhdx" >/dev/null 2>&1; then
                log "verify $name: qemu-img accepts the damaged copy"
            else
                log "verify $name: qemu-img refuses it (expected)"
            fi
            continue
        fi
        qemu-img info -f vhdx "$WORK/verify.vhdx" >/dev/null
        qemu-img convert -f vhdx -O raw "$WORK/verify.vhdx" "$WORK/verify.raw"
        [ "$(sha "$WORK/verify.raw")" = "$(cat "$dir/raw.sha256")" ] || die "verify $name: raw sha mismatch"
        log "verify $name: ok"
        rm -f "$WORK/verify.raw"
    done
    rm -f "$WORK/verify.vhdx"
}

build_ntfs_mbr
build_sparse6g
verify_all
log "done; fixtures in $FIX:"
du -ch "$FIX"/*.vhdx.xz | tail -1 >&2
