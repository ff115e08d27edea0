#!/usr/bin/env bash
# Rebuilds the VHDX test disks in tests/fixtures/ with third-party tools
# (qemu-img, mkntfs, ntfs-3g, sfdisk, sgdisk, mkfs.fat, mtools, mkfs.exfat,
# exfat-fuse, mke2fs) and writes their oracles with qemu-img and The Sleuth
# Kit. Run as root:
#
#   sudo scripts/make-fixtures.sh            all disks
#   sudo scripts/make-fixtures.sh SECTION    only one section: ntfs-mbr,
#                                            sparse6g, volumes or ntfs-rich
#
# Only the fixtures of the chosen section are replaced; every run ends by
# checking all fixtures in tests/fixtures/ against their oracles.
#
# Each disk is a section at the bottom of this file; the helpers above it
# are meant to be reused when more disks (FAT, exFAT, ext4, HFS+, GPT) are
# added. See tests/fixtures/README.md for the oracle formats.
set -euo pipefail

cd "$(dirname "$(readlink -f "$0")")/.."
FIX=tests/fixtures
mkdir -p "$FIX"

SECTION=${1:-all}
# More sections live in scripts/fixtures.d/*.sh: each defines build_NAME and
# adds NAME to EXTRA_SECTIONS; they may use every function of this script.
EXTRA_SECTIONS=()
case "$SECTION" in
    all | ntfs-mbr | sparse6g | volumes | ntfs-rich | ntfs-noboot) ;;
    *) [ -e "scripts/fixtures.d/$SECTION.sh" ] || {
           echo "usage: make-fixtures.sh [all|ntfs-mbr|sparse6g|volumes|ntfs-rich|ntfs-noboot|$(ls scripts/fixtures.d 2>/dev/null | sed 's/\.sh$//' | tr '\n' '|')]" >&2
           exit 2
       } ;;
esac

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
need sgdisk gdisk
need mkfs.fat dosfstools
need mcopy mtools
need mkfs.exfat exfatprogs
need mount.exfat-fuse exfat-fuse
need mke2fs e2fsprogs
need setfattr attr
need getfattr attr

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
fat_files_oracle() { # fat_files_oracle RAW OUT: "sha256  inode  /path" of every allocated file at sector 2048
    local type path inode
    : >"$2"
    fls -r -p -F -o 2048 "$1" | while IFS=$'\t' read -r type path; do
        inode=${type##* }
        inode=${inode%:}
        case "$path" in '$'* | *'(Volume Label Entry)') continue ;; esac
        printf '%s  %s  %s\n' "$(icat -o 2048 "$1" "$inode" | sha256sum | cut -d' ' -f1)" "$inode" "/$path" >>"$2"
    done
}

leave_log_pending() { # leave_log_pending VHDX COPY NAME  -> $WORK/NAME-replayed.raw
    # A log over blocks 12 on (5 of them) that was never applied; qemu-img
    # must refuse to read the container as it lies, and its repair of COPY
    # replays the log into the disk written to $WORK/NAME-replayed.raw.
    python3 scripts/vhdx_edit.py "$1" dirty 12 5
    if qemu-img convert -f vhdx -O raw "$1" "$WORK/$3-refused.raw" 2>/dev/null; then
        die "qemu-img read the dirty container read-only: the log was not left pending"
    fi
    cp "$1" "$2"
    qemu-img check -r all "$2" >/dev/null
    qemu-img convert -f vhdx -O raw "$2" "$WORK/$3-replayed.raw"
}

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

# ------------------------------------------------- more file systems ---
# Helpers for the multi-volume disks. Like mkfs_ntfs they take the loop
# device last, so they can be passed to with_loop.

FIXED_TIME='2024-03-01 12:00:00 UTC'

mkfs_ntfs_at() { # mkfs_ntfs_at START_SECTOR LABEL LOOP
    mkntfs -q -F -Q -p "$1" -H 255 -S 63 -L "$2" "$3"
}

mkfs_fat_at() { # mkfs_fat_at 12|16|32 START_SECTOR LABEL VOLID [MKFS.FAT OPTIONS...] LOOP
    # --invariant fixes the time-based fields; -i then sets the volume ID.
    # -h writes the partition start into the hidden-sectors field.
    local bits=$1 start=$2 label=$3 volid=$4; shift 4
    mkfs.fat -F "$bits" -h "$start" -n "$label" --invariant -i "$volid" "$@" >/dev/null
}

