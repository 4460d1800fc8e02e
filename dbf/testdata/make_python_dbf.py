#!/usr/bin/python3
"""Writes python_dbf.dbf, a small dBASE III table made by python3-dbf.

python3-dbf stores each field's offset counted from the deletion flag (the
first field says 1), which the table reader must read as one less. Run with
Debian's /usr/bin/python3 (package python3-dbf) from this folder.
"""
import datetime
import os

import dbf

NAME = "python_dbf.dbf"
if os.path.exists(NAME):
    os.remove(NAME)
table = dbf.Table(NAME, "NAME C(10); QTY N(5,0); BORN D", dbf_type="db3")
table.open(dbf.READ_WRITE)
rows = [
    ("Ada", 12, datetime.date(1815, 12, 10)),
    ("Grace", 7, datetime.date(1906, 12, 9)),
    ("Linus", 345, datetime.date(1969, 12, 28)),
]
for row in rows:
    table.append(row)
dbf.delete(table[1])
table.close()
