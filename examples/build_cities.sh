#!/usr/bin/env bash
# Rebuilds the second table of the example database, cities.dbf with its
# index city.idc, with tally from cities.txt: the empty table from
# cities.hdc, then one record per line added through the record form. The
# reports look it up (countries.rep).
#
#   bash examples/build_cities.sh [PATH/TO/tally]   (default: build/tally)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tally="$(realpath "${1:-$here/../build/tally}")"
cd "$here"

rm -f cities.dbf city.idc
"$tally" create cities.hdc
while IFS='|' read -r city country; do
  [[ -z "$city" || "$city" == \#* ]] && continue
  "$tally" add cities.hdc "CITY=$city" "COUNTRY=$country" >/dev/null
done < cities.txt
