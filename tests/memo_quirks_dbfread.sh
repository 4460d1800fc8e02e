#!/usr/bin/env bash
# Every memo of the project's own memo tables (dbf/testdata/quirks, one of
# each dialect, made by make_quirks.py) comes out of `tally export-csv` as
# python3-dbfread reads it. Argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/memo_dbfread.py" "$1" "$here/../dbf/testdata/quirks"
