#!/usr/bin/env bash
# Every corpus table as `tally info` and `tally dump` show it agrees with
# python3-dbfread, where dbfread reads it right. Argument: the build folder.
# The corpus is $TALLY_CORPUS, else ../shared/corpus beside the source tree;
# without either the test is skipped (exit 77) with one line saying why.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
corpus="${TALLY_CORPUS:-$here/../../shared/corpus}"
if [ -z "${TALLY_CORPUS:-}" ] && [ ! -d "$corpus" ]; then
  echo "SKIP: no corpus of real tables beside the source tree; set TALLY_CORPUS to its folder to run this test"
  exit 77
fi
exec /usr/bin/python3 "$here/corpus_dbfread.py" "$1" "$corpus"
