"""Writes typed.dbf, a cp1252 table with a field of every type tally's
typed exports know and the values that try them: empty markers of every
writer (blanks, NULs, a fill of '*', 00000000, '?'), non-ASCII text, quotes,
backslashes, tabs, new lines, a text that looks like a formula or a COPY
end marker, a decimal comma, a deleted record.

    python3 typed_table.py FOLDER [RECORDS]

With RECORDS, big.dbf is written instead: one C(1) field and that many
records, for the size limits of a sheet.
"""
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


def header(fields, count):
    record_length = 1 + sum(f[2] for f in fields)
    out = bytearray(struct.pack("<BBBBIHH", 3, 126, 12, 25, count, 32 + 32 * len(fields) + 1, record_length))
    out += bytes(17) + bytes([0x03]) + bytes(2)  # byte 29: cp1252
    offset = 1
    for name, ftype, length, decimals in fields:
        out += name.encode().ljust(11, b"\0") + ftype.encode() + struct.pack("<I", offset)
        out += bytes([length, decimals]) + bytes(14)
        offset += length
    out += b"\r"
    return bytes(out)


def main():
    folder = sys.argv[1]
    if len(sys.argv) > 2:
        count = int(sys.argv[2])
        with open(f"{folder}/big.dbf", "wb") as f:
            f.write(header([("C", "C", 1, 0)], count))
            f.write(b" x" * count)
        return
    with open(f"{folder}/typed.dbf", "wb") as f:
        f.write(header(FIELDS, len(RECORDS)))
        for record in RECORDS:
            f.write(record[0].encode())
            for value, (_, ftype, length, _) in zip(record[1:], FIELDS):
                f.write(field_bytes(value, ftype, length))


main()
