#!/usr/bin/env bash
# The lookup functions in `tally eval` as a user sees them: files named
# relative to the current folder, the layers' messages on stderr, markers and
# values on stdout. The lookup table and its index are made with tally's own
# commands. Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
cd "$tmp"

mkdir -p data
cat >data/cities.hdc <<'EOF'
DBF=cities.dbf
INDEX=cities.idx [CODE]
NCODE
L2
C10
R3
NNAME
L12
C10
R4
EOF
cat >orders.hdc <<'EOF'
DBF=orders.dbf
NCITY
L2
C10
R3
NQTY
TN
L3
C10
R4
EOF
(
  cd data &&
    "$tally" create cities.hdc >/dev/null &&
    "$tally" add cities.hdc CODE=CD NAME=Cardiff >/dev/null &&
    "$tally" add cities.hdc CODE=AB NAME=Abbotsford >/dev/null
) || { echo "FAIL: could not build the lookup table"; exit 1; }
"$tally" create orders.hdc >/dev/null && "$tally" add orders.hdc CITY=AB QTY=5 >/dev/null &&
  "$tally" add orders.hdc CITY=ZZ QTY=7 >/dev/null || { echo "FAIL: could not build the orders table"; exit 1; }

chain() { echo "LU_DBF \"$1\", LU_IDC \"$2\", LU_KEY $3, LU_FIELD \"$4\""; }

expect "a chain from the table's own folder" 0 "Abbotsford  " "" -- \
  sh -c "cd data && \"$tally\" eval '$(chain cities.dbf cities.idx '"AB"' NAME)'"
expect "a chain with names relative to the current folder" 0 "Cardiff     " "" -- \
  "$tally" eval "$(chain data/cities.dbf data/cities.idx '"CD"' NAME)"
expect "the whole record" 0 "ABAbbotsford  " "" -- \
  "$tally" eval "$(chain data/cities.dbf data/cities.idx '"AB"' ALL_FIELDS)"
expect "the key from a field of the current record" 0 "Abbotsford  " "" -- \
  "$tally" eval --header orders.hdc --record 1 "$(chain data/cities.dbf data/cities.idx '[CITY]' NAME)"
expect "a key absent from the index is no error" 0 "!!!BAD KEY!!!" "" -- \
  "$tally" eval --header orders.hdc --record 2 "$(chain data/cities.dbf data/cities.idx '[CITY]' NAME)"
expect "a field the lookup table lacks" 0 "!!!BAD FIELD!!!" "" -- \
  "$tally" eval "$(chain data/cities.dbf data/cities.idx '"AB"' POPULATION)"
expect "no table yet" 0 "!!!BAD DBF!!!" "" -- "$tally" eval 'LU_FIELD "NAME"'
expect "a table but no index" 0 "!!!BAD IDC!!!" "" -- \
  "$tally" eval 'LU_DBF "data/cities.dbf", LU_FIELD "NAME"'
expect "LU_KEY answers 1 when the record is loaded" 0 "1.000000" "" -- \
  "$tally" eval 'LU_DBF "data/cities.dbf", LU_IDC "data/cities.idx", LU_KEY "CD"'
expect "a missing table" 0 "0.000000" "Could not open file cities.dbf" -- \
  "$tally" eval 'LU_DBF "cities.dbf"'
expect "a missing index" 0 "!!!BAD IDC!!!" "Could not open index file cities.idx" -- \
  "$tally" eval "$(chain data/cities.dbf cities.idx '"AB"' NAME)"
printf 'not a table' >junk.dbf
expect "a file that is no table" 0 "0.000000" "Error reading header" -- \
  "$tally" eval 'LU_DBF "junk.dbf"'

# The index the commands wrote is sound by the engine's own check.
expect "the lookup index passes the integrity check" 0 "" "" -- "$tally" check-index data/cities.idx

finish "all lookup checks passed"
