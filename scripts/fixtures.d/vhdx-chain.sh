# Differencing disks. No Debian tool writes a VHDX child, so our own
# generator (scripts/vhdx_edit.py make-child) writes each child byte for byte
# over a parent qemu-img made; libvhdi's vhdiinfo must accept every child and
# its parent locator, and vhdimount (the child with its parents beside it)
# gives the merged disk the oracle holds. Every sector the generator or the
# parent's raw disk writes says whose it is: "<label> sector <n> <token>".
#
#   vhdx-child-parent      32 MiB, 1 MiB blocks (qemu-img), "parent" sectors
#                          in blocks 0-11 and 20-23, the rest never written.
#   vhdx-child             over vhdx-child-parent: blocks 0, 5, 15 fully
#                          present, 2, 3, 13 partly present (runs of
#                          1 + block % 5 sectors, every third run, are the
#                          child's; the others hold "stale child" sectors the
#                          bitmap leaves to the parent), 22 undefined, the rest
#                          not present. relative_path .\vhdx-child-parent.vhdx.
#   vhdx-badlink           the same plan over the same parent, but its
#                          parent_linkage names another GUID.
#   vhdx-loop              a child whose relative_path names itself.
#   vhdx-chain3-grandparent  32 MiB, 2 MiB blocks (qemu-img), "grandparent"
#                          sectors in blocks 0-9.
#   vhdx-chain3-parent     2 MiB blocks over it: block 1 full, 2 and 4
#                          partly present; relative_path without ".\".
#   vhdx-chain3            1 MiB blocks over vhdx-chain3-parent: blocks 0 and
#                          9 full, 3, 4 and 6 partly present.
#
# Oracle of each child: raw.sha256 (vhdimount's merged disk, which must equal
# the disk the generator says it wrote), virtual_size, parents (the files
# that must lie beside it, nearest first), parent_linkage (vhdiinfo's parent
# identifier), sectors.txt (a few sectors: number, sha256 of the sector as
# vhdimount reads it, and whose it says it is). Each parent also gets
# data_write_guid (from its header in force). A parent qemu made has
# qemu-img's raw.sha256 too.
EXTRA_SECTIONS+=(vhdx-chain)
export PYTHONDONTWRITEBYTECODE=1  # the helpers import scripts/vhdx_edit.py

need vhdiinfo libvhdi-utils
need vhdimount libvhdi-utils
need fusermount fuse3

