#!/usr/bin/env bash
# The project's own tables with the corpus's oddities (dbf/testdata/quirks,
# made by make_quirks.py) as `tally info` and `tally dump` show them agree
# with python3-dbfread, where dbfread reads them right. Argument: the build
# folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/corpus_dbfread.py" "$1" "$here/../dbf/testdata/quirks"
