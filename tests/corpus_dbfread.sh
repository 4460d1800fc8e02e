#!/usr/bin/env bash
# Every corpus table as `tally info` and `tally dump` show it agrees with
# python3-dbfread, where dbfread reads it right. Argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/corpus_dbfread.py" "$1" "$here/../../shared/corpus"
