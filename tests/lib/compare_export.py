"""Compares what a database or a spreadsheet holds after tally's typed
export of typed.dbf or foxpro.dbf (tests/lib/typed_table.py) with dbfread's
reading of the table: the column types and every value, row by row.

    compare_export.py TABLE.dbf sqlite DB_FILE
    compare_export.py TABLE.dbf postgres JSON_FILE  (columns and rows from psql)
    compare_export.py TABLE.dbf xlsx XLSX_FILE
    compare_export.py TABLE.dbf csv CSV_FILE        (LibreOffice's reading of the xlsx)

Prints what differs; nothing when all is equal.
"""
import csv
import datetime
import decimal
import json
import sqlite3
import sys

import dbfread
import dbfread.field_parser


class Parser(dbfread.field_parser.FieldParser):
    # dbfread stops at a number stored as NULs; it is empty, as a blank one.
    def parseN(self, field, data):
        return None if data.strip(b"\0 ") == b"" else super().parseN(field, data)

    def parseD(self, field, data):
        return None if data.strip(b"\0 0") == b"" else super().parseD(field, data)

    def parseL(self, field, data):
        return None if data == b"\0" else super().parseL(field, data)


# The tables' columns in each engine: PostgreSQL's information_schema
# (data_type, length, precision, scale), SQLite's declared type and the
# storage class of its values.
FOXPRO_POSTGRES = [("id", "integer", None, 32, 0), ("price", "numeric", None, 19, 4),
                   ("ratio", "double precision", None, 53, None), ("stamp", "timestamp without time zone", None, None, None),
                   ("name", "character varying", 10, None, None), ("qty", "integer", None, 32, 0)]
FOXPRO_SQLITE = [("id", "INTEGER", "integer"), ("price", "REAL", "real"), ("ratio", "REAL", "real"),
                 ("stamp", "DATETIME", "text"), ("name", "TEXT", "text"), ("qty", "INTEGER", "integer")]
POSTGRES = [("name", "character varying", 20, None, None), ("note", "character varying", 40, None, None),
            ("qty", "integer", None, 32, 0), ("big", "bigint", None, 64, 0), ("huge", "numeric", None, 20, 0),
            ("price", "numeric", None, 10, 2), ("rate", "numeric", None, 12, 4), ("born", "date", None, None, None),
            ("active", "boolean", None, None, None), ("order", "character varying", 6, None, None)]
SQLITE = [("name", "TEXT", "text"), ("note", "TEXT", "text"), ("qty", "INTEGER", "integer"),
          ("big", "INTEGER", "integer"), ("huge", "NUMERIC", "integer"), ("price", "REAL", "real"),
          ("rate", "REAL", "real"), ("born", "DATE", "text"), ("active", "BOOLEAN", "integer"),
          ("order", "TEXT", "text")]
NUMBERS = "NFIYBO"

problems = []


def differ(what):
    problems.append(what)


def same(expected, got, kind):
    """Is the engine's `got` the value dbfread's `expected` is?"""
    if expected is None or expected == "":
        return got is None or got == ""
    if kind == "C" or isinstance(expected, str):
        return got == expected
    if kind in NUMBERS:
        return got is not None and not isinstance(got, (str, bool)) and float(got) == float(expected)
    if kind == "T":
        if isinstance(got, str):
            got = datetime.datetime.fromisoformat(got)
        # A spreadsheet's day fraction keeps the milliseconds within one.
        return isinstance(got, datetime.datetime) and abs((got - expected).total_seconds()) < 0.001
    if kind == "D":
        if isinstance(got, datetime.datetime):
            got = got.date()
        if isinstance(got, datetime.date):
            return got == expected
        return got == expected.isoformat()
    if kind == "L":
        return got is not None and not isinstance(got, str) and bool(got) == expected and got in (0, 1)
    return False


def digits(number):
    """Significant digits of an int or a Decimal."""
    return len(str(abs(number)).replace(".", "").lstrip("0"))


def compare_rows(table, rows, engine):
    records = list(table)
    if engine in ("xlsx", "csv"):
        # Cells end their lines in LF; a number past 15 digits is text.
        for r in records:
            for k, v in r.items():
                if isinstance(v, str):
                    r[k] = v.replace("\r\n", "\n").replace("\r", "\n")
                elif isinstance(v, (int, decimal.Decimal)) and not isinstance(v, bool) and digits(v) > 15:
                    r[k] = str(v)
    if len(rows) != len(records):
        differ(f"{engine}: {len(rows)} rows where dbfread reads {len(records)}")
    for n, (record, row) in enumerate(zip(records, rows), 1):
        for field, got in zip(fields(table), row):
            expected = record[field.name]
            if not same(expected, got, field.type):
                differ(f"{engine}: row {n} {field.name}: {got!r} where dbfread reads {expected!r}")


def fields(table):
    """The fields an export writes: all but FoxPro's _NullFlags."""
    return [f for f in table.fields if f.type != "0"]


