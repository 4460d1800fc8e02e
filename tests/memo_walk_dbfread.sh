#!/usr/bin/env bash
# Memo files read in block order (a walk in record order over memos written
# in record order, which the memo file serves from one read-ahead window):
# tables of 3,000 records of each dialect come out of `tally export-csv` as
# python3-dbfread reads them, also when the memo file ends right at the
# last memo's end; a memo file cut inside its last memo exports that memo
# empty with one message and every other memo whole; memos that need
# quotes (the byte that says so anywhere in the text) come out quoted as
# dbfread reads them. Argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/memo_walk_dbfread.py" "$1"
