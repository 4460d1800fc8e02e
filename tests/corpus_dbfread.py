"""Compares what `tally info`, `tally dump` and `tally export-csv` show of
every table of a folder (the real-world corpus, or the project's own quirks)
with what python3-dbfread reads, for the tables that dbfread reads right:
the fields, every record's bytes, and every value dbfread reads as the CSV
value (numbers equal, dates and times ISO, logicals, empties empty), with no
NUL byte anywhere in the CSV.

Usage: /usr/bin/python3 corpus_dbfread.py BUILD_DIR CORPUS_DIR
Prints each disagreement and exits 1 when there is any.
"""
import csv
import datetime
import decimal
import io
import os
import subprocess
import sys
import tempfile

import dbfread
from dbfread.field_parser import FieldParser

# Tables dbfread does not read right, or that are no dBASE III tables; each
# is left out of the comparison for the reason given.
LEFT_OUT = {
    "infused__dbase_02.dbf": "a dBASE II table: another layout altogether",
    "dbasers__stations_with_deleted.dbf":
        "dbfread takes 1017-byte records (the sum of the lengths) where the header says 1016",
    "javadbf__wrong-exented-character-field.dbf":
        "dbfread reads the C(8,2) field as 520 bytes (decimals as a high length byte)",
    "javadbf__continents_no_header_record_terminator.dbf":
        "no terminator: dbfread reads the first record as a second descriptor",
    "javadbf__continents-null-header-record-terminator.dbf":
        "a 0x00 terminator: dbfread reads on into the records and fails",
    "shapefilejs__bad.dbf": "deliberately broken header: dbfread reads garbled descriptors",
    # The same oddities in the project's own tables (dbf/testdata/quirks).
    "dbase2.dbf": "a dBASE II table: another layout altogether",
    "record_shorter.dbf": "dbfread takes records as long as the sum of the lengths, one byte more",
    "excel_char_decimals.dbf": "dbfread reads the C(8,2) field as 520 bytes (decimals as a high length byte)",
    "no_terminator.dbf": "no terminator: dbfread reads the first record as a second descriptor",
    "terminator_00.dbf": "a 0x00 terminator: dbfread reads on into the records and fails",
    "shifted_descriptors.dbf": "deliberately broken header: dbfread reads garbled descriptors",
    "dbase7.dbf": "dBASE 7: dbfread reads 48-byte descriptors as 32-byte ones",
    "unknown_type.dbf": "dbfread refuses a field type it does not know",
}

# Tables whose values dbfread reads otherwise than their writer meant; their
# fields and bytes are still compared.
VALUES_LEFT_OUT = {
    "vfp_nulls.dbf": "dbfread reads no _NullFlags: a NULL is its stored bytes there",
}

# Types whose values are no text of their own here (memo text is the memo
# store's, binary types have no value to compare).
NOT_COMPARED = {"M", "G", "P", "Q", "0", "@"}

INVALID = object()
VALUES = {"compared": 0}


class Lenient(FieldParser):
    """dbfread's parser, with a value it cannot read marked rather than raised."""
    def parse(self, field, data):
        try:
            return FieldParser.parse(self, field, data)
        except (ValueError, TypeError, OverflowError, Exception):
            return INVALID


def tally(build, *args):
    return subprocess.run([os.path.join(build, "tally"), *args], capture_output=True, check=True).stdout


def parse_info(text):
    header, fields = {}, []
    for line in text.split(b"\n"):
        if not line:
            continue
        if line.startswith(b"field "):
            # Names may hold any byte but a blank; type is one byte (any).
            rest = line[len(b"field "):]
            name, rest = rest.split(b" ", 1)
            ftype, rest = rest[:1], rest[2:]
            length, decimals, offset = (int(x) for x in rest.split(b" "))
            fields.append((name, ftype, length, decimals, offset))
        else:
            key, value = line.split(b" ", 1)
            header[key.decode()] = value.decode()
    return header, fields


def upper_name(name_bytes):
    name = name_bytes.split(b" ")[0][:10]
    return bytes(c - 32 if 97 <= c <= 122 else c for c in name)


def distinct(names):
    """Names as the table reader gives them: a repeated one gets _2, _3..."""
    out = []
    for name in names:
        if name in out:
            k = 2
            while True:
                suffix = b"_%d" % k
                candidate = name[:10 - len(suffix)] + suffix
                if candidate not in out:
                    name = candidate
                    break
                k += 1
        out.append(name)
    return out


def same_value(ours, theirs, ftype):
    """Is our CSV value `ours` (text) the value dbfread read?"""
    if theirs is INVALID or theirs is None:
        return ours == ""
    if isinstance(theirs, bool):
        return ours in (("T", "t", "Y", "y") if theirs else ("F", "f", "N", "n"))
    if isinstance(theirs, (int, float, decimal.Decimal)):
        try:
            mine = decimal.Decimal(ours)
        except decimal.InvalidOperation:
            return False
        if isinstance(theirs, float):
            return float(mine) == theirs
        return mine == decimal.Decimal(theirs)
    if isinstance(theirs, datetime.datetime):
        try:
            mine = datetime.datetime.fromisoformat(ours)
        except ValueError:
            return False
        return abs((mine - theirs).total_seconds()) < 0.002
    if isinstance(theirs, datetime.date):
        return ours == theirs.isoformat()
    if isinstance(theirs, str):
        # The text ends at its first NUL here: no NUL reaches the CSV.
        return ours == theirs.split("\0")[0].rstrip(" ")
    return True


