#!/usr/bin/python3
"""Writes a small dBASE III table with python3-dbf for the upkeep tests.

Usage: make_peer_table.py PATH [RECORDS]. Fields NAME C(12), CITY C(10),
AMOUNT N(8,2), BORN D, PAID L, FAX C(8); every third record (1-based 2, 5,
8, ...) deleted. Run with Debian's /usr/bin/python3.
"""
import datetime
import sys

import dbf

path = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 7
table = dbf.Table(path, "NAME C(12); CITY C(10); AMOUNT N(8,2); BORN D; PAID L; FAX C(8)", dbf_type="db3",
                  codepage="cp1252")
table.open(dbf.READ_WRITE)
cities = ["Zürich", "Oslo", "Lyon", "Bergen", "Århus"]
for i in range(count):
    table.append((f"Name{(i * 7919) % 1000:03d}", cities[i % len(cities)], round(i * 12.5 - 30, 2),
                  datetime.date(1950 + i % 60, 1 + i % 12, 1 + i % 28), i % 2 == 0, f"F{i}"))
for i in range(1, count, 3):
    dbf.delete(table[i])
table.close()
