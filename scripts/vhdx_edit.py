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
    def __init__(self, path):
        self.path = path
        self.f = open(path, "r+b")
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
        self.block_size = struct.unpack_from("<I", self.read(meta + items[PARAMS_GUID], 4))[0]
        self.sector_size = struct.unpack_from("<I", self.read(meta + items[SECTOR_GUID], 4))[0]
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


def main():
    path, command = sys.argv[1], sys.argv[2]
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
