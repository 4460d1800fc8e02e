#!/usr/bin/python3
"""Writes quirks/: small tables, each with one of the oddities that real
programs write into .dbf files, and quirks/MANIFEST.tsv describing them in
the columns of the real-world corpus's manifest (file, source, path, version,
records, header_len, record_len, deleted, fields, notes).

The tests that read the real corpus run over this folder too, so that every
reading rule they cover is tested on a checkout that has no corpus beside it.
Plain Python 3, no packages; run from this folder. The output is the same
bytes on every run.
"""
import os
import shutil
import struct

OUT = "quirks"


def descriptor(name, ftype, length, decimals=0, offset=0, flags=0):
    name = name if isinstance(name, bytes) else name.encode("latin-1")
    return (name[:11].ljust(11, b"\0") + ftype.encode() + struct.pack("<I", offset)
            + bytes([length, decimals, flags]) + bytes(13))


def header(version, records, header_len, record_len, descriptors, terminator=b"\r", tail=b"",
           date=(96, 7, 1), mark=0):
    out = (bytes([version, *date]) + struct.pack("<IHH", records, header_len, record_len) + bytes(17)
           + bytes([mark]) + bytes(2))
    out += b"".join(descriptors) + terminator + tail
    assert len(out) <= header_len or not terminator, (len(out), header_len)
    return out.ljust(header_len, b"\0")[:header_len]


def table(fields, rows, flags=None):
    """Descriptors with true offsets, the record length, and the records."""
    descriptors, offset = [], 0
    for k, (name, ftype, length, decimals) in enumerate(fields):
        descriptors.append(descriptor(name, ftype, length, decimals, offset + 1, flags[k] if flags else 0))
        offset += length
    records = b"".join(row for row in rows)
    return descriptors, offset + 1, records


def manifest_name(name):
    """Name bytes as the manifest shows them: up to the NUL, Latin-1 in UTF-8,
    control bytes as \\xNN."""
    name = name if isinstance(name, bytes) else name.encode("latin-1")
    name = name.split(b"\0")[0]
    return "".join(f"\\x{b:02x}" if b < 32 else chr(b) for b in name)


def field_list(fields):
    return "; ".join(f"{manifest_name(n)} {t}({l},{d})" for n, t, l, d in fields)


ENTRIES = []


def write(name, data, version, records, header_len, record_len, deleted, fields, notes):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    ENTRIES.append((name, "tallywin", "dbf/testdata/make_quirks.py", f"0x{version:02X}", str(records),
                    str(header_len), str(record_len), str(deleted), field_list(fields), notes))


def rec(flag, *values):
    return flag + b"".join(v if isinstance(v, bytes) else v.encode("latin-1") for v in values)


PEOPLE = [("NAME", "C", 10, 0), ("QTY", "N", 5, 0), ("BORN", "D", 8, 0)]
PEOPLE_ROWS = [rec(b" ", "Ada       ", "   12", "18151210"),
               rec(b"*", "Grace     ", "    7", "19061209"),
               rec(b" ", "Linus     ", "  345", "19691228")]


def plain(name, version, terminator, notes, tail=b"", extra=0, eof=b"\x1a"):
    descriptors, record_len, records = table(PEOPLE, PEOPLE_ROWS)
    header_len = 32 + 32 * len(PEOPLE) + 1 + len(tail) + extra
    data = header(version, 3, header_len, record_len, descriptors, terminator, tail) + records + eof
    write(name, data, version, 3, header_len, record_len, 1, PEOPLE, notes)


