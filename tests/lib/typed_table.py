"""Writes typed.dbf, a cp1252 table with a field of every type tally's
typed exports know and the values that try them: empty markers of every
writer (blanks, NULs, a fill of '*', 00000000, '?'), non-ASCII text, quotes,
backslashes, tabs, new lines, a text that looks like a formula or a COPY
end marker, a decimal comma, a deleted record.

    python3 typed_table.py FOLDER [RECORDS]

Beside it, foxpro.dbf: a Visual FoxPro table (version 0x30) with the
binary types (I, Y, B, T) and two nullable fields whose bits in _NullFlags
are set in one record.

With RECORDS, big.dbf is written instead: one C(1) field and that many
records, for the size limits of a sheet.
"""
import datetime
import struct
import sys

FIELDS = [  # name, type, length, decimals
    ("NAME", "C", 20, 0),
    ("NOTE", "C", 40, 0),
    ("QTY", "N", 5, 0),
    ("BIG", "N", 12, 0),
    ("HUGE", "N", 20, 0),
    ("PRICE", "N", 10, 2),
    ("RATE", "F", 12, 4),
    ("BORN", "D", 8, 0),
    ("ACTIVE", "L", 1, 0),
    ("ORDER", "C", 6, 0),
]

# Field bytes as other programs leave them (str: cp1252 text, padded;
# bytes: exactly as stored). The first element is the deletion flag.
RECORDS = [
    (" ", "Müller", 'say "hi" \\ it\'s', "42", "1234567890", "12345678901234567", "12.50", "1.2345",
     "20240229", "T", "a"),
    (" ", "line1\nline2", "tab\there\r\nend", "", b"*" * 12, "", b"\0" * 10, "", "00000000", "?", "\\N"),
    (" ", "", "€ and ñ", "-7", "-5", "0", "-0.50", "1.5E+03", "", "f", "\\."),
    ("*", "gone", "deleted record", "1", "1", "1", "1.00", "1", "20000101", "T", "x"),
    (" ", "back\\slash", "'single' quotes''", "0", "007", "-1", "1,25", "-0.0001", "19991231", "y", "=1+2"),
    (" ", b"abc", "x\n.quit\n;", "99999", "", b" " * 20, "  ", "0", b"\0" * 8, b"\0", ""),
    (" ", "Zoë", "=SUM(A1)", "1", "2", "3", "1234567.89", "0.5", "19000301", "N", "ß"),
    (" ", "007", "1.5", "-0", "+12", "-0", ".5", "-.25", "20000101", "n", "TRUE"),
]


def field_bytes(value, ftype, length):
    if isinstance(value, bytes):
        return value.ljust(length, b"\0")  # A fill of NULs after the bytes.
    raw = value.encode("cp1252")
    if ftype in "NF":
        return raw.rjust(length, b" ")
    return raw.ljust(length, b" ")


def header(fields, count, version=3, flags=None):
    record_length = 1 + sum(f[2] for f in fields)
    # Visual FoxPro keeps 263 bytes after the terminator (the database's
    # name).
    backlink = 263 if version == 0x30 else 0
    out = bytearray(struct.pack("<BBBBIHH", version, 126, 12, 25, count, 32 + 32 * len(fields) + 1 + backlink,
                                record_length))
    out += bytes(17) + bytes([0x03]) + bytes(2)  # byte 29: cp1252
    offset = 1
    for k, (name, ftype, length, decimals) in enumerate(fields):
        out += name.encode().ljust(11, b"\0") + ftype.encode() + struct.pack("<I", offset)
        out += bytes([length, decimals, flags[k] if flags else 0]) + bytes(13)
        offset += length
    out += b"\r" + bytes(backlink)
    return bytes(out)


FOXPRO = [("ID", "I", 4, 0), ("PRICE", "Y", 8, 4), ("RATIO", "B", 8, 2), ("STAMP", "T", 8, 0),
          ("NAME", "C", 10, 0), ("QTY", "N", 5, 0), ("_NullFlags", "0", 1, 0)]
FOXPRO_FLAGS = [0, 0, 0, 0, 0x02, 0x02, 0x05]  # NAME and QTY nullable; _NullFlags a system field


def foxpro_record(id_, price, ratio, stamp, name, qty, nulls):
    if stamp is None:
        t = bytes(8)
    else:
        jd = stamp.toordinal() + 1721425
        ms = ((stamp.hour * 60 + stamp.minute) * 60 + stamp.second) * 1000 + stamp.microsecond // 1000
        t = struct.pack("<ii", jd, ms)
    return (b" " + struct.pack("<i", id_) + struct.pack("<q", round(price * 10000)) + struct.pack("<d", ratio) + t +
            name.encode("cp1252").ljust(10) + qty.encode().rjust(5) + bytes([nulls]))


FOXPRO_RECORDS = [
    foxpro_record(1, 18.0, 0.5, datetime.datetime(2024, 2, 29, 13, 45, 7), "Tee", "3", 0),
    foxpro_record(-2147483648, -922337203685477.5808, -1e300, datetime.datetime(1999, 12, 31, 23, 59, 59, 500000),
                  "Zoë", "-7", 0),
    foxpro_record(0, 0.0, 0.0, None, "", "", 0b11),  # NAME and QTY null
    foxpro_record(2147483647, 1234.5678, 3.141592653589793, datetime.datetime(1900, 3, 1), "x", "0", 0),
]


def main():
    folder = sys.argv[1]
    if len(sys.argv) > 2:
        count = int(sys.argv[2])
        with open(f"{folder}/big.dbf", "wb") as f:
            f.write(header([("C", "C", 1, 0)], count))
            f.write(b" x" * count)
        return
    with open(f"{folder}/foxpro.dbf", "wb") as f:
        f.write(header(FOXPRO, len(FOXPRO_RECORDS), 0x30, FOXPRO_FLAGS))
        f.write(b"".join(FOXPRO_RECORDS))
    with open(f"{folder}/typed.dbf", "wb") as f:
        f.write(header(FIELDS, len(RECORDS)))
        for record in RECORDS:
            f.write(record[0].encode())
            for value, (_, ftype, length, _) in zip(record[1:], FIELDS):
                f.write(field_bytes(value, ftype, length))


main()