def compare_values(build, path, header, fields, flags, problems):
    base = os.path.basename(path)
    page = header["codepage"].split(" ")[0]
    with tempfile.TemporaryDirectory() as tmp:
        hdc = os.path.join(tmp, "t.hdc")
        out = os.path.join(tmp, "t.csv")
        tally(build, "make-header", path, hdc, "--quiet")
        with open(hdc, "rb") as f:
            definition = f.read()
        with open(hdc, "wb") as f:
            f.write(b"DBF=" + os.path.abspath(path).encode() + b"\n" + definition)
        tally(build, "export-csv", hdc, out, "--no-index", "--quiet", "--encoding", page)
        with open(out, "rb") as f:
            data = f.read()
    if b"\0" in data:
        problems.append(f"{base}: a NUL byte in the CSV")
        return
    # Latin-1 keeps every byte of the table's page as it is, in our CSV and
    # in dbfread's text alike.
    rows = list(csv.reader(io.StringIO(data.decode("latin-1"), newline="")))
    table = dbfread.DBF(path, encoding="latin-1", ignore_missing_memofile=True, parserclass=Lenient,
                        recfactory=list)
    names = distinct([upper_name(f.name.encode("latin-1")) for f in table.fields])
    types = [f.type for f in table.fields]
    columns = rows[0]
    # Our rows are the live records in record order, flagged ' ' or other
    # than '*'; dbfread's are those flagged ' '.
    ours = [row for row, flag in zip(rows[1:], [f for f in flags if f != b"*"]) if flag == b" "]
    peer = list(table)
    if len(ours) != len(peer):
        problems.append(f"{base}: {len(ours)} CSV rows for {len(peer)} records dbfread reads")
        return
    for k, (row, items) in enumerate(zip(ours, peer)):
        for (_, theirs), name, ftype in zip(items, names, types):
            if ftype in NOT_COMPARED or name.decode("latin-1") not in columns:
                continue
            mine = row[columns.index(name.decode("latin-1"))]
            VALUES["compared"] += 1
            if not same_value(mine, theirs, ftype):
                problems.append(f"{base}: record {k + 1} field {name!r}: CSV {mine!r}, dbfread {theirs!r}")
                return


def compare(build, path, problems):
    base = os.path.basename(path)
    header, fields = parse_info(tally(build, "info", path))
    records = int(header["records"])
    record_length = int(header["record_length"])
    dump = tally(build, "dump", path)
    lines = [dump[i:i + record_length] for i in range(0, len(dump), record_length + 1)]
    if len(lines) != records or any(dump[i + record_length:i + record_length + 1] != b"\n"
                                    for i in range(0, len(dump), record_length + 1)):
        problems.append(f"{base}: dump does not hold {records} lines of {record_length} bytes")
        return

    # Latin-1 gives every name byte back unchanged; raw records are bytes.
    table = dbfread.DBF(path, raw=True, recfactory=list, encoding="latin-1", ignore_missing_memofile=True)
    peer_names = distinct([upper_name(f.name.encode("latin-1")) for f in table.fields])
    peer_fields = [(name, f.type.encode("latin-1"), f.length) for name, f in zip(peer_names, table.fields)]
    ours = [(name, ftype, length) for name, ftype, length, _, _ in fields]
    if ours != peer_fields:
        problems.append(f"{base}: fields differ\n  ours {ours}\n  dbfread {peer_fields}")
        return

    # dbfread shows records flagged blank and deleted ones; a record with any
    # other flag byte (mazovia has two flagged 0x00) it skips, so those are
    # not compared.
    for flag, peer in ((b" ", list(table)), (b"*", list(table.deleted))):
        mine = [line for line in lines if line[:1] == flag]
        if len(mine) != len(peer):
            problems.append(f"{base}: {len(mine)} records flagged {flag!r}, dbfread reads {len(peer)}")
            continue
        for k, (line, items) in enumerate(zip(mine, peer)):
            data = line[1:]
            if b"".join(value for _, value in items) != data:
                problems.append(f"{base}: record {k + 1} flagged {flag!r}: bytes differ")
                break
            for (name, _, length, _, offset), (_, value) in zip(fields, items):
                if data[offset:offset + length] != value:
                    problems.append(f"{base}: record {k + 1} field {name!r} differs")
                    break
    if base not in VALUES_LEFT_OUT and fields:
        compare_values(build, path, header, fields, [line[:1] for line in lines], problems)


def main():
    build, corpus = sys.argv[1], sys.argv[2]
    problems = []
    compared = 0
    for name in sorted(os.listdir(corpus)):
        if not name.lower().endswith(".dbf") or name in LEFT_OUT:
            continue
        try:
            compare(build, os.path.join(corpus, name), problems)
        except Exception as e:  # A peer or our program failing is a finding too.
            problems.append(f"{name}: {type(e).__name__}: {e}")
        compared += 1
    for p in problems:
        print(p)
    print(f"{compared} tables compared with dbfread, {len(LEFT_OUT)} left out, {VALUES['compared']} values"
          f" compared with the CSV, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
