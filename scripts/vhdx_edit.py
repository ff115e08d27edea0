#!/usr/bin/env python3
"""Small edits to a VHDX container, byte for byte as the MS-VHDX format lays
it out, for test disks no tool writes: BAT entry states, damaged headers.

  vhdx_edit.py FILE bat-state BLOCK STATE        set a payload block's state, keeping its offset
  vhdx_edit.py FILE damage-header current|other  break one header's checksum
  vhdx_edit.py FILE dirty NEW_BLOCK OLD_BLOCK     leave a pending log: NEW_BLOCK (not present)
                                                 allocated past the file's end and given two
                                                 sectors of data, two sectors of OLD_BLOCK (present)
                                                 rewritten; the file itself keeps its old bytes
  vhdx_edit.py FILE info                         headers, regions and the BAT's non-zero entries
  vhdx_edit.py FILE set-sector-size 512|4096     set the logical and physical sector size items
                                                 (the payload stays where it is; refused where the
                                                 BAT's layout would change with the chunk ratio)
  vhdx_edit.py CHILD make-child PARENT [options]  write a new differencing disk CHILD over PARENT
                                                 (see make_child for the options)
"""
import os
import struct
import sys
import uuid

HEADERS = (64 * 1024, 128 * 1024)
REGION_TABLES = (192 * 1024, 256 * 1024)
BAT_GUID = uuid.UUID("2DC27766-F623-4200-9D64-115E9BFD4A08")
META_GUID = uuid.UUID("8B7CA206-4790-4B9A-B8FE-575F050F886E")
PARAMS_GUID = uuid.UUID("CAA16737-FA36-4D43-B3B6-33F0AA44E76B")
SECTOR_GUID = uuid.UUID("8141BF1D-A96F-4709-BA47-F233A8FAAB5F")
SIZE_GUID = uuid.UUID("2FA54224-CD1B-4876-B211-5DBED83BF4B8")
PHYSICAL_GUID = uuid.UUID("CDA348C7-445D-4471-9CC9-E9885251C556")
PAGE83_GUID = uuid.UUID("BECA12AB-B2E6-4523-93EF-C309E000C746")
LOCATOR_GUID = uuid.UUID("A8D35F2D-B30B-454D-ABF7-D3D84834AB0C")
LOCATOR_TYPE = uuid.UUID("B04AEFB7-D19E-4A81-B789-25B8E9445913")


def crc32c(data, crc=0):
    crc ^= 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


def with_checksum(block, field=4):
    block = bytearray(block)
    block[field:field + 4] = b"\0\0\0\0"
    block[field:field + 4] = struct.pack("<I", crc32c(bytes(block)))
    return bytes(block)


