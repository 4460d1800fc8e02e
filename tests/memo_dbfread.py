"""Compares every memo of every table with memo fields in a folder (the
real-world corpus, or the project's own quirk tables) as `tally export-csv`
writes it with what python3-dbfread reads; and the memos of the table's
`tally export-dbf` copy, which has a memo file of its own, as dbfread reads
them (binary ones too) with the table's own.

Usage: /usr/bin/python3 memo_dbfread.py BUILD_DIR FOLDER
Prints each disagreement and exits 1 when there is any (or when no memo
was compared at all).
"""
import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile

import dbfread

csv.field_size_limit(1 << 30)

# Memos dbfread does not read right; each is left out for the reason given.
LEFT_OUT_FIELDS = {
    # dBASE III memos end at 0x1A 0x1A; dbfread stops at the first 0x1A,
    # which these JPEG and PNG images hold inside their data.
    ("phpxbase__dBaseIII.dbf", "IMAGE"): "binary images in a dBASE III memo",
    # Binary images in dBASE IV memos: dbfread cuts them at the first 0x1F.
    ("phpxbase__dBaseIV.dbf", "IMAGE"): "binary images, which dbfread cuts at the first 0x1F",
}


def tally(build, *args, cwd=None):
    return subprocess.run([os.path.join(build, "tally"), *args], capture_output=True, check=True, cwd=cwd).stdout


def memo_files(folder, stem):
    return [n for n in os.listdir(folder)
            if n.lower() in (stem.lower() + ".dbt", stem.lower() + ".fpt")]


def peer_text(value, page):
    """dbfread's memo as the text tally should export, or None to skip."""
    if value is None:
        return ""
    if isinstance(value, bytes):
        return None  # A binary (picture, object) memo of a FoxPro table.
    # NULs ending a text (padding, as some writers leave it) are no part of
    # what tally shows or exports.
    return value.rstrip("\0")


def compare(build, folder, name, problems):
    stem = os.path.splitext(name)[0]
    memos = memo_files(folder, stem)
    if not memos:
        return 0
    info = tally(build, "info", os.path.join(folder, name)).decode("latin-1")
    fields = [line.split(" ")[1] for line in info.splitlines()
              if line.startswith("field ") and line.split(" ")[2] == "M"]
    if not fields:
        return 0
    page = [line.split(" ")[1] for line in info.splitlines() if line.startswith("codepage ")][0]
    dialect = [line.split(" ", 1)[1] for line in info.splitlines() if line.startswith("memo_dialect ")]
    dialect = dialect[0] if dialect else None
    with tempfile.TemporaryDirectory() as work:
        for n in [name] + memos:
            shutil.copy(os.path.join(folder, n), os.path.join(work, n))
        tally(build, "make-header", name, "t.hdc", cwd=work)
        with open(os.path.join(work, "t.hdc"), "r+b") as f:
            body = f.read()
            f.seek(0)
            f.write(b"DBF=" + name.encode() + b"\n" + body)
        tally(build, "export-csv", "t.hdc", "out.csv", "--no-index", cwd=work)
        with open(os.path.join(work, "out.csv"), encoding="utf-8", newline="") as f:
            rows = list(csv.reader(f))
        # A table without a live record gives an empty copy and exit 1.
        subprocess.run([os.path.join(build, "tally"), "export-dbf", "t.hdc", "copy.dbf", "--no-index"],
                       capture_output=True, cwd=work)
        source = list(dbfread.DBF(os.path.join(folder, name), encoding="latin-1", lowernames=False))
        copied = list(dbfread.DBF(os.path.join(work, "copy.dbf"), encoding="latin-1", lowernames=False))
    memo_names = [f for f in source[0].keys() if f.upper() in fields] if source else []
    if len(source) != len(copied):
        problems.append(f"{name}: the export-dbf copy has {len(copied)} records, the table {len(source)}")
    for k, (a, b) in enumerate(zip(source, copied)):
        for f in memo_names:
            x, y = (a[f] or ""), (b[f] or "")
            if isinstance(x, bytes):
                x, y = x.decode("latin-1"), (y.decode("latin-1") if isinstance(y, bytes) else y)
            x, y = x.rstrip("\0"), y.rstrip("\0")
            # dbfread keeps up to 8 bytes past a dBASE IV memo (see below).
            if x != y and not (dialect == "dBASE IV" and x.startswith(y) and len(x) - len(y) <= 8):
                problems.append(f"{name}: record {k + 1} field {f} of the export-dbf copy: {y[:40]!r}, "
                                f"the table's {x[:40]!r}")
                break
    header, rows = rows[0], rows[1:]
    table = dbfread.DBF(os.path.join(folder, name), encoding=page, char_decode_errors="replace",
                        lowernames=False)
    peer = list(table)
    if len(peer) != len(rows):
        problems.append(f"{name}: {len(rows)} rows exported, dbfread reads {len(peer)} records")
        return 0
    compared = 0
    peer_names = {f.name.upper(): f.name for f in table.fields}
    for field in fields:
        if (name, field) in LEFT_OUT_FIELDS:
            continue
        column = header.index(field)
        for k, (row, record) in enumerate(zip(rows, peer)):
            expect = peer_text(record[peer_names[field]], page)
            if expect is None:
                continue
            # dbfread reads a dBASE IV memo's length as the text's, though
            # it counts the memo's 8-byte header too, and so keeps up to 8
            # bytes past the memo's end (up to a 0x1F): no part of the memo.
            # A byte the code page leaves unassigned dbfread shows as U+FFFD,
            # tally as the code point of the same number.
            got = row[column]
            if len(got) == len(expect):
                got = "".join(e if e == "\ufffd" else g for g, e in zip(got, expect))
            beyond = dialect == "dBASE IV" and expect.startswith(got) and len(expect) - len(got) <= 8
            if got != expect and not beyond:
                problems.append(f"{name}: record {k + 1} field {field}: {got[:60]!r} where dbfread reads {expect[:60]!r}")
                break
            compared += 1 if expect else 0
    return compared


def main():
    build, folder = os.path.abspath(sys.argv[1]), sys.argv[2]
    problems = []
    compared = 0
    tables = 0
    for name in sorted(os.listdir(folder)):
        if not name.lower().endswith(".dbf"):
            continue
        try:
            n = compare(build, folder, name, problems)
        except Exception as e:  # A peer or our program failing is a finding too.
            problems.append(f"{name}: {type(e).__name__}: {e}")
            continue
        if n:
            tables += 1
            compared += n
    for p in problems:
        print(p)
    print(f"{compared} non-empty memos of {tables} tables compared with dbfread, {len(problems)} problems")
    return 1 if problems or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
