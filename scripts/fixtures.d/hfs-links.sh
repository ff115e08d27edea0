# HFS+ hard links and compressed files (section hfs-links). No Debian tool
# writes either into HFS+ (that takes macOS), so the volume is written byte
# by byte by the Python below, from TN1150's layouts and the public decmpfs
# layout, and read back by two independent readers: libfshfs (its Python
# binding, python3-libfshfs; Debian ships fshfsinfo but no fshfsmount) and
# The Sleuth Kit. A file either reader reads must equal its source.
#
#   hfs-links   4096-byte blocks, one MBR partition (type 0xAF) at 2048:
#               a file and two hard links to it, a folder reached through
#               two folder hard links, zlib-compressed files (in the
#               attribute, kept as they are behind 0xFF, in 64 KiB chunks
#               of a resource fork whose ninth extent is in the extents
#               overflow file) and an LZFSE-typed file
#
# Oracle: mmls, fsstat, fls -r -p (and -l), icat per file (files.sha256),
# fshfsinfo -H, and every file as libfshfs reads it (libfshfs.txt).

EXTRA_SECTIONS+=(hfs-links)
need fshfsinfo libfshfs-utils

# /usr/bin/python3: the binding belongs to Debian's Python, whatever
# python3 comes first on PATH.
HFS_LINKS_PY=/usr/bin/python3

hfs_links_content() { # hfs_links_content DIR LZFSE_PAYLOAD
    local c=$1
    rm -rf "$c"
    mkdir -p "$c/Shared" "$c/Other" "$c/Linked Folder/nested" "$c/Backup" "$c/Compressed"
    gen text 901 700 "Brindle HFS+ links and compression test volume.
" >"$c/readme.txt"
    # one file, three names
    gen text 902 20000 >"$c/Shared/report.txt"
    cp "$c/Shared/report.txt" "$c/Shared/report-link.txt"
    cp "$c/Shared/report.txt" "$c/Other/report-copy.txt"
    # one folder, two names
    gen text 903 3000 >"$c/Linked Folder/inside.txt"
    gen text 904 1500 >"$c/Linked Folder/nested/deep.txt"
    cp -R "$c/Linked Folder" "$c/Backup/Linked Folder"
    gen text 905 9000 >"$c/Compressed/inline-zlib.txt"
    gen random 906 300 >"$c/Compressed/inline-stored.bin"
    # four 64 KiB chunks; the second is random and is kept as it is
    { gen text 907 65536; gen random 908 65536; gen text 909 70000; } >"$c/Compressed/resource-zlib.bin"
    { printf 'bvx2'; gen random 910 600; } >"$2"
}

hfs_links_libfshfs() { # hfs_links_libfshfs IMAGE OFFSET  -> "<sha256|unreadable>  <size>  <path>" per file (why on stderr)
    "$HFS_LINKS_PY" - "$1" "$2" <<'PYEOF'
import hashlib, sys
import pyfshfs
f = open(sys.argv[1], "rb")
class Part:
    # the partition as a file object of its own
    def __init__(self, f, off): self.f, self.off, self.pos = f, off, 0
    def read(self, n=-1):
        self.f.seek(self.off + self.pos)
        b = self.f.read(n) if n >= 0 else self.f.read()
        self.pos += len(b)
        return b
    def seek(self, pos, whence=0):
        if whence == 0: self.pos = pos
        elif whence == 1: self.pos += pos
        else:
            self.f.seek(0, 2)
            self.pos = self.f.tell() - self.off + pos
        return self.pos
    def tell(self): return self.pos
    def get_size(self):
        self.f.seek(0, 2)
        return self.f.tell() - self.off
v = pyfshfs.volume()
v.open_file_object(Part(f, int(sys.argv[2])))
def walk(e, path):
    for i in range(e.number_of_sub_file_entries):
        s = e.get_sub_file_entry(i)
        p = path + s.name
        if s.file_mode & 0o170000 == 0o040000:
            walk(s, p + "/")
            continue
        try:
            h = hashlib.sha256(s.read_buffer(s.size) if s.size else b"").hexdigest()
        except Exception as ex:
            h = "unreadable"
            print("%s: %s" % (p, " ".join(str(ex).split())), file=sys.stderr)
        print("%s  %d  %s" % (h, s.size, p.replace("\r", "^").replace("\0", "^").replace("\u2400", "^")))
walk(v.get_root_directory(), "")
PYEOF
}