class Container:
    def __init__(self, path, mode="r+b"):
        self.path = path
        self.f = open(path, mode)
        self.headers = []
        for at in HEADERS:
            h = self.read(at, 4096)
            seq = struct.unpack_from("<Q", h, 8)[0]
            ok = h[:4] == b"head" and struct.unpack_from("<I", h, 4)[0] == crc32c(
                h[:4] + b"\0\0\0\0" + h[8:])
            self.headers.append((at, seq, ok))
        t = self.read(REGION_TABLES[0], 64 * 1024)
        count = struct.unpack_from("<I", t, 8)[0]
        self.regions = {}
        for i in range(count):
            g, off, length, _ = struct.unpack_from("<16sQII", t, 16 + 32 * i)
            self.regions[uuid.UUID(bytes_le=g)] = (off, length)
        self.bat_at, self.bat_len = self.regions[BAT_GUID]
        meta = self.regions[META_GUID][0]
        m = self.read(meta, 64 * 1024)
        items = {}
        for i in range(struct.unpack_from("<H", m, 10)[0]):
            g, off, length = struct.unpack_from("<16sII", m, 32 + 32 * i)
            items[uuid.UUID(bytes_le=g)] = off
        self.meta_at, self.items = meta, items
        self.block_size = struct.unpack_from("<I", self.read(meta + items[PARAMS_GUID], 4))[0]
        self.sector_size = struct.unpack_from("<I", self.read(meta + items[SECTOR_GUID], 4))[0]
        self.virtual_size = struct.unpack_from("<Q", self.read(meta + items[SIZE_GUID], 8))[0]
        self.physical_sector_size = struct.unpack_from("<I", self.read(meta + items[PHYSICAL_GUID], 4))[0]
        self.ratio = (1 << 23) * self.sector_size // self.block_size

    def read(self, at, n):
        self.f.seek(at)
        return self.f.read(n)

    def write(self, at, data):
        self.f.seek(at)
        self.f.write(data)

    def bat_index(self, block):
        return block + block // self.ratio  # each chunk's sector bitmap entry skipped

    def bat_entry(self, block):
        return struct.unpack("<Q", self.read(self.bat_at + 8 * self.bat_index(block), 8))[0]

    def set_bat_entry(self, block, value):
        self.write(self.bat_at + 8 * self.bat_index(block), struct.pack("<Q", value))

    def current_header(self):
        return max((h for h in self.headers if h[2]), key=lambda h: h[1])

    def data_write_guid(self):
        return uuid.UUID(bytes_le=self.read(self.current_header()[0] + 32, 16))


def log_entry(sequence, log_guid, tail, flushed, last, writes):
    """One log entry: its header, its descriptors (in order) and the data
    sectors of its data descriptors. writes: ("zero", offset, length) or
    ("data", offset, 4096 bytes)."""
    descriptors, sectors = b"", b""
    for w in writes:
        if w[0] == "zero":
            descriptors += struct.pack("<4sIQQQ", b"zero", 0, w[2], w[1], sequence)
        else:
            data = w[2]
            assert len(data) == 4096 and w[1] % 4096 == 0
            descriptors += b"desc" + data[4092:4096] + data[0:8] + struct.pack("<QQ", w[1], sequence)
            sectors += b"data" + struct.pack("<I", sequence >> 32) + data[8:4092] + struct.pack("<I", sequence & 0xFFFFFFFF)
    head_len = 64 + len(descriptors)
    desc_area = (head_len + 4095) // 4096 * 4096
    length = desc_area + len(sectors)
    count = len(writes)
    header = struct.pack("<4sIIIQII16sQQ", b"loge", 0, length, tail, sequence, count, 0, log_guid.bytes_le, flushed, last)
    entry = bytearray(header + descriptors + bytes(desc_area - head_len) + sectors)
    entry[4:8] = struct.pack("<I", crc32c(bytes(entry)))
    return bytes(entry)


