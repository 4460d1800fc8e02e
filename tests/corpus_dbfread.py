"""Compares what `tally info` and `tally dump` show of every table of a folder
(the real-world corpus, or the project's own quirks) with what python3-dbfread
reads, for the tables that dbfread reads right.

Usage: /usr/bin/python3 corpus_dbfread.py BUILD_DIR CORPUS_DIR
Prints each disagreement and exits 1 when there is any.
"""
import os
import subprocess
import sys

import dbfread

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
}

# Fields whose length dbfread takes from the decimals byte as a high length
# byte (FoxPro's long character fields); the table reader keeps the stored
# length, so only the record bytes are compared for these.
HIGH_BYTE_LENGTHS = {"phpxbase__pr90.dbf", "high_byte_length.dbf"}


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
    peer_fields = []
    for f in table.fields:
        peer_fields.append((upper_name(f.name.encode("latin-1")), f.type.encode("latin-1"),
                            f.length))
    ours = [(name, ftype, length) for name, ftype, length, _, _ in fields]
    if base in HIGH_BYTE_LENGTHS:
        ours = [(n, t) for n, t, _ in ours]
        peer_fields = [(n, t) for n, t, _ in peer_fields]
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
            if base in HIGH_BYTE_LENGTHS:
                continue
            for (name, _, length, _, offset), (_, value) in zip(fields, items):
                if data[offset:offset + length] != value:
                    problems.append(f"{base}: record {k + 1} field {name!r} differs")
                    break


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
    print(f"{compared} tables compared with dbfread, {len(LEFT_OUT)} left out, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