build_hfs_links() {
    local c="$WORK/hfs-links.content" lz="$WORK/hfs-links.lzfse" name=hfs-links
    local part="$WORK/$name.hfs" raw dir out
    "$HFS_LINKS_PY" -c 'import pyfshfs' 2>/dev/null || {
        if [ "$APT_UPDATED" -eq 0 ]; then apt-get update -qq; APT_UPDATED=1; fi
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-libfshfs >/dev/null
        "$HFS_LINKS_PY" -c 'import pyfshfs' || die "cannot install python3-libfshfs"
    }
    hfs_links_content "$c" "$lz"
    find "$c" -exec touch -h -d "$FIXED_TIME" {} +
    cat >"$WORK/hfs-links.py" <<'PYEOF'
# Writes a small HFS+ volume byte by byte, laid out as TN1150 describes it,
# holding file hard links, folder hard links and files compressed the way
# the com.apple.decmpfs attribute describes them:
#   hfs-links.py OUT CONTENT_DIR LZFSE_PAYLOAD
# CONTENT_DIR holds the tree as it should read back; the data of each
# linked file or folder is taken from its first path. Every date is FIXED.
import os, struct, sys, zlib

out_path, src, lzfse_payload = sys.argv[1], sys.argv[2], sys.argv[3]
BS = 4096                     # allocation block
TOTAL = 2048                  # 8 MiB volume
FIXED = 2082844800 + 1709294400  # 2024-03-01 12:00:00 UTC in HFS+ seconds
CAT_NODE = 4096
ATTR_NODE = 8192
EXT_NODE = 4096

img = bytearray(BS * TOTAL)
used = [False] * TOTAL
next_block = 1

def alloc(n):
    global next_block
    start = next_block
    for b in range(start, start + n):
        assert not used[b]
        used[b] = True
    next_block += n
    return start

used[0] = True              # boot blocks and the volume header
used[TOTAL - 1] = True      # the alternate volume header

def read(name):
    with open(os.path.join(src, name), "rb") as f:
        return f.read()

def u16(v): return struct.pack(">H", v)
def u32(v): return struct.pack(">I", v)
def u64(v): return struct.pack(">Q", v)

def fork_bytes(size, extents, total_blocks=None):
    ext = list(extents[:8]) + [(0, 0)] * (8 - min(8, len(extents)))
    tb = total_blocks if total_blocks is not None else sum(c for _, c in extents)
    return u64(size) + u32(0) + u32(tb) + b"".join(u32(s) + u32(c) for s, c in ext)

def place(data, pieces=None):
    """Writes data into fresh blocks; pieces splits it into that many
    extents with a free block between each. Returns the extent list."""
    nblocks = max(1, -(-len(data) // BS)) if data else 0
    if nblocks == 0:
        return []
    extents = []
    if pieces is None:
        extents.append((alloc(nblocks), nblocks))
    else:
        left = nblocks
        for i, n in enumerate(pieces):
            n = min(n, left) if i < len(pieces) - 1 else left
            extents.append((alloc(n), n))
            alloc_gap()
            left -= n
            if left == 0:
                break
    pos = 0
    for s, c in extents:
        chunk = data[pos:pos + c * BS]
        img[s * BS:s * BS + len(chunk)] = chunk
        pos += c * BS
    return extents

def alloc_gap():
    global next_block
    next_block += 1        # left free

# ---------------------------------------------------------------- names ---
def fold(ch):
    # HFS+ case-insensitive order for the names used here: ASCII letters
    # fold to lower case, and U+0000 sorts after everything.
    if ch == 0:
        return 0xFFFF
    if 0x41 <= ch <= 0x5A:
        return ch + 0x20
    return ch

def name_units(s):
    return [ord(c) for c in s]

def catalog_key(parent, name):
    units = name_units(name)
    return u16(6 + 2 * len(units)) + u32(parent) + u16(len(units)) + b"".join(u16(c) for c in units)

def catalog_sort_key(parent, name):
    return (parent, [fold(c) for c in name_units(name)])

# ------------------------------------------------------------- catalog ---
FOLDER, FILE, FOLDER_THREAD, FILE_THREAD = 1, 2, 3, 4
records = []   # (sortkey, key bytes, record bytes)
counts = {"files": 0, "folders": 0}
next_cnid = [100]

def new_cnid():
    next_cnid[0] += 1
    return next_cnid[0]

def bsd(mode, special=0, owner_flags=0):
    return u32(501) + u32(20) + bytes([0, owner_flags]) + u16(mode) + u32(special)

def add_thread(kind, cnid, parent, name):
    units = name_units(name)
    rec = u16(kind) + u16(0) + u32(parent) + u16(len(units)) + b"".join(u16(c) for c in units)
    records.append((catalog_sort_key(cnid, ""), catalog_key(cnid, ""), rec))

def add_folder(parent, name, cnid=None, valence=0, flags=0, mode=0o40755, special=0):
    cnid = cnid or new_cnid()
    dates = u32(FIXED) * 5
    rec = (u16(FOLDER) + u16(flags) + u32(valence) + u32(cnid) + dates + bsd(mode, special) +
           bytes(16) + bytes(16) + u32(0) + u32(0))
    assert len(rec) == 88
    records.append((catalog_sort_key(parent, name), catalog_key(parent, name), rec))
    add_thread(FOLDER_THREAD, cnid, parent, name)
    if cnid != 2:
        counts["folders"] += 1
    return cnid

def add_file(parent, name, data_fork=b"\0" * 80, rsrc_fork=b"\0" * 80, cnid=None, flags=0x0002,
             ftype=b"\0\0\0\0", creator=b"\0\0\0\0", finder_flags=0, special=0, owner_flags=0, mode=0o100644):
    cnid = cnid or new_cnid()
    dates = u32(FIXED) * 5
    user_info = ftype + creator + u16(finder_flags) + bytes(6)
    rec = (u16(FILE) + u16(flags) + u32(0) + u32(cnid) + dates + bsd(mode, special, owner_flags) +
           user_info + bytes(16) + u32(0) + u32(0) + data_fork + rsrc_fork)
    assert len(rec) == 248, len(rec)
    records.append((catalog_sort_key(parent, name), catalog_key(parent, name), rec))
    add_thread(FILE_THREAD, cnid, parent, name)
    counts["files"] += 1
    return cnid

def data_file(parent, name, data, **kw):
    ext = place(data)
    return add_file(parent, name, data_fork=fork_bytes(len(data), ext), **kw)

# ----------------------------------------------------------- attributes ---
attributes = []  # (sortkey, key, record)

def add_attr(cnid, name, value):
    units = name_units(name)
    key = u16(12 + 2 * len(units)) + u16(0) + u32(cnid) + u32(0) + u16(len(units)) + b"".join(u16(c) for c in units)
    rec = u32(0x10) + u32(0) + u32(0) + u32(len(value)) + value
    if len(rec) % 2:
        rec += b"\0"
    attributes.append(((cnid, units, 0), key, rec))

def decmpfs(ctype, size, payload=b""):
    return b"fpmc" + struct.pack("<IQ", ctype, size) + payload

# ------------------------------------------------------------- the tree ---
ROOT = 2
add_folder(1, "BRINDLELINKS", cnid=ROOT)
data_file(ROOT, "readme.txt", read("readme.txt"))

# File hard links: three link records, one iNode file holding the data.
PRIV = add_folder(ROOT, "\0\0\0\0HFS+ Private Data", mode=0o40000)
report = read("Shared/report.txt")
INODE = new_cnid()
data_file(PRIV, "iNode%d" % INODE, report, cnid=INODE, special=3, flags=0x0002 | 0x0020)
shared = add_folder(ROOT, "Shared")
other = add_folder(ROOT, "Other")
HLNK = dict(ftype=b"hlnk", creator=b"hfs+", finder_flags=0x0100, special=INODE, flags=0x0002 | 0x0020)
add_file(shared, "report.txt", **HLNK)
add_file(shared, "report-link.txt", **HLNK)
add_file(other, "report-copy.txt", **HLNK)

# Folder hard links: two link records to one folder in the private
# directory folder, which holds a file and a subfolder with a file.
DPRIV = add_folder(ROOT, ".HFS+ Private Directory Data\r", mode=0o41333)
DIRN = new_cnid()
add_folder(DPRIV, "dir_%d" % DIRN, cnid=DIRN, flags=0x0020, special=2)
data_file(DIRN, "inside.txt", read("Linked Folder/inside.txt"))
nested = add_folder(DIRN, "nested")
data_file(nested, "deep.txt", read("Linked Folder/nested/deep.txt"))
FDRP = dict(ftype=b"fdrp", creator=b"MACS", finder_flags=0x8000, special=DIRN, flags=0x0002 | 0x0020)
add_file(ROOT, "Linked Folder", **FDRP)
backup = add_folder(ROOT, "Backup")
add_file(backup, "Linked Folder", **FDRP)

# Compressed files.
comp = add_folder(ROOT, "Compressed")
COMPRESSED = dict(owner_flags=0x20, flags=0x0002 | 0x0004)

inline = read("Compressed/inline-zlib.txt")
cid = add_file(comp, "inline-zlib.txt", **COMPRESSED)
add_attr(cid, "com.apple.decmpfs", decmpfs(3, len(inline), zlib.compress(inline, 9)))
add_attr(cid, "com.apple.quarantine", b"0081;65e1c3c0;Brindle;")

stored = read("Compressed/inline-stored.bin")
cid = add_file(comp, "inline-stored.bin", **COMPRESSED)
add_attr(cid, "com.apple.decmpfs", decmpfs(3, len(stored), b"\xff" + stored))

# Resource-fork chunks of 64 KiB; incompressible chunks are kept as they
# are behind a 0xFF byte, as the system does.
big = read("Compressed/resource-zlib.bin")
chunks = []
for at in range(0, len(big), 65536):
    piece = big[at:at + 65536]
    z = zlib.compress(piece, 9)
    chunks.append(z if len(z) < len(piece) else b"\xff" + piece)
table = struct.pack("<I", len(chunks))
offset = 4 + 8 * len(chunks)
for z in chunks:
    table += struct.pack("<II", offset, len(z))
    offset += len(z)
body = table + b"".join(chunks)
rmap = bytearray(50)
rmap[0:16] = u32(0x100) + u32(0x100 + 4 + len(body)) + u32(4 + len(body)) + u32(50)
rmap[24:26] = u16(28); rmap[26:28] = u16(50)          # type list, name list offsets
rmap[28:30] = u16(0)                                  # one type, less one
rmap[30:34] = b"cmpf"; rmap[34:36] = u16(0); rmap[36:38] = u16(10)
rmap[38:40] = u16(1); rmap[40:42] = u16(0xFFFF)       # resource ID 1, no name
rsrc = bytearray(0x100)
rsrc[0:16] = u32(0x100) + u32(0x100 + 4 + len(body)) + u32(4 + len(body)) + u32(50)
rsrc += u32(len(body)) + body + bytes(rmap)
# Nine extents of two blocks: the ninth lies in the extents overflow file.
rext = place(bytes(rsrc), pieces=[2] * 9)
assert len(rext) == 9, rext
rsrc_blocks = sum(c for _, c in rext)
cid = add_file(comp, "resource-zlib.bin", rsrc_fork=fork_bytes(len(rsrc), rext, rsrc_blocks), **COMPRESSED)
add_attr(cid, "com.apple.decmpfs", decmpfs(4, len(big)))
overflow = [((cid, 0xFF, sum(c for _, c in rext[:8])),
             u16(10) + bytes([0xFF, 0]) + u32(cid) + u32(sum(c for _, c in rext[:8])),
             b"".join(u32(s) + u32(c) for s, c in rext[8:]) + bytes(8 * (8 - len(rext[8:]))))]

lz = open(lzfse_payload, "rb").read()
cid = add_file(comp, "lzfse.bin", **COMPRESSED)
add_attr(cid, "com.apple.decmpfs", decmpfs(11, 5000, lz))

# ---------------------------------------------------------------- B-trees ---
def node(kind, height, flink, blink, recs, size):
    n = bytearray(size)
    n[0:4] = u32(flink); n[4:8] = u32(blink)
    n[8] = kind & 0xFF; n[9] = height
    n[10:12] = u16(len(recs))
    at = 14
    for i, r in enumerate(recs):
        n[size - 2 * (i + 1):size - 2 * i] = u16(at)
        n[at:at + len(r)] = r
        at += len(r)
    n[size - 2 * (len(recs) + 1):size - 2 * len(recs)] = u16(at)
    assert at <= size - 2 * (len(recs) + 1), "node overflows"
    return bytes(n)

def fits(recs, size):
    return 14 + sum(len(r) for r in recs) + 2 * (len(recs) + 1) <= size

def build_tree(entries, size, total_nodes, max_key, btype, compare, attrs, index_key):
    """entries: sorted (sortkey, key, record). Returns (nodes, header node)."""
    nodes = {}
    next_node = [1]
    def pack(items, kind, height):
        groups, cur = [], []
        for it in items:
            if cur and not fits([x[1] for x in cur] + [it[1]], size):
                groups.append(cur); cur = []
            cur.append(it)
        if cur:
            groups.append(cur)
        numbers = list(range(next_node[0], next_node[0] + len(groups)))
        next_node[0] += len(groups)
        for i, g in enumerate(groups):
            flink = numbers[i + 1] if i + 1 < len(groups) else 0
            blink = numbers[i - 1] if i > 0 else 0
            nodes[numbers[i]] = node(kind, height, flink, blink, [x[1] for x in g], size)
        return [(g[0][0], numbers[i]) for i, g in enumerate(groups)], numbers
    leaf_items = [(sk, k + r) for sk, k, r in entries]
    level, leaves = pack(leaf_items, -1, 1)
    height = 1
    while len(level) > 1:
        height += 1
        items = [(first_key, index_key(first_key) + u32(num)) for first_key, num in level]
        level, _ = pack(items, 0, height)
    root = level[0][1] if level else 0
    used_nodes = [0] + sorted(nodes)
    assert max(used_nodes) < total_nodes
    header = bytearray(106)
    header[0:2] = u16(height if entries else 0)
    header[2:6] = u32(root)
    header[6:10] = u32(len(entries))
    header[10:14] = u32(leaves[0] if leaves else 0)
    header[14:18] = u32(leaves[-1] if leaves else 0)
    header[18:20] = u16(size)
    header[20:22] = u16(max_key)
    header[22:26] = u32(total_nodes)
    header[26:30] = u32(total_nodes - len(used_nodes))
    header[32:36] = u32(size)           # clump size
    header[36] = btype
    header[37] = compare
    header[38:42] = u32(attrs)
    bitmap = bytearray(size - 14 - 106 - 128 - 8)
    for k in used_nodes:
        bitmap[k // 8] |= 0x80 >> (k % 8)
    nodes[0] = node(1, 0, 0, 0, [bytes(header), bytes(128), bytes(bitmap)], size)
    return nodes

def write_tree(nodes, size, nblocks):
    file = bytearray(nblocks * BS)
    for k, n in nodes.items():
        file[k * size:(k + 1) * size] = n
    ext = place(bytes(file))
    return fork_bytes(len(file), ext)

# Index keys: the first key of the child node (variable-length keys).
def cat_index_key(sk):
    for s, k, r in records:
        if s == sk:
            return k
    raise KeyError(sk)
def attr_index_key(sk):
    for s, k, r in attributes:
        if s == sk:
            return k
    raise KeyError(sk)
def ext_index_key(sk):
    for s, k, r in overflow:
        if s == sk:
            return k
    raise KeyError(sk)

# Folder valences: the number of files and folders directly inside.
children = {}
for sk, k, r in records:
    if struct.unpack(">H", r[:2])[0] in (FOLDER, FILE):
        children[sk[0]] = children.get(sk[0], 0) + 1
for i, (sk, k, r) in enumerate(records):
    if struct.unpack(">H", r[:2])[0] == FOLDER:
        cnid = struct.unpack(">I", r[8:12])[0]
        records[i] = (sk, k, r[:4] + u32(children.get(cnid, 0)) + r[8:])

records.sort(key=lambda x: x[0])
attributes.sort(key=lambda x: x[0])
for a, b in zip(records, records[1:]):
    assert a[0] != b[0], a[0]

# The allocation file first (block 1), then the B-trees.
alloc_start = alloc(1)
ext_nodes = build_tree(overflow, EXT_NODE, 4, 10, 0, 0, 0x2, ext_index_key)
ext_fork = write_tree(ext_nodes, EXT_NODE, 4)
cat_nodes = build_tree(records, CAT_NODE, 32, 516, 0, 0xCF, 0x6, cat_index_key)
cat_fork = write_tree(cat_nodes, CAT_NODE, 32)
attr_nodes = build_tree(attributes, ATTR_NODE, 8, 266, 0, 0, 0x6, attr_index_key)
attr_fork = write_tree(attr_nodes, ATTR_NODE, 16)

bitmap = bytearray(BS)
for b in range(TOTAL):
    if used[b]:
        bitmap[b // 8] |= 0x80 >> (b % 8)
img[alloc_start * BS:(alloc_start + 1) * BS] = bitmap
alloc_fork = fork_bytes(BS, [(alloc_start, 1)])

vh = bytearray(512)
vh[0:2] = b"H+"
vh[2:4] = u16(4)
vh[4:8] = u32(1 << 8)                  # cleanly unmounted
vh[8:12] = b"10.0"
vh[16:20] = u32(FIXED); vh[20:24] = u32(FIXED); vh[28:32] = u32(FIXED)
vh[32:36] = u32(counts["files"]); vh[36:40] = u32(counts["folders"])
vh[40:44] = u32(BS); vh[44:48] = u32(TOTAL)
vh[48:52] = u32(sum(1 for u in used if not u))
vh[52:56] = u32(next_block)
vh[56:60] = u32(BS); vh[60:64] = u32(BS)
vh[64:68] = u32(next_cnid[0] + 1)
vh[72:80] = u64(1)
vh[112:192] = alloc_fork
vh[192:272] = ext_fork
vh[272:352] = cat_fork
vh[352:432] = attr_fork
img[1024:1536] = vh
img[TOTAL * BS - 1024:TOTAL * BS - 512] = vh
with open(out_path, "wb") as f:
    f.write(img)
print("blocks used %d of %d; catalog %d records, attributes %d" % (sum(used), TOTAL, len(records), len(attributes)))
PYEOF
    python3 "$WORK/hfs-links.py" "$part" "$c" "$lz" >&2
    raw=$(new_raw "$name" 10M)
    partition_mbr "$raw" "label-id: 0x484c4e4b" "start=2048, size=16384, type=af"
    write_at "$raw" $((2048 * 512)) "$part"
    to_vhdx "$raw" "$name" dynamic 1M
    dir=$(new_oracle "$name")
    out=$(write_image_oracle "$name")
    [ "$(cat "$dir/raw.sha256")" = "$(sha "$raw")" ] || die "$name: qemu's raw differs from the input raw"
    mmls "$out" >"$dir/mmls.txt"
    fsstat -f hfs -o 2048 "$out" >"$dir/fsstat.txt"
    fls -f hfs -r -p -o 2048 "$out" >"$dir/fls.txt"
    fls -f hfs -r -p -l -o 2048 "$out" >"$dir/fls-long.txt"
    fshfsinfo -H -o $((2048 * 512)) "$out" | cat -v >"$dir/fshfsinfo.txt"
    hfs_links_libfshfs "$out" $((2048 * 512)) >"$dir/libfshfs.txt" 2>"$dir/libfshfs-errors.txt"

    # TSK: every file outside the two folders of link targets (^^^^HFS+
    # Private Data, .HFS+ Private Directory Data^) against its source.
    : >"$dir/files.sha256"
    local meta path inode h
    while IFS=$'\t' read -r meta path; do
        case "$meta" in r/r\ *) ;; *) continue ;; esac
        case "$path" in \$* | '^^^^HFS+ Private Data'* | '.HFS+ Private Directory Data^'*) continue ;; esac
        [ "$path" = Compressed/lzfse.bin ] && continue
        inode=${meta##* }
        inode=${inode%:}
        [ -f "$c/$path" ] || die "$name: fls lists '$path' which was never written"
        h=$(icat -f hfs -o 2048 "$out" "$inode" | sha256sum | cut -d' ' -f1)
        [ "$h" = "$(sha "$c/$path")" ] || die "$name: icat of '$path' ($inode) differs from the source"
        printf '%s  %s  %s\n' "$h" "$inode" "$path" >>"$dir/files.sha256"
    done <"$dir/fls.txt"
    local n_written n_listed
    n_written=$(cd "$c" && find . -type f | wc -l)
    n_listed=$(wc -l <"$dir/files.sha256")
    [ "$n_written" -eq "$n_listed" ] || die "$name: $n_written files written, $n_listed read back by icat"
    # Neither reader decodes LZFSE: icat writes nothing, libfshfs fails.
    [ "$(icat -f hfs -o 2048 "$out" "$(awk -F'\t' '$2 == "Compressed/lzfse.bin" { split($1, m, " "); sub(":", "", m[2]); print m[2] }' "$dir/fls.txt")" 2>/dev/null | wc -c)" -eq 0 ] ||
        die "$name: icat decoded the LZFSE-typed file"
    grep -qx 'unreadable  5000  Compressed/lzfse.bin' "$dir/libfshfs.txt" || die "$name: libfshfs decoded the LZFSE-typed file"

    # libfshfs: every file it reads outside the link stores equals its
    # source; it shows a folder link as an empty file, so the folders' files
    # are checked where it reads them, in the store.
    local size n_lib=0
    while read -r h size path; do
        case "$path" in
            '^^^^HFS+ Private Data/'* | Compressed/lzfse.bin) continue ;;
            'Linked Folder' | 'Backup/Linked Folder') [ "$size" -eq 0 ] || die "$name: libfshfs reads '$path' as a file"; continue ;;
            '.HFS+ Private Directory Data^/dir_'*) path="Linked Folder/${path#*/dir_*/}" ;;
        esac
        [ "$h" = "$(sha "$c/$path")" ] || die "$name: libfshfs reads '$path' differently from the source"
        n_lib=$((n_lib + 1))
    done <"$dir/libfshfs.txt"
    [ "$n_lib" -eq 9 ] || die "$name: libfshfs read $n_lib files, 9 expected"
    printf '%s\n' "Compressed/lzfse.bin  5000  LZFSE (decmpfs type 11): neither icat nor libfshfs decodes it" >"$dir/undecoded.txt"
    rm -f "$out" "$raw" "$part"
}