def make_dirty(c, new_block, old_block):
    current = c.current_header()
    h = bytearray(c.read(current[0], 4096))
    log_length, log_offset = struct.unpack_from("<IQ", h, 68)
    assert c.bat_entry(new_block) & 7 in (0, 2), "the new block must not be present"
    old = c.bat_entry(old_block)
    assert old & 7 == 6, "the old block must be present"
    size = os.path.getsize(c.path)
    new_mb = (size + (1 << 20) - 1) >> 20
    # The BAT page that holds the new block's entry, as the log leaves it.
    entry_at = c.bat_at + 8 * c.bat_index(new_block)
    page_at = entry_at // 4096 * 4096
    page = bytearray(c.read(page_at, 4096))
    page[entry_at - page_at:entry_at - page_at + 8] = struct.pack("<Q", (new_mb << 20) | 6)
    def sector(text):
        return (text * (4096 // len(text) + 1))[:4096]
    new_at = new_mb << 20
    old_at = (old >> 20) << 20
    writes = [
        ("zero", new_at, c.block_size),
        ("data", page_at, bytes(page)),
        ("data", new_at, sector(b"written by the log into the new block, sector 0 | ")),
        ("data", new_at + 8192, sector(b"written by the log into the new block, sector 2 | ")),
        ("data", old_at + 3 * 4096, sector(b"rewritten by the log in the old block, page 3 | ")),
        ("data", old_at + 10 * 4096, sector(b"rewritten by the log in the old block, page 10 | ")),
    ]
    log_guid = uuid.UUID("5B1D7A0C-3E2F-4A51-9C6D-0E8F7A6B5C4D")
    entry = log_entry(0x100000007, log_guid, 0, size, new_at + c.block_size, writes)
    assert len(entry) <= log_length
    c.write(log_offset, entry)
    # The header in force names the log: the other slot, one sequence newer.
    h[8:16] = struct.pack("<Q", current[1] + 1)
    h[48:64] = log_guid.bytes_le
    other = [x for x in c.headers if x[0] != current[0]][0][0]
    c.write(other, with_checksum(bytes(h)))


MiB = 1 << 20
STATES = {"not-present": 0, "undefined": 1, "zero": 2, "unmapped": 3, "full": 6, "partial": 7}


def utf16(text):
    return text.encode("utf-16-le")


def sector_text(label, sector, rng):
    """A sector that says whose it is and where it lies, with a seeded token
    so two runs of the same label never look alike."""
    line = b"%s sector %08d %016x | " % (label.encode(), sector, rng.getrandbits(64))
    return (line * (512 // len(line) + 1))[:512]


def partly_present(block, index):
    """Which sectors of a partly present block the child holds: runs of
    1 + block % 5 sectors, every third run."""
    return (index // (1 + block % 5)) % 3 == 0


def parent_locator(entries):
    """The parent locator item: its type, then (key offset, value offset, key
    length, value length) per entry, then the UTF-16LE keys and values."""
    head = struct.pack("<16sHH", LOCATOR_TYPE.bytes_le, 0, len(entries))
    table, strings = b"", b""
    at = len(head) + 12 * len(entries)
    for key, value in entries:
        k, v = utf16(key), utf16(value)
        table += struct.pack("<IIHH", at + len(strings), at + len(strings) + len(k), len(k), len(v))
        strings += k + v
    return head + table + strings


def make_child(child_path, args):
    """Writes a dynamic differencing disk over PARENT, in a fresh file:

      --relative TEXT      relative_path in the locator (e.g. .\\parent.vhdx)
      --absolute TEXT      absolute_win32_path (default C:\\fixtures\\ + the relative name)
      --linkage GUID       parent_linkage (default the parent's DataWriteGuid)
      --label TEXT         what each sector the child writes says it is
      --seed N             seeds the GUIDs and the sectors' tokens
      --block-mb N         block size in MiB (default 1)
      --plan B:STATE,...   payload block states: full, partial, not-present,
                           zero, unmapped, undefined (others not present)
      --parent-raw RAW     the parent's disk as it reads; with
      --expect OUT         writes the child's disk as it must read
      --child-raw RAW      the child's sectors come from RAW (a disk as the
                           child should read) instead of labelled text
      --all-bitmaps yes    a sector bitmap block for every chunk the plan touches

    Each sector the child holds says "<label> sector <n>"; a partly present
    block's sectors the bitmap leaves to the parent say "stale <label>" so a
    reader that takes them from the child shows it."""
    import random
    opts = dict(zip(args[1::2], args[2::2]))
    parent = Container(args[0], "rb")
    rng = random.Random(int(opts.get("--seed", "1")))
    guid = lambda: uuid.UUID(int=rng.getrandbits(128), version=4)
    relative = opts["--relative"]
    absolute = opts.get("--absolute", "C:\\fixtures\\" + relative.split("\\")[-1])
    linkage = uuid.UUID(opts["--linkage"]) if "--linkage" in opts else parent.data_write_guid()
    label = opts.get("--label", "child")
    block = int(opts.get("--block-mb", "1")) * MiB
    sector = parent.sector_size
    size = parent.virtual_size
    blocks = (size + block - 1) // block
    per_block = block // sector
    ratio = (1 << 23) * sector // block
    chunks = (blocks + ratio - 1) // ratio
    plan = {}
    for item in filter(None, opts.get("--plan", "").split(",")):
        b, state = item.split(":")
        assert int(b) < blocks, f"block {b} is past the disk's {blocks}"
        plan[int(b)] = STATES[state]

    file_write, data_write = guid(), guid()
    log_at, meta_at, bat_at = MiB, 2 * MiB, 3 * MiB
    bat_entries = chunks * (ratio + 1)
    bat_len = (bat_entries * 8 + MiB - 1) // MiB * MiB
    next_at = bat_at + bat_len
    bitmap_at = {}
    # --all-bitmaps: every chunk with a block in the plan gets its sector
    # bitmap block, as Hyper-V writes them (bits only for partly present
    # blocks). libvhdi needs one to read a chunk's other blocks from the parent.
    all_bitmaps = "--all-bitmaps" in args
    for b, state in sorted(plan.items()):
        if (state == 7 or all_bitmaps) and b // ratio not in bitmap_at:
            bitmap_at[b // ratio] = next_at
            next_at += MiB
    block_at = {}
    for b, state in sorted(plan.items()):
        if state in (6, 7):
            block_at[b] = next_at
            next_at += block

    out = bytearray(next_at)
    def put(at, data):
        out[at:at + len(data)] = data
    put(0, b"vhdxfile" + utf16("brindle scripts/vhdx_edit.py"))
    for i, at in enumerate(HEADERS):
        h = struct.pack("<4sIQ16s16s16sHHIQ", b"head", 0, i + 1, file_write.bytes_le, data_write.bytes_le,
                        bytes(16), 0, 1, MiB, log_at)
        put(at, with_checksum(h + bytes(4096 - len(h))))
    regions = struct.pack("<4sIII", b"regi", 0, 2, 0)
    regions += struct.pack("<16sQII", BAT_GUID.bytes_le, bat_at, bat_len, 1)
    regions += struct.pack("<16sQII", META_GUID.bytes_le, meta_at, MiB, 1)
    regions = with_checksum(regions + bytes(64 * 1024 - len(regions)))
    for at in REGION_TABLES:
        put(at, regions)

    locator = parent_locator([
        ("parent_linkage", "{%s}" % linkage),
        ("relative_path", relative),
        ("volume_path", "\\\\?\\Volume{%s}\\fixtures\\%s" % (guid(), relative.split("\\")[-1])),
        ("absolute_win32_path", absolute),
    ])
    is_required, is_virtual_disk = 4, 2
    items = [
        (PARAMS_GUID, struct.pack("<II", block, 2), is_required),  # HasParent, blocks not kept allocated
        (SIZE_GUID, struct.pack("<Q", size), is_required | is_virtual_disk),
        (PAGE83_GUID, guid().bytes_le, is_required | is_virtual_disk),
        (SECTOR_GUID, struct.pack("<I", sector), is_required | is_virtual_disk),
        (PHYSICAL_GUID, struct.pack("<I", parent.physical_sector_size), is_required | is_virtual_disk),
        (LOCATOR_GUID, locator, is_required),
    ]
    table = struct.pack("<8sHH20s", b"metadata", 0, len(items), bytes(20))
    at = 64 * 1024
    for item_guid, data, flags in items:
        table += struct.pack("<16sIIII", item_guid.bytes_le, at, len(data), flags, 0)
        put(meta_at + at, data)
        at += (len(data) + 7) // 8 * 8
    put(meta_at, table)

    def bat(index, state, offset):
        put(bat_at + 8 * index, struct.pack("<Q", (offset // MiB) << 20 | state))
    for k, at in bitmap_at.items():
        bat(k * (ratio + 1) + ratio, 6, at)
    present = {}
    for b, state in plan.items():
        bat(b + b // ratio, state, block_at.get(b, 0))
        if state != 7:
            continue
        bits = bytearray(per_block // 8)
        mask = [partly_present(b, i) for i in range(per_block)]
        for i, on in enumerate(mask):
            if on:
                bits[i // 8] |= 1 << (i % 8)
        put(bitmap_at[b // ratio] + (b % ratio) * per_block // 8, bits)
        present[b] = mask
    child_raw = open(opts["--child-raw"], "rb").read() if "--child-raw" in opts else None
    assert child_raw is None or len(child_raw) == size
    for b in sorted(block_at):
        data = bytearray()
        for i in range(per_block):
            s = b * per_block + i
            stale = plan[b] == 7 and not present[b][i]
            if child_raw is not None and not stale:
                data += child_raw[s * sector:(s + 1) * sector]
            else:
                data += sector_text(("stale " if stale else "") + label, s, rng)
        put(block_at[b], data)
    with open(child_path, "wb") as f:
        f.write(out)

    if "--expect" in opts:
        with open(opts["--parent-raw"], "rb") as f:
            merged = bytearray(f.read())
        assert len(merged) == size
        for b, state in plan.items():
            first = b * block
            if state in (2, 3):
                merged[first:first + block] = bytes(block)
            elif state in (6, 7):
                data = out[block_at[b]:block_at[b] + block]
                for i in range(per_block):
                    if state == 6 or present[b][i]:
                        merged[first + i * sector:first + (i + 1) * sector] = data[i * sector:(i + 1) * sector]
        with open(opts["--expect"], "wb") as f:
            f.write(merged[:size])


def set_sector_size(c, size):
    """The logical and physical sector size items. The metadata table and its
    items carry no checksum (only the headers, region tables and log entries
    do), so nothing else is rewritten. A sector bitmap entry follows every
    chunk-ratio payload entries in the BAT, and the ratio grows with the
    sector size: a disk with more payload blocks than the smaller ratio would
    need its BAT relaid, which this does not do."""
    assert size in (512, 4096), "a VHDX sector is 512 or 4096 bytes"
    blocks = -(-c.virtual_size // c.block_size)
    smaller = (1 << 23) * min(size, c.sector_size) // c.block_size
    assert blocks <= smaller, f"{blocks} payload blocks: the BAT would need relaying for a ratio of {smaller}"
    assert c.virtual_size % size == 0, "the virtual size must be a whole number of sectors"
    c.write(c.meta_at + c.items[SECTOR_GUID], struct.pack("<I", size))
    c.write(c.meta_at + c.items[PHYSICAL_GUID], struct.pack("<I", size))


def main():
    path, command = sys.argv[1], sys.argv[2]
    if command == "make-child":
        make_child(path, sys.argv[3:])
        return
    c = Container(path)
    if command == "bat-state":
        block, state = int(sys.argv[3]), int(sys.argv[4])
        entry = c.bat_entry(block)
        assert entry >> 20, f"block {block} has no offset to keep"
        c.set_bat_entry(block, (entry & ~7) | state)
    elif command == "damage-header":
        current = c.current_header()
        at = current[0] if sys.argv[3] == "current" else [h for h in c.headers if h[0] != current[0]][0][0]
        c.write(at + 4, struct.pack("<I", struct.unpack("<I", c.read(at + 4, 4))[0] ^ 0xFFFF))
    elif command == "dirty":
        make_dirty(c, int(sys.argv[3]), int(sys.argv[4]))
    elif command == "set-sector-size":
        set_sector_size(c, int(sys.argv[3]))
    elif command == "info":
        print("headers", c.headers, "regions", c.regions, "block", c.block_size, "sector", c.sector_size)
        n = (c.bat_len // 8)
        for i in range(n):
            e = struct.unpack("<Q", c.read(c.bat_at + 8 * i, 8))[0]
            if e:
                print(i, e & 7, e >> 20)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
