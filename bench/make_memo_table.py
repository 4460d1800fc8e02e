#!/usr/bin/python3
"""make_memo_table.py PLAIN.dbf OUT.dbf [--foxpro | --dbase4]: writes OUT.dbf
with OUT.dbt, the records of the benchmark table PLAIN.dbf (bench_make_table)
with a memo field NOTES M10 after its fields: a dBASE III table with memo
(0x83, 512-byte blocks), with --dbase4 a dBASE IV table with memo (0x8B,
512-byte blocks, each memo with its 8-byte header and 0x1F after its text),
or with --foxpro a FoxPro 2 table (0xF5) with OUT.fpt of 64-byte blocks;
every record's memo 100 to 300 bytes (200 on
average) of words, a line end in every third, a cp1252 letter past ASCII in
every seventh. The memos depend only on the record number. Plain Python 3,
no packages.
"""
import struct
import sys

WORDS = [b"invoice", b"paid", b"late", b"called", b"customer", b"delivery", b"order", b"returned", b"credit",
         b"note", b"Caf\xe9", b"account", b"reminder", b"sent", b"visit", b"agreed", b"price", b"the", b"on", b"and"]


def memo(n):
    state = (n * 2654435761) & 0xFFFFFFFF
    length = 100 + state % 201
    out = bytearray()
    while len(out) < length:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        word = WORDS[state % len(WORDS)]
        if word == b"Caf\xe9" and n % 7:
            word = b"Cafe"
        out += word + b" "
    out = out[:length]
    if n % 3 == 0:
        out[length // 2:length // 2 + 2] = b"\r\n"
    return bytes(out)


def main():
    plain, out = sys.argv[1], sys.argv[2]
    foxpro = "--foxpro" in sys.argv[3:]
    dbase4 = "--dbase4" in sys.argv[3:]
    block_size = 64 if foxpro else 512
    data = open(plain, "rb").read()
    count, header_len, record_len = struct.unpack("<IHH", data[4:12])
    fields = (header_len - 33) // 32
    descriptors = data[32:32 + 32 * fields]
    offset = record_len - 1
    notes = b"NOTES".ljust(11, b"\0") + b"M" + struct.pack("<I", offset + 1) + bytes([10, 0]) + bytes(14)
    head = bytearray(data[:32])
    head[0] = 0xF5 if foxpro else 0x8B if dbase4 else 0x83
    head[8:12] = struct.pack("<HH", header_len + 32, record_len + 10)
    memo_path = out[:-4] + (".fpt" if foxpro else ".dbt")
    block = 512 // block_size
    with open(out, "wb") as table, open(memo_path, "wb") as memos:
        table.write(bytes(head) + descriptors + notes + b"\r")
        memos.write(bytes(512))
        chunk = []
        for n in range(1, count + 1):
            start = header_len + (n - 1) * record_len
            text = memo(n)
            if foxpro:
                text = struct.pack(">II", 1, len(text)) + text
            elif dbase4:
                text = b"\xff\xff\x08\x00" + struct.pack("<I", len(text) + 8) + text + b"\x1f"
            else:
                text = text + b"\x1a\x1a"
            stored = text.ljust(-(-len(text) // block_size) * block_size, b"\0")
            memos.write(stored)
            chunk.append(data[start:start + record_len] + b"%10d" % block)
            block += len(stored) // block_size
            if len(chunk) == 65536:
                table.write(b"".join(chunk))
                chunk = []
        table.write(b"".join(chunk))
        memos.seek(0)
        if foxpro:
            memos.write(struct.pack(">IHH", block, 0, block_size))
        elif dbase4:
            stem = out.rsplit("/", 1)[-1][:-4].upper().encode()[:8]
            memos.write(struct.pack("<I", block) + bytes(4) + stem.ljust(8, b"\0") + bytes(4) + struct.pack("<H", 512))
        else:
            memos.write(struct.pack("<I", block) + bytes(12) + b"\x03")


if __name__ == "__main__":
    main()
