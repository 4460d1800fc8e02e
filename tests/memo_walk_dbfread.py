"""See memo_walk_dbfread.sh. Usage: /usr/bin/python3 memo_walk_dbfread.py BUILD_DIR"""
import csv
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import dbfread

here = os.path.dirname(os.path.abspath(__file__))
RECORDS = 3000
DIALECTS = [  # table, memo file, make_memo_table.py flag, damage named for the cut memo
    ("dbase3.dbf", "dbase3.dbt", [], "has no end"),
    ("dbase4.dbf", "dbase4.dbt", ["--dbase4"], "reaches past the end of the memo file"),
    ("foxpro.dbf", "foxpro.fpt", ["--foxpro"], "reaches past the end of the memo file"),
]


def last_block(table):
    """The block number the last record's memo field (the last field) holds."""
    with open(table, "rb") as f:
        data = f.read()
    count, header_len, record_len = struct.unpack("<IHH", data[4:12])
    start = header_len + (count - 1) * record_len
    return int(data[start + record_len - 10:start + record_len])


def export(build, folder, name):
    """The NOTES column of `tally export-csv` of the table, and its messages."""
    subprocess.run([os.path.join(build, "tally"), "make-header", name, "t.hdc"], cwd=folder,
                   capture_output=True, check=True)
    with open(os.path.join(folder, "t.hdc"), "r+b") as f:
        body = f.read()
        f.seek(0)
        f.write(b"DBF=" + name.encode() + b"\n" + body)
    run = subprocess.run([os.path.join(build, "tally"), "export-csv", "t.hdc", "out.csv", "--no-index", "--quiet"],
                         cwd=folder, capture_output=True)
    if run.returncode != 0:
        raise RuntimeError(f"export-csv of {name} failed: {run.stderr.decode(errors='replace')}")
    with open(os.path.join(folder, "out.csv"), encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    column = rows[0].index("NOTES")
    return [r[column] for r in rows[1:]], run.stderr.decode("utf-8", errors="replace").strip()


def main():
    build = os.path.abspath(sys.argv[1])
    problems = []
    with tempfile.TemporaryDirectory() as work:
        plain = os.path.join(work, "plain.dbf")
        subprocess.run([os.path.join(build, "bench_make_table"), plain, str(RECORDS)], check=True,
                       capture_output=True)
        whole = os.path.join(work, "whole")
        os.mkdir(whole)
        for table, memo, flags, _ in DIALECTS:
            subprocess.run([sys.executable, os.path.join(here, "..", "bench", "make_memo_table.py"), plain,
                            os.path.join(whole, table), *flags], check=True)
        # Every memo, and every memo of the export-dbf copies, as dbfread reads them.
        check = subprocess.run([sys.executable, os.path.join(here, "memo_dbfread.py"), build, whole],
                               capture_output=True, text=True)
        print(check.stdout.strip())
        if check.returncode != 0:
            problems.append("the whole tables do not read as dbfread reads them")
        for table, memo, _, damage in DIALECTS:
            expect = [(r["NOTES"] or "") for r in dbfread.DBF(os.path.join(whole, table), encoding="cp1252",
                                                              lowernames=False)]
            # dbfread keeps the 0x1F that ends a dBASE IV text; no part of the memo.
            expect = [e[:-1] if e.endswith("\x1f") else e for e in expect]
            block = last_block(os.path.join(whole, table))
            block_size = 64 if memo.endswith(".fpt") else 512
            start = block * block_size
            size = os.path.getsize(os.path.join(whole, memo))
            stored = len(expect[-1].encode("cp1252"))
            end = start + stored + (2 if table == "dbase3.dbf" else 8)
            for case, keep in (("ending at the last memo's end", end), ("cut inside the last memo", start + 60)):
                folder = os.path.join(work, f"{table}-{keep}")
                os.mkdir(folder)
                shutil.copy(os.path.join(whole, table), folder)
                with open(os.path.join(whole, memo), "rb") as f:
                    data = f.read(keep)
                assert keep < size
                with open(os.path.join(folder, memo), "wb") as f:
                    f.write(data)
                got, messages = export(build, folder, table)
                whole_last = keep == end
                want = expect if whole_last else expect[:-1] + [""]
                message = "" if whole_last else (f"Record {RECORDS}: memo field NOTES cannot be read "
                                                 f"(the memo at block {block} {damage}): exported empty")
                if got != want:
                    bad = next(i for i, (g, w) in enumerate(zip(got, want)) if g != w) if len(got) == len(want) else -1
                    problems.append(f"{table} {case}: record {bad + 1} exports {got[bad][:40]!r}, "
                                    f"dbfread reads {want[bad][:40]!r}")
                if messages != message:
                    problems.append(f"{table} {case}: messages {messages!r}, expected {message!r}")
        # Texts that need quotes, with the byte that says so at either end,
        # around each sixteen-byte step of the scan, and quotes to double.
        texts = []
        for length in (1, 2, 15, 16, 17, 31, 32, 33, 47, 200):
            for special in (",", '"', "\n", "\xe9"):
                for at in (0, length - 1):
                    t = ["x"] * length
                    t[at] = special
                    texts.append("".join(t).replace("\n", "\r\n"))
        texts += ['say ""hi"", then, go', '"', '""', 'a"b"c' * 20]
        for table, memo, _, _ in DIALECTS:
            folder = os.path.join(work, f"quoted-{table}")
            shutil.copytree(whole, folder)
            subprocess.run([os.path.join(build, "tally"), "make-header", table, "q.hdc"], cwd=folder,
                           capture_output=True, check=True)
            with open(os.path.join(folder, "q.hdc"), "r+b") as f:
                body = f.read()
                f.seek(0)
                f.write(b"DBF=" + table.encode() + b"\n" + body)
            for k, text in enumerate(texts):
                subprocess.run([os.path.join(build, "tally"), "modify", "q.hdc", str(k + 1), "NOTES=" + text,
                                "--quiet"], cwd=folder, capture_output=True, check=True)
            got, _ = export(build, folder, table)
            peer = [(r["NOTES"] or "") for r in dbfread.DBF(os.path.join(folder, table), encoding="cp1252",
                                                            lowernames=False)]
            peer = [e[:-1] if e.endswith("\x1f") else e for e in peer]
            for k, text in enumerate(texts):
                if got[k] != text or peer[k] != text:
                    problems.append(f"{table} record {k + 1}: exports {got[k][:40]!r}, dbfread reads "
                                    f"{peer[k][:40]!r}, modified to {text[:40]!r}")
    for p in problems:
        print(p)
    print(f"{len(DIALECTS)} dialects of {RECORDS} records read in block order, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