fat_populate() { # fat_populate CONTENT_DIR LOOP  (mtools, no mount)
    # mcopy's "Could not get geometry" note on loop devices is dropped
    local content=$1 loop=$2 rc=0
    MTOOLS_SKIP_CHECK=1 mcopy -s -m -i "$loop" "$content"/* ::/ 2>"$WORK/mcopy.err" || rc=$?
    sed 's/Could not get geometry of device (Inappropriate ioctl for device)//' "$WORK/mcopy.err" |
        grep . >&2 || true
    return "$rc"
}

mkfs_exfat() { # mkfs_exfat LABEL LOOP
    mkfs.exfat -L "$1" "$2" >/dev/null
}

with_exfat_mount() { # with_exfat_mount CMD ARGS... LOOP  (CMD gets MOUNTPOINT last)
    local loop=${!#}
    local cmd=("${@:1:$#-1}")
    local mnt="$WORK/mnt"
    mkdir -p "$mnt"
    mount.exfat-fuse "$loop" "$mnt"
    MOUNTS+=("$mnt")
    "${cmd[@]}" "$mnt"
    sync
    umount "$mnt"
    unset 'MOUNTS[-1]'
}

copy_tree() { # copy_tree CONTENT_DIR MOUNTPOINT
    cp -R "$1/." "$2/"
    sync
}

mkfs_ext4() { # mkfs_ext4 LABEL UUID CONTENT_DIR TARGET  (TARGET: loop device or raw file)
    # Fixed UUID, hash seed and clock, so the ext4 bytes are the same on
    # every run; -d copies CONTENT_DIR in without mounting.
    E2FSPROGS_FAKE_TIME=$(date -d "$FIXED_TIME" +%s) \
        mke2fs -q -F -t ext4 -L "$1" -U "$2" -E "hash_seed=$2" -d "$3" "$4"
}

volume_content() { # volume_content DIR SEED TAG  -> one or two small text files
    local c=$1 seed=$2 tag=$3
    rm -rf "$c"
    mkdir -p "$c/docs"
    gen text "$seed" 300 "Brindle $tag test volume.
" >"$c/readme.txt"
    gen text $((seed + 1)) 3000 >"$c/docs/notes-$tag.txt"
    find "$c" -exec touch -h -d "$FIXED_TIME" {} +
}

zero_sector() { # zero_sector RAW LBA
    dd if=/dev/zero of="$1" bs=512 seek="$2" count=1 conv=notrunc,fsync status=none
}

# volumes.txt (see tests/fixtures/README.md) is computed from the raw bytes
# by a few lines of Python that check each volume's signature, and each
# number is then compared with what The Sleuth Kit's fsstat reports (and
# each volume's start and length with a partition in mmls.txt, when mmls
# found a table).
#   volfacts.py RAW MMLS_TXT FSSTAT_OUT START:LENGTH:FS...  -> volumes.txt on stdout
# FS is NTFS, FAT12, FAT16, FAT32, exFAT, ext4 or MSR. An NTFS volume whose
# first sector is zero is read from its backup boot sector (last sector of
# the volume); fsstat is not asked about it.
cat >"$WORK/volfacts.py" <<'PYEOF'
import re, struct, subprocess, sys
raw, mmls_txt, fsstat_out = sys.argv[1:4]
f = open(raw, "rb")
def at(off, n):
    f.seek(off)
    return f.read(n)
def fail(msg):
    sys.exit("volfacts: " + msg)
mmls = {}
for line in open(mmls_txt):
    m = re.match(r"\s*\d+:\s+(\d+:\d+|\d+)\s+(\d+)\s+(\d+)\s+(\d+)", line)
    if m:
        mmls[int(m.group(2))] = int(m.group(4))
tsk_lines = []
def fsstat(start):
    p = subprocess.run(["fsstat", "-o", str(start), raw], capture_output=True, text=True)
    if p.returncode != 0:
        fail("fsstat -o %d failed: %s" % (start, p.stderr.strip()))
    return p.stdout
def field(text, pattern):
    m = re.search(pattern, text, re.M)
    if not m:
        fail("fsstat output has no %r" % pattern)
    return m.groups() if len(m.groups()) > 1 else m.group(1)
for vol in sys.argv[4:]:
    start, length, fs = vol.split(":")
    start, length = int(start), int(length)
    if mmls and mmls.get(start) != length:
        fail("%s: mmls has no partition at %d of %d sectors" % (vol, start, length))
    boot = at(start * 512, 512)
    cols = [start, length, fs]
    tsk = None
    if fs == "NTFS":
        from_backup = boot == bytes(512)
        if from_backup:
            boot = at((start + length - 1) * 512, 512)
        if boot[3:11] != b"NTFS    " or boot[510:512] != b"\x55\xaa":
            fail(vol + ": no NTFS boot sector")
        total = struct.unpack_from("<Q", boot, 40)[0]
        if total > length:
            fail(vol + ": NTFS total sectors past the volume")
        backup = at((start + length - 1) * 512, 512)
        if backup != boot:
            fail(vol + ": backup boot sector differs from the primary")
        cols.append(total)
        if not from_backup:
            t = fsstat(start)
            if field(t, r"^File System Type: (.*)$") != "NTFS":
                fail(vol + ": fsstat type")
            if int(field(t, r"^Total Sector Range: 0 - (\d+)$")) + 1 != total:
                fail(vol + ": fsstat sector range != %d" % total)
            tsk = "NTFS"
    elif fs in ("FAT12", "FAT16", "FAT32"):
        if boot[510:512] != b"\x55\xaa":
            fail(vol + ": no boot signature")
        bps, spc, rsvd, nfats, rootents, tot16, _, fatsz16 = struct.unpack_from("<HBHBHHBH", boot, 11)
        tot32 = struct.unpack_from("<I", boot, 32)[0]
        fatsz32 = struct.unpack_from("<I", boot, 36)[0]
        fatsz = fatsz16 or fatsz32
        total = tot16 or tot32
        clusters = (total - rsvd - nfats * fatsz - (rootents * 32 + bps - 1) // bps) // spc
        kind = "FAT12" if clusters < 4085 else "FAT16" if clusters < 65525 else "FAT32"
        if kind != fs or bps != 512 or total > length:
            fail("%s: boot sector says %s, %d clusters, %d sectors" % (vol, kind, clusters, total))
        label = boot[82:90] if fs == "FAT32" else boot[54:62]
        if label != fs.encode() + b"   ":
            fail(vol + ": file system type label %r" % label)
        cols.append(fatsz16)
        if fs == "FAT32":
            cols.append(fatsz32)
        t = fsstat(start)
        if field(t, r"^File System Type: (.*)$") != fs:
            fail(vol + ": fsstat type")
        a, b = field(t, r"^\* FAT 0: (\d+) - (\d+)$")
        if int(b) - int(a) + 1 != fatsz:
            fail(vol + ": fsstat FAT 0 is %s - %s, boot sector says %d" % (a, b, fatsz))
        tsk = fs
    elif fs == "exFAT":
        if boot[3:11] != b"EXFAT   " or boot[510:512] != b"\x55\xaa":
            fail(vol + ": no exFAT boot sector")
        vol_len = struct.unpack_from("<Q", boot, 72)[0]
        if vol_len > length:
            fail(vol + ": exFAT volume length past the partition")
        cols.append(vol_len)
        t = fsstat(start)
        if field(t, r"^File System Type: (.*)$") != "exFAT":
            fail(vol + ": fsstat type")
        if int(field(t, r"^Range: 0 - (\d+)$")) + 1 != vol_len:
            fail(vol + ": fsstat range")
        tsk = "exFAT"
    elif fs == "ext4":
        sb = at(start * 512 + 1024, 1024)
        if struct.unpack_from("<H", sb, 56)[0] != 0xEF53:
            fail(vol + ": no ext superblock")
        incompat = struct.unpack_from("<I", sb, 96)[0]
        if not incompat & 0x40:
            fail(vol + ": no extents feature, not ext4")
        count = struct.unpack_from("<I", sb, 4)[0]
        if incompat & 0x80:
            count |= struct.unpack_from("<I", sb, 0x150)[0] << 32
        bsize = 1024 << struct.unpack_from("<I", sb, 24)[0]
        if count * bsize > length * 512:
            fail(vol + ": ext4 past the volume")
        cols.append(count * bsize)
        t = fsstat(start)
        if field(t, r"^File System Type: (.*)$") != "Ext4":
            fail(vol + ": fsstat type")
        if (int(field(t, r"^Block Range: 0 - (\d+)$")) + 1) * int(field(t, r"^Block Size: (\d+)$")) != count * bsize:
            fail(vol + ": fsstat block range")
        tsk = "Ext4"
    elif fs == "MSR":
        pass
    else:
        fail("unknown file system " + fs)
    print(" ".join(map(str, cols)))
    tsk_lines.append("%d %s" % (start, tsk or "-"))
open(fsstat_out, "w").write("".join(l + "\n" for l in tsk_lines))
PYEOF

finish_volume_disk() { # finish_volume_disk RAW NAME START:LENGTH:FS...
    # dynamic VHDX with 1 MiB blocks, then virtual_size, block_size,
    # raw.sha256, mmls.txt, volumes.txt and fsstat.txt
    local raw=$1 name=$2; shift 2
    local dir out
    to_vhdx "$raw" "$name" dynamic 1M
    log "$name BAT: $(bat_summary "$name")"
    dir=$(new_oracle "$name")
    out=$(write_image_oracle "$name")
    [ "$(cat "$dir/raw.sha256")" = "$(sha "$raw")" ] || die "$name: qemu's raw differs from the input raw"
    local rc=0
    mmls "$out" >"$dir/mmls.txt" 2>"$WORK/mmls.err" || rc=$?
    if [ "$rc" -ne 0 ]; then
        log "$name: mmls exits $rc, no partition table (stderr: '$(tr '\n' ' ' <"$WORK/mmls.err")'); mmls.txt left empty"
        : >"$dir/mmls.txt"
    fi
    python3 "$WORK/volfacts.py" "$out" "$dir/mmls.txt" "$dir/fsstat.txt" "$@" >"$dir/volumes.txt"
    log "$name volumes.txt:"
    sed 's/^/    /' "$dir/volumes.txt" >&2
    rm -f "$out"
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

# ----------------------------------------------------------- volumes -----
# Disks with several volumes, or with volumes that only a sweep for boot
# records finds. All dynamic, 1 MiB blocks, 512-byte sectors, one or two
# small text files per volume (volume_content). Their oracle is volumes.txt.

# mbr-mixed: 160 MiB, MBR with NTFS, FAT32, and an extended partition
# holding a FAT16 and an ext4 logical partition.
MIXED_NTFS=2048:81920
MIXED_FAT32=83968:81920
MIXED_EXT=165888:161792
MIXED_FAT16=167936:40960
MIXED_EXT4=210944:40960

build_mbr_mixed() {
    log "mbr-mixed: raw disk"
    local raw c="$WORK/content"
    raw=$(new_raw mbr-mixed 160M)
    partition_mbr "$raw" "label-id: 0x4d495844" \
        "start=${MIXED_NTFS%:*}, size=${MIXED_NTFS#*:}, type=7" \
        "start=${MIXED_FAT32%:*}, size=${MIXED_FAT32#*:}, type=c" \
        "start=${MIXED_EXT%:*}, size=${MIXED_EXT#*:}, type=5" \
        "start=${MIXED_FAT16%:*}, size=${MIXED_FAT16#*:}, type=6" \
        "start=${MIXED_EXT4%:*}, size=${MIXED_EXT4#*:}, type=83"

    volume_content "$c" 201 ntfs
    with_loop "$raw" "${MIXED_NTFS%:*}" "${MIXED_NTFS#*:}" mkfs_ntfs_at "${MIXED_NTFS%:*}" MIXED-NTFS
    with_loop "$raw" "${MIXED_NTFS%:*}" "${MIXED_NTFS#*:}" with_ntfs_mount copy_tree "$c"

    volume_content "$c" 203 fat32
    with_loop "$raw" "${MIXED_FAT32%:*}" "${MIXED_FAT32#*:}" mkfs_fat_at 32 "${MIXED_FAT32%:*}" MIXED-FAT32 4d580032
    with_loop "$raw" "${MIXED_FAT32%:*}" "${MIXED_FAT32#*:}" fat_populate "$c"

    volume_content "$c" 205 fat16
    with_loop "$raw" "${MIXED_FAT16%:*}" "${MIXED_FAT16#*:}" mkfs_fat_at 16 "${MIXED_FAT16%:*}" MIXED-FAT16 4d580016
    with_loop "$raw" "${MIXED_FAT16%:*}" "${MIXED_FAT16#*:}" fat_populate "$c"

    volume_content "$c" 207 ext4
    with_loop "$raw" "${MIXED_EXT4%:*}" "${MIXED_EXT4#*:}" mkfs_ext4 MIXED-EXT4 4d495844-0000-4000-8000-000000000004 "$c"

    finish_volume_disk "$raw" mbr-mixed "$MIXED_NTFS:NTFS" "$MIXED_FAT32:FAT32" "$MIXED_FAT16:FAT16" "$MIXED_EXT4:ext4"
    rm -f "$raw"
}

# gpt-mixed: 160 MiB, GPT (sgdisk) with NTFS, a reserved partition (0C01,
# not formatted), exFAT and ext4; 24 MiB unpartitioned at the end.
GPT_NTFS=2048:81920
GPT_MSR=83968:32768
GPT_EXFAT=116736:81920
GPT_EXT4=198656:81920

build_gpt_mixed() {
    log "gpt-mixed: raw disk"
    local raw c="$WORK/content" args=() i vol start len code name
    raw=$(new_raw gpt-mixed 160M)
    i=0
    # The reserved partition carries the name the volume scan skips it by.
    for vol in "$GPT_NTFS:0700:ntfs-data" "$GPT_MSR:0C01:Microsoft reserved partition" \
                "$GPT_EXFAT:0700:exfat-data" "$GPT_EXT4:8300:ext4-data"; do
        i=$((i + 1))
        IFS=: read -r start len code name <<<"$vol"
        args+=(-n "$i:$start:$((start + len - 1))" -t "$i:$code" -c "$i:$name"
               -u "$i:47505400-0000-4000-8000-00000000000$i")
    done
    sgdisk -U 47505400-0000-4000-8000-000000000000 "${args[@]}" "$raw" >/dev/null
    sgdisk -p "$raw" >&2

    volume_content "$c" 211 ntfs
    with_loop "$raw" "${GPT_NTFS%:*}" "${GPT_NTFS#*:}" mkfs_ntfs_at "${GPT_NTFS%:*}" GPT-NTFS
    with_loop "$raw" "${GPT_NTFS%:*}" "${GPT_NTFS#*:}" with_ntfs_mount copy_tree "$c"

    volume_content "$c" 213 exfat
    with_loop "$raw" "${GPT_EXFAT%:*}" "${GPT_EXFAT#*:}" mkfs_exfat GPT-EXFAT
    with_loop "$raw" "${GPT_EXFAT%:*}" "${GPT_EXFAT#*:}" with_exfat_mount copy_tree "$c"

    volume_content "$c" 215 ext4
    with_loop "$raw" "${GPT_EXT4%:*}" "${GPT_EXT4#*:}" mkfs_ext4 GPT-EXT4 47505400-0000-4000-8000-000000000104 "$c"

    finish_volume_disk "$raw" gpt-mixed "$GPT_NTFS:NTFS" "$GPT_MSR:MSR" "$GPT_EXFAT:exFAT" "$GPT_EXT4:ext4"
    rm -f "$raw"
}

# mbr-zeroed: 64 MiB, one NTFS partition at 2048, then sector 0 zeroed.
# mbr-zeroed-noboot: the same, and the NTFS boot sector (2048) zeroed too,
# leaving the backup boot sector in the last sector of the partition.
ZEROED_NTFS=2048:129024

build_mbr_zeroed() {
    log "mbr-zeroed: raw disk"
    local raw c="$WORK/content" start=${ZEROED_NTFS%:*} len=${ZEROED_NTFS#*:}
    raw=$(new_raw mbr-zeroed 64M)
    partition_mbr "$raw" "label-id: 0x5a45524f" "start=$start, size=$len, type=7"
    volume_content "$c" 221 ntfs
    with_loop "$raw" "$start" "$len" mkfs_ntfs_at "$start" ZEROED-NTFS
    with_loop "$raw" "$start" "$len" with_ntfs_mount copy_tree "$c"
    [ "$(read_at "$raw" $((start * 512)) 512 | sha256sum)" = \
      "$(read_at "$raw" $(((start + len - 1) * 512)) 512 | sha256sum)" ] ||
        die "mbr-zeroed: no backup boot sector in the last sector of the partition"

    zero_sector "$raw" 0
    finish_volume_disk "$raw" mbr-zeroed "$ZEROED_NTFS:NTFS"
    zero_sector "$raw" "$start"
    finish_volume_disk "$raw" mbr-zeroed-noboot "$ZEROED_NTFS:NTFS"
    rm -f "$raw"
}

# mbr-firstempty: 64 MiB, MBR slot 0 empty, slot 1 a FAT32 volume.
FIRSTEMPTY_FAT32=2048:129024

build_mbr_firstempty() {
    log "mbr-firstempty: raw disk"
    local raw c="$WORK/content" start=${FIRSTEMPTY_FAT32%:*} len=${FIRSTEMPTY_FAT32#*:}
    raw=$(new_raw mbr-firstempty 64M)
    partition_mbr "$raw" "label-id: 0x46495253" "start=$start, size=$len, type=c"
    # move the entry from slot 0 (offset 446) to slot 1 (offset 462)
    read_at "$raw" 446 16 >"$WORK/entry.bin"
    write_at "$raw" 462 "$WORK/entry.bin"
    dd if=/dev/zero of="$raw" bs=1 seek=446 count=16 conv=notrunc status=none
    rm -f "$WORK/entry.bin"
    volume_content "$c" 231 fat32
    with_loop "$raw" "$start" "$len" mkfs_fat_at 32 "$start" FIRST-FAT32 46490032
    with_loop "$raw" "$start" "$len" fat_populate "$c"
    finish_volume_disk "$raw" mbr-firstempty "$FIRSTEMPTY_FAT32:FAT32"
    grep -q '^[0-9]*:  000:001 ' "$FIX/mbr-firstempty.oracle/mmls.txt" ||
        die "mbr-firstempty: mmls does not show the volume in slot 1"
    rm -f "$raw"
}

# ext4-bare: 64 MiB, no partition table, one ext4 volume from sector 0.
build_ext4_bare() {
    log "ext4-bare: raw disk"
    local raw c="$WORK/content"
    raw=$(new_raw ext4-bare 64M)
    volume_content "$c" 241 ext4
    mkfs_ext4 BARE-EXT4 45585434-0000-4000-8000-000000000004 "$c" "$raw"
    finish_volume_disk "$raw" ext4-bare "0:$(( $(stat -c %s "$raw") / 512 )):ext4"
    rm -f "$raw"
}

# fat16-oddfat: 32 MiB, MBR, one FAT16 volume made with 1 sector per
# cluster, which gives 246 sectors per FAT (mkfs.fat's default here,
# 4 sectors per cluster, would give 62).
ODDFAT_FAT16=2048:63488

build_fat16_oddfat() {
    log "fat16-oddfat: raw disk"
    local raw c="$WORK/content" start=${ODDFAT_FAT16%:*} len=${ODDFAT_FAT16#*:}
    raw=$(new_raw fat16-oddfat 32M)
    partition_mbr "$raw" "label-id: 0x4f444446" "start=$start, size=$len, type=6"
    volume_content "$c" 251 fat16
    with_loop "$raw" "$start" "$len" mkfs_fat_at 16 "$start" ODD-FAT16 4f440016 -s 1
    with_loop "$raw" "$start" "$len" fat_populate "$c"
    finish_volume_disk "$raw" fat16-oddfat "$ODDFAT_FAT16:FAT16"
    rm -f "$raw"
}

build_volumes() {
    build_mbr_mixed
    build_gpt_mixed
    build_mbr_zeroed
    build_mbr_firstempty
    build_ext4_bare
    build_fat16_oddfat
}

# --------------------------------------------------------- ntfs-rich -----
# 48 MiB, MBR with one NTFS volume (4 KiB clusters) at sector 2048, filled
# through ntfs-3g with what a directory walk and a file reader must get
# right: deep folders, long and non-ASCII names, a folder of 400 files (its
# index needs $INDEX_ALLOCATION), a compressed file, a sparse file, a file in
# so many fragments that its record needs an $ATTRIBUTE_LIST and extension
# records, a named stream, deleted files and a deleted folder of files.
# Dynamic VHDX, 1 MiB blocks. Every step that deletes runs in its own mount,
# so the records are marked unused on disk before the next step.

RICH_SECTORS=$((48 * 2048 - 2048))
RICH_FRAGS=1200 # files written in a row before every other one is deleted
RICH_LONG="This file name is deliberately long, well past one hundred characters, to check how long names are stored and listed.txt"
# deleted files, relative to the volume root (the folder "Old Projects" is
# removed whole with rm -r)
RICH_DELETED=(
    "deleted at root.txt"
    "Projects/2024/Q1/deleted-draft.txt"
    "Many Files/deleted-small.txt"
    "Internationale/Café Société/supprimé – ancien.txt"
)

#   rich.py frag SEED CONTENT GAPS N    CONTENT/Fragmented/keep-NNNN.bin
#                                      (even NNNN, one cluster each) and
#                                      GAPS/gap-NNNN.bin (odd, 1-3 clusters)
#   rich.py sectors SEED TAG SIZE       512-byte sectors "<TAG> <n>\n" (32
#                                      bytes) + 480 bytes of a small seeded
#                                      pool, like gen.py stamped
#   rich.py log SIZE                    numbered log lines, exactly SIZE bytes
cat >"$WORK/rich.py" <<'PYEOF'
import os, random, sys
def sectors(seed, tag, first, count):
    pool = random.Random(seed).randbytes(17 * 480)
    buf = bytearray()
    for n in range(first, first + count):
        head = b"%s %d" % (tag, n)
        buf += head.ljust(31, b" ") + b"\n"
        k = (n % 17) * 480
        buf += pool[k:k + 480]
    return bytes(buf)
mode = sys.argv[1]
out = sys.stdout.buffer
if mode == "frag":
    seed, content, gaps, n = int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
    os.makedirs(os.path.join(content, "Fragmented"), exist_ok=True)
    os.makedirs(gaps, exist_ok=True)
    for i in range(n):
        if i % 2 == 0:
            path = os.path.join(content, "Fragmented", "keep-%04d.bin" % i)
            data = sectors(seed, b"BRINDLE-KEEP-%04d" % i, 0, 8)
        else:
            path = os.path.join(gaps, "gap-%04d.bin" % i)
            data = sectors(seed + 1, b"BRINDLE-GAP-%04d" % i, 0, 8 * (1 + (i // 2) % 3))
        with open(path, "wb") as f:
            f.write(data)
elif mode == "sectors":
    seed, tag, size = int(sys.argv[2]), sys.argv[3].encode(), int(sys.argv[4])
    assert size % 512 == 0
    out.write(sectors(seed, tag, 0, size // 512))
elif mode == "log":
    size = int(sys.argv[2])
    buf = bytearray()
    i = 0
    while len(buf) < size:
        buf += b"%06d 2024-03-01 12:%02d:%02d job %-5d status %s\n" % (
            i, i // 60 % 60, i % 60, i * 7919 % 10007, (b"ok", b"retry", b"ok", b"skipped")[i % 4])
        i += 1
    out.write(bytes(buf[:size]))
else:
    sys.exit("unknown mode " + mode)
PYEOF
rich() { python3 "$WORK/rich.py" "$@"; }

mkfs_ntfs_4k() { # mkfs_ntfs_4k LABEL LOOP  (volume at sector 2048, 4 KiB clusters)
    mkntfs -q -F -Q -c 4096 -p 2048 -H 255 -S 63 -L "$1" "$2"
}

free_clusters() { # free_clusters MOUNTPOINT  -> free 4 KiB clusters
    python3 -c 'import os, sys; s = os.statvfs(sys.argv[1]); print(s.f_bavail * s.f_frsize // 4096)' "$1"
}

rich_sparse() { # rich_sparse FILE  8 MiB, 8 KiB written at 1 MiB and at 6 MiB, holes elsewhere
    truncate -s 8M "$1"
    gen text 361 8192 "Written at 1 MiB.
" | dd of="$1" bs=4096 seek=256 iflag=fullblock conv=notrunc status=none
    gen text 362 8192 "Written at 6 MiB.
" | dd of="$1" bs=4096 seek=1536 iflag=fullblock conv=notrunc status=none
}

ntfs_rich_content() { # ntfs_rich_content CONTENT DELETED GAPS
    # CONTENT: the files the volume ends with (for the oracle checks);
    # DELETED: the files written and then deleted, same relative paths;
    # GAPS: the fragment files deleted to leave gaps.
    local c=$1 d=$2 g=$3 i
    rm -rf "$c" "$d" "$g"
    mkdir -p "$c" "$d" "$g"
    gen text 301 600 "Brindle rich NTFS test volume.
" >"$c/readme.txt"

    # deep folders, long names, spaces
    local deep="$c/Projects/2024/Q1/Reports/Drafts"
    mkdir -p "$deep" "$c/Projects/2024/Q2" "$c/Empty Folder"
    gen text 302 3000 >"$c/Projects/2024/Q1/summary.txt"
    gen text 303 5000 >"$c/Projects/2024/Q1/Reports/figures q1.txt"
    gen text 304 700 >"$deep/final draft (v2).txt"
    gen text 305 9000 >"$deep/$RICH_LONG"
    gen text 306 400 >"$c/Projects/2024/Q2/name with  two spaces.txt"

    # non-ASCII names: accents, CJK, Greek and Cyrillic, emoji
    mkdir -p "$c/Internationale/Café Société" "$c/Internationale/日本語のフォルダ" \
        "$c/Internationale/emoji 😀 folder" "$c/Internationale/Ελληνικά"
    gen text 311 2500 "Crème brûlée, façade, naïve, Ærø, Łódź.
" >"$c/Internationale/Café Société/crème brûlée.txt"
    gen text 312 1800 "日本語のテキスト。
" >"$c/Internationale/日本語のフォルダ/報告書 2024.txt"
    gen text 313 300 "Party 🎉
" >"$c/Internationale/emoji 😀 folder/party 🎉 time.txt"
    gen text 314 4500 >"$c/Internationale/Ελληνικά/Привет мир.txt"

    # 400 small files in one folder (resident data, non-resident index)
    mkdir -p "$c/Many Files"
    for ((i = 0; i < 400; i++)); do
        printf 'Many Files entry %04d of 400.\n' "$i" >"$c/Many Files/file-$(printf %04d "$i").txt"
    done

    # compressed folder: one file of six 64 KiB compression units: prose,
    # two units of log lines, a 4 KiB random block repeated 16 times (no
    # 4 KiB chunk compresses, so ntfs-3g stores the unit as it is), zeros,
    # and a 10000-byte tail
    mkdir -p "$c/Compressed"
    {
        gen text 321 65536
        rich log 131072
        gen random 322 4096 >"$WORK/r4k.bin"
        for ((i = 0; i < 16; i++)); do cat "$WORK/r4k.bin"; done
        head -c 65536 /dev/zero
        gen text 323 10000
    } >"$c/Compressed/server log.txt"
    rm -f "$WORK/r4k.bin"

    mkdir -p "$c/Sparse Files"
    rich_sparse "$c/Sparse Files/sparse-8M.img"

    mkdir -p "$c/Streams"
    printf 'This file has a named stream, myStream.\n' >"$c/Streams/with-stream.txt"

    # fragment files (the big fragmented file is made once the gaps are known)
    rich frag 331 "$c" "$g" "$RICH_FRAGS"

    # files written, then deleted
    mkdir -p "$d/Projects/2024/Q1" "$d/Many Files" "$d/Internationale/Café Société" \
        "$d/Old Projects/archive"
    gen text 341 9000 "Deleted from the root folder.
" >"$d/deleted at root.txt"
    gen text 342 6000 "Deleted draft.
" >"$d/Projects/2024/Q1/deleted-draft.txt"
    gen text 343 200 >"$d/Many Files/deleted-small.txt"
    gen text 344 3500 "Supprimé.
" >"$d/Internationale/Café Société/supprimé – ancien.txt"
    gen text 345 7000 >"$d/Old Projects/old-plan.txt"
    gen text 346 12000 >"$d/Old Projects/old-budget.txt"
    gen text 347 300 >"$d/Old Projects/old-tiny.txt"
    gen text 348 5000 >"$d/Old Projects/archive/old-archive.txt"
}

rich_fill() { # rich_fill CONTENT GAPS MOUNTPOINT
    # fragment files in a row, keep-0000, gap-0001, keep-0002, ..., then
    # zeros until the volume is full
    local c=$1 g=$2 mnt=$3 i n
    mkdir "$mnt/Fragmented"
    for ((i = 0; i < RICH_FRAGS; i++)); do
        n=$(printf %04d "$i")
        if ((i % 2 == 0)); then
            cp "$c/Fragmented/keep-$n.bin" "$mnt/Fragmented/"
        else
            cp "$g/gap-$n.bin" "$mnt/Fragmented/"
        fi
    done
    sync
    dd if=/dev/zero of="$mnt/filler.tmp" bs=1M status=none 2>/dev/null || true
    n=$(free_clusters "$mnt")
    log "ntfs-rich: filler.tmp is $(stat -c %s "$mnt/filler.tmp") bytes, $n clusters left free"
    [ "$n" -eq 0 ] || die "ntfs-rich: the filler left $n clusters free"
}

rich_drop_gaps() { # rich_drop_gaps MOUNTPOINT
    rm "$1"/Fragmented/gap-*.bin
}

rich_big() { # rich_big CONTENT MOUNTPOINT  -> one file in the gaps (all the free space but 8 clusters)
    local c=$1 mnt=$2 free size
    free=$(free_clusters "$mnt")
    size=$(((free - 8) * 4096))
    log "ntfs-rich: $free clusters free in the gaps; big-fragmented.bin gets $size bytes"
    rich sectors 332 BRINDLE-BIG "$size" >"$c/Fragmented/big-fragmented.bin"
    cp "$c/Fragmented/big-fragmented.bin" "$mnt/Fragmented/"
    [ "$(stat -c %s "$mnt/Fragmented/big-fragmented.bin")" -eq "$size" ] || die "ntfs-rich: big file short"
}

rich_drop_filler() { # rich_drop_filler MOUNTPOINT
    rm "$1/filler.tmp"
}

rich_populate() { # rich_populate CONTENT MOUNTPOINT
    local c=$1 mnt=$2 e name
    # marked before anything is written into it, so new files are compressed
    mkdir "$mnt/Compressed"
    setfattr -h -v 0x00000800 -n system.ntfs_attrib_be "$mnt/Compressed"
    log "ntfs-rich: Compressed/ attributes $(getfattr -h --absolute-names -n system.ntfs_attrib_be --only-values "$mnt/Compressed" | od -An -tx1 | tr -d ' \n')"
    for e in "$c"/*; do
        name=${e##*/}
        case "$name" in Fragmented | "Sparse Files") continue ;; esac
        if [ -d "$e" ]; then
            mkdir -p "$mnt/$name"
            cp -R "$e/." "$mnt/$name/"
        else
            cp "$e" "$mnt/"
        fi
    done
    mkdir "$mnt/Sparse Files"
    rich_sparse "$mnt/Sparse Files/sparse-8M.img"
    # a named $DATA stream (ntfs-3g's default streams_interface=xattr)
    setfattr -n user.myStream -v hello "$mnt/Streams/with-stream.txt"
    sync
}