def main():
    path, engine, data = sys.argv[1:4]
    table = dbfread.DBF(path, parserclass=Parser, encoding="cp1252", ignore_missing_memofile=True)
    names = [f.name for f in fields(table)]
    foxpro = path.endswith("foxpro.dbf")
    # dbfread does not read _NullFlags: the fields whose bits are set are
    # blank, which it reads as empty.
    SQLITE_COLUMNS = FOXPRO_SQLITE if foxpro else SQLITE
    POSTGRES_COLUMNS = FOXPRO_POSTGRES if foxpro else POSTGRES
    if engine == "sqlite":
        db = sqlite3.connect(data)
        name = path.rsplit("/", 1)[-1][:-4].lower()
        declared = [(c[1], c[2]) for c in db.execute(f'PRAGMA table_info("{name}")')]
        if declared != [c[:2] for c in SQLITE_COLUMNS]:
            differ(f"sqlite: columns {declared}")
        for c in SQLITE_COLUMNS:
            for (t,) in db.execute(f'SELECT DISTINCT typeof("{c[0]}") FROM "{name}" WHERE "{c[0]}" IS NOT NULL'):
                if t != c[2]:
                    differ(f"sqlite: {c[0]} holds a {t}")
        rows = db.execute(f'SELECT * FROM "{name}" ORDER BY rowid').fetchall()
        compare_rows(table, rows, engine)
    elif engine == "postgres":
        got = json.load(open(data), parse_float=decimal.Decimal)
        columns = [tuple(c) for c in got["columns"]]
        if columns != POSTGRES_COLUMNS:
            differ(f"postgres: columns {columns}")
        compare_rows(table, [list(r.values()) for r in got["rows"] or []], engine)
    elif engine == "xlsx":
        import openpyxl
        book = openpyxl.load_workbook(data)
        sheet = book.active
        header = [c.value for c in sheet[1]]
        if header != names:
            differ(f"xlsx: header {header}")
        if not all(c.font.b for c in sheet[1]):
            differ("xlsx: the header row is not bold")
        if sheet.freeze_panes != "A2":
            differ(f"xlsx: frozen at {sheet.freeze_panes}")
        last = openpyxl.utils.get_column_letter(len(header))
        if sheet.auto_filter.ref != f"A1:{last}{sheet.max_row}":
            differ(f"xlsx: autofilter {sheet.auto_filter.ref}")
        rows = []
        for row in sheet.iter_rows(min_row=2):
            values = []
            for field, cell in zip(fields(table), row):
                kind = {"C": "s", "D": "d", "T": "d", "L": "b"}.get(field.type, "n")
                if isinstance(cell.value, str) and field.type in NUMBERS and len(cell.value) > 15:
                    kind = "s"  # digits a number cell cannot hold
                if cell.value is not None and cell.data_type != kind:
                    differ(f"xlsx: {cell.coordinate} is of type {cell.data_type}, not {kind}")
                if field.type in NUMBERS and kind == "n":
                    decimals = {"I": 0, "Y": 4}.get(field.type, field.decimal_count)
                    want = "0" if decimals == 0 else "0." + "0" * decimals
                    if field.type in "BO":
                        want = "General"
                    if cell.value is not None and cell.number_format != want:
                        differ(f"xlsx: {cell.coordinate} has the format {cell.number_format}")
                values.append(cell.value)
            rows.append(values)
        for field, letter in zip(fields(table), "ABCDEFGHIJ"):
            width = sheet.column_dimensions[letter].width
            shown = field.length if field.type in "CNF" else {"D": 10, "T": 19, "I": 10, "Y": 19}.get(field.type, 1)
            if not width or width < min(shown, 58):
                differ(f"xlsx: column {letter} is {width} wide for a field of {field.length}")
        compare_rows(table, rows, engine)
    elif engine == "csv":
        # LibreOffice shows each cell as its format says: numbers with the
        # field's decimals, dates as ISO, logicals as TRUE and FALSE.
        rows = list(csv.reader(open(data, encoding="utf-8", newline="")))
        if rows[0] != names:
            differ(f"csv: header {rows[0]}")
        shown = []
        for record in table:
            values = []
            for field in fields(table):
                v = record[field.name]
                if v is None:
                    v = ""
                elif isinstance(v, str):
                    v = v.replace("\r\n", "\n").replace("\r", "\n")
                elif field.type in "NIY" and digits(v) > 15:
                    v = str(v)
                elif field.type in "BO":
                    v = float(v)  # shown in General: compared as a number
                elif field.type in NUMBERS:
                    decimals = {"I": 0, "Y": 4}.get(field.type, field.decimal_count)
                    v = f"{decimal.Decimal(str(v)):.{decimals}f}"
                elif field.type == "T":
                    v = v  # shown to the second: compared within one
                elif field.type == "D":
                    v = v.isoformat()
                elif field.type == "L":
                    v = "TRUE" if v else "FALSE"
                values.append(v)
            shown.append(values)
        def shown_same(got, want):
            if isinstance(want, float):
                return got != "" and abs(float(got) - want) <= abs(want) * 1e-14
            if isinstance(want, datetime.datetime):
                return got != "" and abs((datetime.datetime.fromisoformat(got) - want).total_seconds()) <= 1
            return got == want
        if len(rows) - 1 != len(shown) or not all(
                len(g) == len(w) and all(shown_same(a, b) for a, b in zip(g, w)) for g, w in zip(rows[1:], shown)):
            for n, (got, want) in enumerate(zip(rows[1:], shown), 1):
                if len(got) != len(want) or not all(shown_same(a, b) for a, b in zip(got, want)):
                    differ(f"csv: row {n}: {got} where dbfread reads {want}")
            if len(rows) - 1 != len(shown):
                differ(f"csv: {len(rows) - 1} rows for {len(shown)}")
    for p in problems:
        print(p)


main()