chain_raw() { # chain_raw RAW LABEL SEED BLOCK_MB FIRST-LAST[,FIRST-LAST...]: 32 MiB, labelled sectors in those blocks
    python3 - "$@" <<'PY'
import random, sys
sys.path.insert(0, "scripts")
from vhdx_edit import sector_text
path, label, seed, block_mb, spans = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
rng = random.Random(seed)
written = set()
for span in spans.split(","):
    a, b = map(int, span.split("-"))
    written.update(range(a, b + 1))
per_block = block_mb * 2048
with open(path, "wb") as f:
    for s in range(32 * 2048):
        f.write(sector_text(label, s, rng) if s // per_block in written else bytes(512))
PY
}

# vhdimount's merged disk of CHILD (its parents beside it) -> OUT
chain_mount_raw() { # chain_mount_raw CHILD OUT
    local mnt="$WORK/chain-mnt" last
    mkdir -p "$mnt"
    vhdimount "$1" "$mnt" >/dev/null
    last=$(ls "$mnt" | sort -V | tail -1)  # vhdi1 is the farthest parent, the last the child
    cp "$mnt/$last" "$2"
    fusermount -u "$mnt" 2>/dev/null || umount "$mnt"
}

chain_header_guid() { # chain_header_guid VHDX: the DataWriteGuid of its header in force
    python3 -c 'import sys; sys.path.insert(0, "scripts"); from vhdx_edit import Container; print(str(Container(sys.argv[1], "rb").data_write_guid()).upper())' "$1"
}

chain_child() { # chain_child NAME PARENT_NAME PARENT_RAW [make-child options]: writes, checks and oracles a child
    local name=$1 parent=$2 parent_raw=$3 dir info
    shift 3
    rm -f "$WORK/$name.vhdx"
    python3 scripts/vhdx_edit.py "$WORK/$name.vhdx" make-child "$WORK/$parent.vhdx" \
        --parent-raw "$parent_raw" --expect "$WORK/$name.expect.raw" "$@"
    info=$(vhdiinfo "$WORK/$name.vhdx") || die "vhdiinfo refuses $name"
    grep -q "Disk type.*Differential" <<<"$info" || die "vhdiinfo does not see $name as a child"
    dir=$(new_oracle "$name")
    sed -n 's/.*Parent identifier[^:]*: *//p' <<<"$info" | tr a-z A-Z >"$dir/parent_linkage"
    [ -s "$dir/parent_linkage" ] || die "vhdiinfo shows no parent identifier for $name"
    chain_header_guid "$WORK/$name.vhdx" >"$dir/data_write_guid"
    echo 33554432 >"$dir/virtual_size"
    compress_vhdx "$name"
}

# The merged-disk oracles, once every file of the chain is beside the child.
chain_oracle() { # chain_oracle NAME PARENT...
    local name=$1 dir="$FIX/$1.oracle"
    shift
    printf '%s\n' "$@" >"$dir/parents"
    chain_mount_raw "$WORK/$name.vhdx" "$WORK/$name.merged.raw"
    [ "$(sha "$WORK/$name.merged.raw")" = "$(sha "$WORK/$name.expect.raw")" ] ||
        die "$name: vhdimount does not read the disk the generator meant to write"
    sha "$WORK/$name.merged.raw" >"$dir/raw.sha256"
    python3 - "$WORK/$name.merged.raw" "$dir/sectors.txt" <<'PY'
import hashlib, sys
data = open(sys.argv[1], "rb").read()
picked = []
for block in (0, 1, 2, 3, 4, 6, 9, 13, 22):
    for i in (0, 1, 2, 3, 4, 5, 6, 7, 2047):
        picked.append(block * 2048 + i)
with open(sys.argv[2], "w") as f:
    for s in picked:
        sector = data[s * 512:(s + 1) * 512]
        who = "zeros" if sector == bytes(512) else sector.split(b" sector ")[0].decode(errors="replace")
        who = who if b" sector " in sector and who.isprintable() else ("data" if who != "zeros" else who)
        f.write(f"{s} {hashlib.sha256(sector).hexdigest()} {who}\n")
PY
}

build_vhdx_chain() {
    log "vhdx-chain: differencing disks written by our generator, read by libvhdi"
    local dir
    # A child over a qemu-made parent, a child whose linkage is wrong, a child naming itself.
    chain_raw "$WORK/vhdx-child-parent.raw" parent 7 1 0-11,20-23
    rm -f "$WORK/vhdx-child-parent.vhdx"
    qemu-img convert -f raw -O vhdx -o subformat=dynamic,block_size=1M "$WORK/vhdx-child-parent.raw" \
        "$WORK/vhdx-child-parent.vhdx"
    qemu-img info "$WORK/vhdx-child-parent.vhdx" >&2
    dir=$(new_oracle vhdx-child-parent)
    write_image_oracle vhdx-child-parent >/dev/null
    chain_header_guid "$WORK/vhdx-child-parent.vhdx" >"$dir/data_write_guid"
    compress_vhdx vhdx-child-parent

    local plan=0:full,2:partial,3:partial,5:full,13:partial,15:full,22:undefined
    chain_child vhdx-child vhdx-child-parent "$WORK/vhdx-child-parent.raw" \
        --relative '.\vhdx-child-parent.vhdx' --label child --seed 11 --plan "$plan"
    chain_oracle vhdx-child vhdx-child-parent
    # vhdimount refuses a parent whose GUID the child does not name, so the
    # merged oracle is of the same child (same seed, same bytes) written with
    # the right linkage first.
    chain_child vhdx-badlink vhdx-child-parent "$WORK/vhdx-child-parent.raw" \
        --relative '.\vhdx-child-parent.vhdx' --label child --seed 12 --plan "$plan"
    chain_oracle vhdx-badlink vhdx-child-parent
    python3 scripts/vhdx_edit.py "$WORK/vhdx-badlink.vhdx" make-child "$WORK/vhdx-child-parent.vhdx" \
        --parent-raw "$WORK/vhdx-child-parent.raw" --expect "$WORK/vhdx-badlink.relinked.raw" \
        --relative '.\vhdx-child-parent.vhdx' --label child --seed 12 --plan "$plan" \
        --linkage 0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0
    cmp "$WORK/vhdx-badlink.expect.raw" "$WORK/vhdx-badlink.relinked.raw" || die "vhdx-badlink: not the same disk"
    dir="$FIX/vhdx-badlink.oracle"
    vhdiinfo "$WORK/vhdx-badlink.vhdx" | sed -n 's/.*Parent identifier[^:]*: *//p' | tr a-z A-Z >"$dir/parent_linkage"
    if vhdimount "$WORK/vhdx-badlink.vhdx" "$WORK/chain-mnt" >/dev/null 2>&1; then
        fusermount -u "$WORK/chain-mnt" 2>/dev/null || umount "$WORK/chain-mnt"
        die "vhdimount takes vhdx-badlink's parent although the linkage is wrong"
    fi
    printf 'vhdimount refuses its parent (the linkage is wrong); raw.sha256 is of the same child written with the right linkage\n' \
        >"$dir/NO_READ"
    compress_vhdx vhdx-badlink
    [ "$(cat "$FIX/vhdx-badlink.oracle/parent_linkage")" != "$(cat "$FIX/vhdx-child-parent.oracle/data_write_guid")" ] ||
        die "vhdx-badlink links to its parent after all"
    chain_child vhdx-loop vhdx-child-parent "$WORK/vhdx-child-parent.raw" \
        --relative 'vhdx-loop.vhdx' --absolute 'D:\vhdx-loop.vhdx' --label loop --seed 13 --plan 1:full
    printf 'vhdiinfo only: its parent is itself\n' >"$FIX/vhdx-loop.oracle/NO_READ"

    # Three deep: grandparent (qemu, 2 MiB blocks) <- parent (2 MiB blocks) <- child (1 MiB blocks).
    chain_raw "$WORK/vhdx-chain3-grandparent.raw" grandparent 21 2 0-9
    rm -f "$WORK/vhdx-chain3-grandparent.vhdx"
    qemu-img convert -f raw -O vhdx -o subformat=dynamic,block_size=2M "$WORK/vhdx-chain3-grandparent.raw" \
        "$WORK/vhdx-chain3-grandparent.vhdx"
    qemu-img info "$WORK/vhdx-chain3-grandparent.vhdx" >&2
    dir=$(new_oracle vhdx-chain3-grandparent)
    write_image_oracle vhdx-chain3-grandparent >/dev/null
    chain_header_guid "$WORK/vhdx-chain3-grandparent.vhdx" >"$dir/data_write_guid"
    compress_vhdx vhdx-chain3-grandparent
    chain_child vhdx-chain3-parent vhdx-chain3-grandparent "$WORK/vhdx-chain3-grandparent.raw" \
        --relative 'vhdx-chain3-grandparent.vhdx' --label parent --seed 22 --block-mb 2 \
        --plan 1:full,2:partial,4:partial
    chain_oracle vhdx-chain3-parent vhdx-chain3-grandparent
    chain_child vhdx-chain3 vhdx-chain3-parent "$WORK/vhdx-chain3-parent.expect.raw" \
        --relative '.\vhdx-chain3-parent.vhdx' --label child --seed 23 --plan 0:full,9:full,3:partial,4:partial,6:partial
    chain_oracle vhdx-chain3 vhdx-chain3-parent vhdx-chain3-grandparent
}