rich_doomed() { # rich_doomed DELETED MOUNTPOINT  -> writes the files that rich_delete removes
    cp -R "$1/." "$2/"
    sync
}

rich_delete() { # rich_delete MOUNTPOINT
    local mnt=$1 p
    for p in "${RICH_DELETED[@]}"; do
        rm "$mnt/$p"
    done
    rm -r "$mnt/Old Projects"
}

write_ntfs_rich_oracle() { # write_ntfs_rich_oracle DIR RAW CONTENT DELETED
    # mmls.txt, fls.txt, fls-long.txt, files.sha256, deleted.sha256 as for
    # ntfs-mbr, except that deleted files are looked for anywhere in fls.txt
    # (also under $OrphanFiles) and matched by name with the files deleted
    local dir=$1 raw=$2 content=$3 del=$4
    mmls "$raw" >"$dir/mmls.txt"
    fls -r -p -o 2048 "$raw" >"$dir/fls.txt"
    fls -r -p -l -o 2048 "$raw" >"$dir/fls-long.txt"
    : >"$dir/files.sha256"
    : >"$dir/deleted.sha256"
    : >"$WORK/rich-stale.txt"
    local -A orig=()
    local f
    while IFS= read -r -d '' f; do
        orig[${f##*/}]=$f
    done < <(find "$del" -type f -print0)
    local meta path inode h base other=0 realloc=0
    while IFS=$'\t' read -r meta path; do
        case "$meta" in ?/r\ *) ;; *) continue ;; esac
        [[ $path == *:* ]] && continue
        inode=${meta##* }
        inode=${inode%:}
        if [[ $meta == *" * "* ]]; then
            if [[ $inode == *'(realloc)' ]]; then realloc=$((realloc + 1)); continue; fi
            base=${path##*/}
            if [ -z "${orig[$base]+x}" ]; then other=$((other + 1)); continue; fi
            h=$(icat -o 2048 "$raw" "$inode" | sha256sum | cut -d' ' -f1)
            if [ "$h" = "$(sha "${orig[$base]}")" ]; then
                printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/deleted.sha256"
            else
                log "ntfs-rich: deleted entry $inode '$path' not recoverable byte-exact; not in deleted.sha256"
            fi
        else
            [[ $path == \$* ]] && continue
            if [ ! -f "$content/$path" ] && [[ $path == Fragmented/gap-* ]] &&
                istat -o 2048 "$raw" "$inode" | grep -qx 'Not Allocated File'; then
                # a name left in an index block that the folder's $I30
                # $BITMAP marks free: fls prints it without '*'
                printf 'stale %s %s\n' "$inode" "$path" >>"$WORK/rich-stale.txt"
                continue
            fi
            [ -f "$content/$path" ] || die "fls lists '$path' which was never written"
            h=$(icat -o 2048 "$raw" "$inode" | sha256sum | cut -d' ' -f1)
            [ "$h" = "$(sha "$content/$path")" ] || die "icat of '$path' ($inode) differs from the written file"
            printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/files.sha256"
        fi
    done <"$dir/fls.txt"
    log "ntfs-rich: fls has $other other deleted files (gap-*.bin, filler.tmp), $realloc reallocated names" \
        "and $(wc -l <"$WORK/rich-stale.txt") names from free index blocks listed as allocated"
    local n_written n_listed
    n_written=$(cd "$content" && find . -type f | wc -l)
    n_listed=$(wc -l <"$dir/files.sha256")
    [ "$n_written" -eq "$n_listed" ] || die "$n_written files written, $n_listed found by fls"
}

rich_inode() { # rich_inode ORACLE_DIR PATH  -> MFT entry number of an allocated file
    awk -F'  ' -v p="$2" '$3 == p { split($2, a, "-"); print a[1] }' "$1/files.sha256"
}

rich_istat() { # rich_istat RAW INODE  -> istat -r; logs it from the attribute list or "Attributes:" on
    istat -r -o 2048 "$1" "$2" >"$WORK/istat.txt"
    awk '/^\$ATTRIBUTE_LIST Attribute Values|^Attributes:/ { on = 1 } on && n++ < 40' "$WORK/istat.txt" |
        sed "s/^/    [$2] /" >&2
    cat "$WORK/istat.txt"
}

build_ntfs_rich() {
    log "ntfs-rich: raw disk"
    local raw c="$WORK/ntfs-rich.content" d="$WORK/ntfs-rich.deleted" g="$WORK/ntfs-rich.gaps"
    raw=$(new_raw ntfs-rich 48M)
    partition_mbr "$raw" "label-id: 0x52494348" "start=2048, size=$RICH_SECTORS, type=7"
    ntfs_rich_content "$c" "$d" "$g"
    with_loop "$raw" 2048 "$RICH_SECTORS" mkfs_ntfs_4k RICH
    with_loop "$raw" 2048 "$RICH_SECTORS" with_ntfs_mount rich_fill "$c" "$g"
    with_loop "$raw" 2048 "$RICH_SECTORS" with_ntfs_mount rich_drop_gaps
    with_loop "$raw" 2048 "$RICH_SECTORS" with_ntfs_mount rich_big "$c"
    with_loop "$raw" 2048 "$RICH_SECTORS" with_ntfs_mount rich_drop_filler
    with_loop "$raw" 2048 "$RICH_SECTORS" with_ntfs_mount rich_populate "$c"
    with_loop "$raw" 2048 "$RICH_SECTORS" with_ntfs_mount rich_doomed "$d"
    with_loop "$raw" 2048 "$RICH_SECTORS" with_ntfs_mount rich_delete

    local raw_sha dir out
    raw_sha=$(sha "$raw")
    to_vhdx "$raw" ntfs-rich dynamic 1M
    log "ntfs-rich BAT: $(bat_summary ntfs-rich)"
    dir=$(new_oracle ntfs-rich)
    out=$(write_image_oracle ntfs-rich)
    [ "$(cat "$dir/raw.sha256")" = "$raw_sha" ] || die "ntfs-rich: qemu's raw differs from the input raw"
    write_ntfs_rich_oracle "$dir" "$out" "$c" "$d"

    # the properties the fixture promises, checked with istat
    local ino st
    ino=$(rich_inode "$dir" "Compressed/server log.txt")
    st=$(rich_istat "$out" "$ino")
    grep -q '^Type: \$DATA (128-[0-9]*)   Name: N/A   Non-Resident, Compressed ' <<<"$st" ||
        die "ntfs-rich: server log.txt ($ino) is not compressed"
    printf 'compressed %s Compressed/server log.txt\n' "$ino" >"$dir/notes.txt"

    ino=$(rich_inode "$dir" "Sparse Files/sparse-8M.img")
    st=$(rich_istat "$out" "$ino")
    grep -q '^Type: \$DATA (128-[0-9]*)   Name: N/A   Non-Resident, Sparse ' <<<"$st" &&
        grep -q 'length: [0-9]*  Sparse' <<<"$st" || die "ntfs-rich: sparse-8M.img ($ino) has no sparse runs"
    printf 'sparse %s Sparse Files/sparse-8M.img\n' "$ino" >>"$dir/notes.txt"

    ino=$(rich_inode "$dir" "Fragmented/big-fragmented.bin")
    st=$(rich_istat "$out" "$ino")
    grep -q '^Type: \$ATTRIBUTE_LIST (32-' <<<"$st" || die "ntfs-rich: big-fragmented.bin ($ino) has no \$ATTRIBUTE_LIST"
    local ext
    ext=$(awk -v b="$ino" '/^Type: 128-/ && $5 != b { print $5 }' <<<"$st" | sort -un | paste -sd' ')
    [ -n "$ext" ] || die "ntfs-rich: big-fragmented.bin ($ino) \$DATA is not in extension records"
    log "ntfs-rich: big-fragmented.bin ($ino) \$DATA in extension records $ext; $(grep -c 'Starting address' <<<"$st") runs"
    printf 'attribute_list %s Fragmented/big-fragmented.bin\n' "$ino" >>"$dir/notes.txt"

    ino=$(rich_inode "$dir" "Streams/with-stream.txt")
    st=$(rich_istat "$out" "$ino")
    local sid
    sid=$(sed -n 's/^Type: \$DATA (128-\([0-9]*\))   Name: myStream .*/\1/p' <<<"$st")
    [ -n "$sid" ] || die "ntfs-rich: with-stream.txt ($ino) has no \$DATA named myStream"
    [ "$(icat -o 2048 "$out" "$ino-128-$sid")" = hello ] || die "ntfs-rich: myStream is not 'hello'"
    printf 'ads %s Streams/with-stream.txt\n' "$ino" >>"$dir/notes.txt"
    printf 'ads_stream %s-128-%s myStream %s\n' "$ino" "$sid" \
        "$(icat -o 2048 "$out" "$ino-128-$sid" | sha256sum | cut -d' ' -f1)" >>"$dir/notes.txt"

    ino=$(sed -n 's/^[-d]\/d \* \([0-9]*\)-144-[0-9]*:\tOld Projects$/\1/p' "$dir/fls.txt" | head -1)
    [ -n "$ino" ] || die "ntfs-rich: fls does not list the deleted folder 'Old Projects'"
    printf 'deleted_folder %s Old Projects\n' "$ino" >>"$dir/notes.txt"

    ino=$(sed -n 's/^d\/d \([0-9]*\)-144-[0-9]*:\tMany Files$/\1/p' "$dir/fls.txt")
    st=$(rich_istat "$out" "$ino")
    grep -q '^Type: \$INDEX_ALLOCATION ' <<<"$st" || die "ntfs-rich: 'Many Files' ($ino) has no \$INDEX_ALLOCATION"
    printf 'index_allocation %s Many Files\n' "$ino" >>"$dir/notes.txt"
    cat "$WORK/rich-stale.txt" >>"$dir/notes.txt"

    local n
    n=$(wc -l <"$dir/deleted.sha256")
    log "ntfs-rich: $n deleted files recovered byte-exact:"
    sed 's/^/    /' "$dir/deleted.sha256" >&2
    for n in "${RICH_DELETED[@]}"; do
        awk -F'  ' '{ k = split($3, a, "/"); print a[k] }' "$dir/deleted.sha256" | grep -qxF "${n##*/}" ||
            die "ntfs-rich: deleted '$n' not recovered"
    done
    log "ntfs-rich notes.txt:"
    sed 's/^/    /' "$dir/notes.txt" >&2
    rm -f "$out" "$raw"
}

# ============================================================== verify ===
# Decompress what was written and check it against the oracles.
verify_all() {
    local xzf name dir out
    for xzf in "$FIX"/*.vhdx.xz; do
        name=$(basename "$xzf" .vhdx.xz)
        dir="$FIX/$name.oracle"
        [ -d "$dir" ] || die "$name has no oracle"
        if [ -f "$dir/NO_READ" ]; then
            xz -dc "$xzf" >"$WORK/verify.vhdx"
            vhdiinfo "$WORK/verify.vhdx" >/dev/null || die "verify $name: vhdiinfo refuses it"
            log "verify $name: vhdiinfo accepts it (not read: $(cat "$dir/NO_READ"))"
            continue
        fi
        if [ -f "$dir/parents" ]; then
            # A differencing disk: its parents beside it under their own
            # names, the merged disk as vhdimount reads it.
            local chain="$WORK/verify-chain" p
            rm -rf "$chain"
            mkdir -p "$chain"
            xz -dc "$xzf" >"$chain/$name.vhdx"
            while read -r p; do xz -dc "$FIX/$p.vhdx.xz" >"$chain/$p.vhdx"; done <"$dir/parents"
            vhdiinfo "$chain/$name.vhdx" >/dev/null || die "verify $name: vhdiinfo refuses it"
            chain_mount_raw "$chain/$name.vhdx" "$WORK/verify.raw"
            [ "$(sha "$WORK/verify.raw")" = "$(cat "$dir/raw.sha256")" ] || die "verify $name: merged sha mismatch"
            log "verify $name: ok (vhdimount)"
            rm -rf "$chain" "$WORK/verify.raw"
            continue
        fi
        xz -dc "$xzf" >"$WORK/verify.vhdx"
        if [ -f "$dir/logical_sector_size" ]; then
            # qemu-img reads only 512-byte sectors; vhdimount reads these.
            local vmnt="$WORK/verify-mnt"
            mkdir -p "$vmnt"
            vhdimount "$WORK/verify.vhdx" "$vmnt" >/dev/null
            [ "$(sha "$vmnt/vhdi1")" = "$(cat "$dir/raw.sha256")" ] || {
                fusermount -u "$vmnt" 2>/dev/null || umount "$vmnt"
                die "verify $name: raw sha mismatch (vhdimount)"
            }
            fusermount -u "$vmnt" 2>/dev/null || umount "$vmnt"
            log "verify $name: ok (vhdimount, $(cat "$dir/logical_sector_size")-byte sectors)"
            continue
        fi
        if [ -f "$dir/ORIGINAL" ]; then
            if qemu-img info -f vhdx "$WORK/verify.vhdx" >/dev/null 2>&1; then
                log "verify $name: qemu-img accepts the damaged copy"
            else
                log "verify $name: qemu-img refuses it (expected)"
            fi
            continue
        fi
        if [ -f "$dir/container.sha256" ]; then
            # A container left with a pending log: qemu-img reads it once a
            # copy has had its log replayed.
            [ "$(sha "$WORK/verify.vhdx")" = "$(cat "$dir/container.sha256")" ] || die "verify $name: container sha mismatch"
            qemu-img check -r all "$WORK/verify.vhdx" >/dev/null
        fi
        qemu-img info -f vhdx "$WORK/verify.vhdx" >/dev/null
        qemu-img convert -f vhdx -O raw "$WORK/verify.vhdx" "$WORK/verify.raw"
        [ "$(sha "$WORK/verify.raw")" = "$(cat "$dir/raw.sha256")" ] || die "verify $name: raw sha mismatch"
        log "verify $name: ok"
        rm -f "$WORK/verify.raw"
    done
    rm -f "$WORK/verify.vhdx"
}

# ntfs-noboot: ntfs-rich with the volume's boot sector zeroed (its backup at
# the volume's last sector stays). The file system is unchanged, so the
# listing and file oracles are ntfs-rich's.
build_ntfs_noboot() {
    log "ntfs-noboot: ntfs-rich without its boot sector"
    local dir f
    xz -dc "$FIX/ntfs-rich.vhdx.xz" >"$WORK/ntfs-rich-source.vhdx"
    qemu-img convert -f vhdx -O raw "$WORK/ntfs-rich-source.vhdx" "$WORK/ntfs-noboot.raw"
    zero_sector "$WORK/ntfs-noboot.raw" 2048
    to_vhdx "$WORK/ntfs-noboot.raw" ntfs-noboot dynamic 1M
    dir=$(new_oracle ntfs-noboot)
    write_image_oracle ntfs-noboot >/dev/null
    for f in mmls.txt fls.txt fls-long.txt files.sha256 deleted.sha256 notes.txt; do
        cp "$FIX/ntfs-rich.oracle/$f" "$dir/$f"
    done
    echo ntfs-rich >"$dir/ORIGINAL"
}

for extra in scripts/fixtures.d/*.sh; do
    [ -e "$extra" ] && . "$extra"
done

case "$SECTION" in
    all) build_ntfs_mbr; build_sparse6g; build_volumes; build_ntfs_rich; build_ntfs_noboot
         for extra in "${EXTRA_SECTIONS[@]}"; do "build_${extra//-/_}"; done ;;
    ntfs-noboot) build_ntfs_noboot ;;
    *) "build_${SECTION//-/_}" ;;
    ntfs-mbr) build_ntfs_mbr ;;
    sparse6g) build_sparse6g ;;
    volumes) build_volumes ;;
    ntfs-rich) build_ntfs_rich ;;
esac
verify_all
log "done; fixtures in $FIX:"
du -ch "$FIX"/*.vhdx.xz | tail -1 >&2
