#!/usr/bin/env bash
# Rebuilds the example database with tally from its text: the empty table
# and index files from clients.hdc, one record per line of clients.txt
# added through the record form (so STATUS and AVAILABLE are calculated),
# then a payment (a modify: AVAILABLE and REVISION recalculated) and a
# customer who left (a delete).
#
#   bash examples/build.sh [PATH/TO/tally]   (default: build/tally)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tally="$(realpath "${1:-$here/../build/tally}")"
cd "$here"

rm -f clients.dbf custno.idc name.idc
"$tally" create clients.hdc
while IFS='|' read -r custno name city phone joined credit balance; do
  [[ -z "$custno" || "$custno" == \#* ]] && continue
  # Amounts are typed right-aligned, as numeric fields hold them.
  "$tally" add clients.hdc "CUSTNO=$custno" "NAME=$name" "CITY=$city" "PHONE=$phone" \
    "JOINED=$joined" "CREDIT=$(printf '%10s' "$credit")" "BALANCE=$(printf '%10s' "$balance")" >/dev/null
done < clients.txt
"$tally" modify clients.hdc 3 "BALANCE=$(printf '%10s' 4800)"
"$tally" delete clients.hdc 20
