#!/usr/bin/env bash
# Every memo of the corpus tables with memo fields comes out of `tally
# export-csv` as python3-dbfread reads it. Argument: the build folder. The
# corpus is $TALLY_CORPUS, else ../shared/corpus beside the source tree;
# without either the test is skipped (exit 77) with one line saying why.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
corpus="${TALLY_CORPUS:-$here/../../shared/corpus}"
if [ -z "${TALLY_CORPUS:-}" ] && [ ! -d "$corpus" ]; then
  echo "SKIP: no corpus of real tables beside the source tree; set TALLY_CORPUS to its folder to run this test"
  exit 77
fi
exec /usr/bin/python3 "$here/memo_dbfread.py" "$1" "$corpus"