def main():
    if os.path.exists(OUT):
        shutil.rmtree(OUT)
    os.mkdir(OUT)

    plain("terminator_0a.dbf", 0x03, b"\n", "terminator 0x0A in place of 0x0D")
    plain("terminator_00.dbf", 0x03, b"\0", "terminator 0x00 in place of 0x0D")
    plain("extra_nul.dbf", 0x03, b"\r", "header_len 32n+34: one NUL between terminator and records", extra=1)
    plain("foxpro_backlink.dbf", 0x30, b"\r", "a 263-byte backlink after the terminator",
          tail=bytes(263))
    plain("no_eof_marker.dbf", 0x03, b"\r", "no 0x1A after the last record", eof=b"")

    # header_len 64: room for one descriptor and no terminator; the records
    # follow the descriptor at once.
    fields = [("CONTINENT", "C", 12, 0)]
    descriptors, record_len, records = table(fields, [rec(b" ", "Africa      "), rec(b" ", "Europe      ")])
    data = header(0x03, 2, 64, record_len, descriptors, terminator=b"") + records + b"\x1a"
    write("no_terminator.dbf", data, 0x03, 2, 64, record_len, 0, fields,
          "header_len 64: one descriptor and no terminator")

    # 16 header bytes repeated at offset 16 shift every descriptor.
    descriptors, record_len, records = table(PEOPLE, PEOPLE_ROWS)
    good = header(0x03, 3, 32 * 4 + 1, record_len, descriptors)
    shifted = good[:32] + good[16:32] + good[32:]
    header_len = len(shifted)
    shifted = shifted[:8] + struct.pack("<H", header_len) + shifted[10:]
    write("shifted_descriptors.dbf", shifted + records + b"\x1a", 0x03, 3, header_len, record_len, 1, PEOPLE,
          "16 header bytes repeated at offset 16: every descriptor shifted")

    # A dBASE II table: version 2, another layout altogether.
    d2 = bytes([0x02]) + struct.pack("<H", 2) + bytes([7, 1, 96]) + struct.pack("<H", 11)
    d2 += b"NAME\0\0\0\0\0\0\0" + b"C" + bytes([10]) + struct.pack("<H", 0) + bytes([0])
    d2 = d2.ljust(8 + 16 * 32, b"\0")[:8 + 16 * 32] + b"\r"
    d2 = d2.ljust(521, b"\0") + b" Ada       " + b" Grace     " + b"\x1a"
    write("dbase2.dbf", d2, 0x02, 2, 521, 11, 0, [("NAME", "C", 10, 0)],
          "dBASE II: another layout; must only not crash")

    # Zero fields: header_len 33, one-byte records (the flag alone).
    data = header(0x03, 3, 33, 1, []) + b" * " + b"\x1a"
    write("no_fields.dbf", data, 0x03, 3, 33, 1, 1, [], "no fields: header_len 33, 1-byte records")

    # Record length one byte shorter than the fields add up to.
    fields = [("CODE", "C", 4, 0), ("NAME", "C", 8, 0)]
    descriptors, record_len, _ = table(fields, [])
    short = record_len - 1
    rows = [rec(b" ", "A001", "Station"), rec(b"*", "A002", "Depot  "), rec(b" ", "A003", "Yard   ")]
    data = header(0x03, 3, 32 * 3 + 1, short, descriptors) + b"".join(rows) + b"\x1a"
    write("record_shorter.dbf", data, 0x03, 3, 32 * 3 + 1, short, 1, fields,
          "record_len one byte shorter than the fields add up to")

    # A FoxPro long character field: C(44,1) whose stored offsets make room
    # for 300 bytes (the decimals byte as a high length byte).
    fields = [("ID", "N", 4, 0), ("NOTE", "C", 44, 1), ("CITY", "C", 6, 0)]
    descriptors = [descriptor("ID", "N", 4, 0, 1), descriptor("NOTE", "C", 44, 1, 5),
                   descriptor("CITY", "C", 6, 0, 305)]
    record_len = 1 + 4 + 300 + 6
    rows = [rec(b" ", "   1", ("long note " * 30)[:300], "Leeds "),
            rec(b" ", "   2", "short".ljust(300), "York  ")]
    data = header(0xF5, 2, 32 * 4 + 1, record_len, descriptors) + b"".join(rows) + b"\x1a"
    write("high_byte_length.dbf", data, 0xF5, 2, 32 * 4 + 1, record_len, 0, fields,
          "NOTE C(44,1) stored as 300 bytes: the stored offsets are followed")

    # An Excel-written C(8,2) that is really 8 bytes long.
    fields = [("CODE", "C", 8, 2), ("QTY", "N", 3, 0)]
    descriptors, record_len, records = table(fields, [rec(b" ", "AB-12   ", "  5"), rec(b" ", "CD-34   ", " 17")])
    data = header(0x03, 2, 32 * 3 + 1, record_len, descriptors) + records + b"\x1a"
    write("excel_char_decimals.dbf", data, 0x03, 2, 32 * 3 + 1, record_len, 0, fields,
          "C(8,2): decimals on a character field, the length is 8")

    # Descriptor offsets: all zero; 0-based; memory addresses.
    for name, offsets, notes in [
            ("offsets_zero.dbf", [0, 0, 0], "every descriptor offset 0"),
            ("offsets_from_record.dbf", [0, 10, 15], "offsets counted from the first data byte"),
            ("offsets_addresses.dbf", [1242824707, 1242824717, 1242824722], "offsets that are memory addresses")]:
        descriptors = [descriptor(n, t, l, d, o) for (n, t, l, d), o in zip(PEOPLE, offsets)]
        record_len = 1 + 10 + 5 + 8
        data = header(0x03, 3, 32 * 4 + 1, record_len, descriptors) + b"".join(PEOPLE_ROWS) + b"\x1a"
        write(name, data, 0x03, 3, 32 * 4 + 1, record_len, 1, PEOPLE, notes)

    # Names: lower and mixed case, '-', duplicated, 11 bytes with no NUL,
    # garbage after the NUL, a Latin-1 letter.
    fields = [("id", "N", 3, 0), ("Mixed_Case", "C", 4, 0), ("CO-DE", "C", 2, 0), ("id", "C", 2, 0),
              ("ABCDEFGHIJK", "C", 3, 0), (b"REGN\0tz\x05S", "N", 2, 0), (b"PR\xc9NOM", "C", 5, 0)]
    descriptors, record_len, _ = table(fields, [])
    rows = [rec(b" ", "  1", "abcd", "XY", "zz", "one", " 7", b"Andr\xe9"),
            rec(b" ", "  2", "efgh", "QR", "yy", "two", "12", b"Zo\xe9  ")]
    data = header(0x03, 2, 32 * 8 + 1, record_len, descriptors) + b"".join(rows) + b"\x1a"
    write("names.dbf", data, 0x03, 2, 32 * 8 + 1, record_len, 0, fields,
          "lower and mixed case, '-', duplicated, 11 bytes without NUL, garbage after NUL, Latin-1")

    # Values: NUL-filled numeric, date and logical fields; 1,200.00 and 13.
    # in N fields; an overflow; NotAYear; a flag 0x00; a two-digit year.
    fields = [("AMOUNT", "N", 8, 2), ("WHEN", "D", 8, 0), ("PAID", "L", 1, 0), ("NAME", "C", 6, 0)]
    descriptors, record_len, _ = table(fields, [])
    rows = [rec(b" ", "1,200.00", "20240229", "T", "first "),
            rec(b" ", bytes(8), bytes(8), bytes(1), "nuls  "),
            rec(b" ", "13.     ", "NotAYear", "?", "odd   "),
            rec(b"\0", "********", "19991231", "F", "flag00"),
            rec(b"*", "   -3.50", "        ", " ", "gone  ")]
    data = header(0x03, 5, 32 * 5 + 1, record_len, descriptors, date=(5, 6, 30)) + b"".join(rows) + b"\x1a"
    write("values.dbf", data, 0x03, 5, 32 * 5 + 1, record_len, 1, fields,
          "NUL-filled N, D and L; 1,200.00 and 13.; ********; NotAYear; a 0x00 flag; 2-digit year")

    # dBASE III with a memo field (block numbers; no memo file beside it).
    fields = [("TITLE", "C", 8, 0), ("TEXT", "M", 10, 0)]
    descriptors, record_len, records = table(fields, [rec(b" ", "first   ", "         1"),
                                                      rec(b" ", "second  ", "          ")])
    data = header(0x83, 2, 32 * 3 + 1, record_len, descriptors) + records + b"\x1a"
    write("memo_field.dbf", data, 0x83, 2, 32 * 3 + 1, record_len, 0, fields,
          "version 0x83 with a memo field and no memo file")

    # Visual FoxPro's binary types: I, Y, T, B (2 decimals) and a G pointer,
    # with the 263-byte backlink after the terminator. Record 2 holds zeros
    # (an empty date and time), record 3 negative values.
    fields = [("NAME", "C", 6, 0), ("CNT", "I", 4, 0), ("PRICE", "Y", 8, 0), ("STAMP", "T", 8, 0),
              ("RATIO", "B", 8, 2), ("PIC", "G", 4, 0)]
    stamp = struct.pack("<II", 2461400, ((13 * 60 + 45) * 60 + 10) * 1000)
    rows = [rec(b" ", "first ", struct.pack("<i", 123456), struct.pack("<q", 123400), stamp,
                struct.pack("<d", 1.5), struct.pack("<I", 0)),
            rec(b" ", "zeros ", bytes(4), bytes(8), bytes(8), bytes(8), bytes(4)),
            rec(b" ", "minus ", struct.pack("<i", -123456), struct.pack("<q", -5), struct.pack("<II", 2451545, 1),
                struct.pack("<d", -0.125), struct.pack("<I", 3))]
    descriptors, record_len, records = table(fields, rows)
    header_len = 32 + 32 * len(fields) + 1 + 263
    data = header(0x30, 3, header_len, record_len, descriptors, tail=bytes(263), mark=0x03) + records
    write("vfp_types.dbf", data, 0x30, 3, header_len, record_len, 0, fields,
          "Visual FoxPro I, Y, T, B(8,2) and G; zeros; negative values; a T of 1 ms past midnight")

    # _NullFlags: NAME V(6) nullable (varying bit 0, null bit 1), CNT I
    # nullable (bit 2). Record 1: "ab" short (length in the last byte), CNT
    # NULL; record 2: NAME NULL, CNT 7; record 3: NAME full length.
    fields = [("NAME", "V", 6, 0), ("CNT", "I", 4, 0), ("_NullFlags", "0", 1, 0)]
    rows = [rec(b" ", b"ab\0\0\0\x02", struct.pack("<i", 5), bytes([0x05])),
            rec(b" ", bytes(6), struct.pack("<i", 7), bytes([0x02])),
            rec(b" ", "abcdef", struct.pack("<i", -1), bytes([0x00]))]
    descriptors, record_len, records = table(fields, rows, flags=[0x02, 0x02, 0x05])
    header_len = 32 + 32 * len(fields) + 1 + 263
    data = header(0x30, 3, header_len, record_len, descriptors, tail=bytes(263), mark=0x03) + records
    write("vfp_nulls.dbf", data, 0x30, 3, header_len, record_len, 0, fields,
          "_NullFlags: a varying V with its length in its last byte, NULL values")

    # dBASE 7: a 68-byte header, 48-byte descriptors without offsets; I
    # big-endian with the sign bit flipped, O and @ ordered doubles.
    def ordered(d):
        bits = struct.unpack(">Q", struct.pack(">d", d))[0]
        return struct.pack(">Q", bits | (1 << 63) if d >= 0 else ~bits & (2 ** 64 - 1))
    fields = [("NAME", "C", 6, 0), ("CNT", "I", 4, 0), ("RATIO", "O", 8, 0), ("STAMP", "@", 8, 0)]
    rows = [rec(b" ", "first ", struct.pack(">I", 0x80000000 + 12), ordered(2.5),
                ordered(62135769600000.0 + 1798156800000.0 + 1000.0)),
            rec(b" ", "minus ", struct.pack(">I", 0x80000000 - 5), ordered(-0.25), bytes(8))]
    d7 = b"".join(n.encode().ljust(32, b"\0") + t.encode() + bytes([l, d]) + bytes(13) for n, t, l, d in fields)
    record_len = 1 + sum(f[2] for f in fields)
    header_len = 68 + 48 * len(fields) + 1
    data = (bytes([0x04, 126, 12, 25]) + struct.pack("<IHH", 2, header_len, record_len) + bytes(20)
            + bytes(36) + d7 + b"\r" + b"".join(rows) + b"\x1a")
    write("dbase7.dbf", data, 0x04, 2, header_len, record_len, 0, fields,
          "dBASE 7: 48-byte descriptors; I big-endian with the sign flipped, O and @ ordered doubles")

    # Text in the pages the marks name: Greek (0xCB, cp1253) with a Greek
    # field name, UTF-8 as python3-dbf marks it (0xF0), GBK (0x7A).
    for name, mark, page, field, texts in [
            ("greek_1253.dbf", 0xCB, "cp1253", "ΟΝΟΜΑ", ["Αθήνα", "Πάτρα"]),
            ("utf8_f0.dbf", 0xF0, "utf-8", "NAME", ["Zürich", "Ελλάς"]),
            ("gbk_7a.dbf", 0x7A, "cp936", "NAME", ["北京", "上海市"])]:
        fields = [(field.encode(page), "C", 10, 0)]
        rows = [rec(b" ", t.encode(page).ljust(10, b" ")) for t in texts]
        descriptors, record_len, records = table(fields, rows)
        data = header(0x03, 2, 32 * 2 + 1, record_len, descriptors, mark=mark) + records + b"\x1a"
        write(name, data, 0x03, 2, 32 * 2 + 1, record_len, 0, fields, f"text in {page}, mark 0x{mark:02X}")

    # A type nobody documents: kept byte for byte, the table read-only.
    fields = [("NAME", "C", 4, 0), ("ODD", "X", 3, 0)]
    descriptors, record_len, records = table(fields, [rec(b" ", "abcd", b"\x01\x00\xff")])
    data = header(0x03, 1, 32 * 3 + 1, record_len, descriptors) + records + b"\x1a"
    write("unknown_type.dbf", data, 0x03, 1, 32 * 3 + 1, record_len, 0, fields,
          "a field of type X: shown as (binary), the table read-only")

    memo_tables()

    with open(os.path.join(OUT, "MANIFEST.tsv"), "w", encoding="utf-8", newline="\n") as f:
        f.write("file\tsource_repo\tpath_in_repo\tversion\trecords\theader_len\trecord_len\tdeleted\tfields\tnotes\n")
        for entry in ENTRIES:
            f.write("\t".join(entry) + "\n")


# The texts of the memo tables: two lines, none, and one that runs over
# several blocks with bytes past ASCII (cp1252).
MEMO_TEXTS = [b"First line\r\nsecond line", b"",
              b"Caf\xe9 cr\xe8me " + b"".join(b"line %03d of a long memo\r\n" % i for i in range(40))]


def memo_file(dialect, block_size, texts, stem):
    """The memo file's bytes and the block number of each text (0: none)."""
    blocks, body = [], b""
    first = 512 // block_size
    for text in texts:
        if not text:
            blocks.append(0)
            continue
        if dialect == "dbase3":
            stored = text + b"\x1a\x1a"
        elif dialect == "dbase4":
            stored = b"\xff\xff\x08\x00" + struct.pack("<I", len(text) + 8) + text
        else:
            stored = struct.pack(">II", 1, len(text)) + text
        stored = stored.ljust(-(-len(stored) // block_size) * block_size, b"\0")
        blocks.append(first + len(body) // block_size)
        body += stored
    next_free = first + len(body) // block_size
    if dialect == "dbase3":
        head = struct.pack("<I", next_free) + bytes(12) + b"\x03"
    elif dialect == "dbase4":
        head = struct.pack("<I", next_free) + bytes(4) + stem.upper().encode()[:8].ljust(8, b"\0") + bytes(4) \
            + struct.pack("<H", block_size)
    else:
        head = struct.pack(">IHH", next_free, 0, block_size)
    return head.ljust(512, b"\0") + body, blocks


def memo_tables():
    """A small table of each memo dialect with its memo file, whose name is
    spelled in another case in two of them (found whatever the case)."""
    for name, memo_name, version, dialect, block_size, binary in (
            ("memo_dbase3.dbf", "memo_dbase3.dbt", 0x83, "dbase3", 512, False),
            ("memo_dbase4.dbf", "MEMO_DBASE4.DBT", 0x8B, "dbase4", 512, False),
            ("memo_foxpro.dbf", "memo_foxpro.FPT", 0xF5, "foxpro", 64, False),
            ("memo_vfp.dbf", "memo_vfp.fpt", 0x30, "foxpro", 64, True)):
        stem = name[:-4]
        data, blocks = memo_file(dialect, block_size, MEMO_TEXTS, stem)
        with open(os.path.join(OUT, memo_name), "wb") as f:
            f.write(data)
        fields = [("TITLE", "C", 8, 0), ("NOTES", "M", 4 if binary else 10, 0)]
        rows = []
        for k, block in enumerate(blocks):
            pointer = struct.pack("<I", block) if binary else (b"%10d" % block if block else b" " * 10)
            rows.append(rec(b" ", f"memo {k + 1}".ljust(8), pointer))
        descriptors, record_len, records = table(fields, rows)
        header_len = 32 * 3 + 1
        tail = b""
        if version == 0x30:
            # Visual FoxPro: 263 bytes of backlink after the terminator.
            header_len += 263
        out = header(version, len(rows), header_len, record_len, descriptors) + records + b"\x1a"
        if version == 0x30:
            out = bytearray(out)
            out[28] = 0x02  # The table has a memo file.
            out = bytes(out)
        write(name, out, version, len(rows), header_len, record_len, 0, fields,
              f"{dialect} memo file {memo_name}, block size {block_size}; two lines, empty, three blocks")


if __name__ == "__main__":
    main()
