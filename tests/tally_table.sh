#!/usr/bin/env bash
# `tally info` and `tally dump` as a user sees them: exact output, messages
# and exit statuses. Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"

fixture="$src/dbf/testdata/python_dbf.dbf"  # Written by python3-dbf.

expect "info of a python3-dbf table (offsets counted from the flag)" 0 "version 3
date 2026-12-22
records 3
header_length 129
record_length 24
field NAME C 10 0 0
field QTY N 5 0 10
field BORN D 8 0 15
codepage cp1252 default" "" -- "$tally" info "$fixture"

# The code page and where it came from: a definition's CODEPAGE=, the
# header's mark, a .cpg file beside the table, else cp1252.
cp "$fixture" "$tmp/nomark.dbf"
cp "$fixture" "$tmp/marked.dbf"
printf '\x02' | dd of="$tmp/marked.dbf" bs=1 seek=29 conv=notrunc 2>/dev/null
expect "the header's mark" 0 "codepage cp850 header" "" -- bash -c "'$tally' info '$tmp/marked.dbf' | tail -1"
expect "no mark, no .cpg" 0 "codepage cp1252 default" "" -- bash -c "'$tally' info '$tmp/nomark.dbf' | tail -1"
printf 'UTF-8' >"$tmp/nomark.cpg"
expect "a .cpg file" 0 "codepage utf-8 cpg" "" -- bash -c "'$tally' info '$tmp/nomark.dbf' | tail -1"
printf 'DBF=nomark.dbf\nCODEPAGE=cp866\nNNAME\n' >"$tmp/nomark.hdc"
expect "a definition" 0 "codepage cp866 definition" "" -- bash -c "cd '$tmp' && '$tally' info nomark.hdc | tail -1"

expect "dump: flag and data as stored, deleted records included" 0 " Ada          1218151210
*Grace         719061209
 Linus       34519691228" "" -- "$tally" dump "$fixture"

# The records end with LF and nothing else: the trailing 0x1A is not a record.
"$tally" dump "$fixture" | od -An -c | tr -s ' ' | grep -q '2 8 \\n$' ||
  { fail "dump does not end with the last record and one LF"; }

# A table cut inside its last record: what is there is printed, then the
# failure.
head -c $((129 + 24 * 2 + 5)) "$fixture" >"$tmp/cut.dbf"
expect "dump of a cut table" 1 " Ada          1218151210
*Grace         719061209" "Table $tmp/cut.dbf is cut short: its header counts 3 records, its file holds 2
Error reading record 3" -- "$tally" dump "$tmp/cut.dbf"

# record_length 0 at offset 10.
cp "$fixture" "$tmp/zero.dbf"
printf '\0\0' | dd of="$tmp/zero.dbf" bs=1 seek=10 conv=notrunc 2>/dev/null
expect "info with record_length 0" 1 "" "Error reading header" -- "$tally" info "$tmp/zero.dbf"
expect "dump with record_length 0" 1 "" "Error reading header" -- "$tally" dump "$tmp/zero.dbf"

expect "missing file" 1 "" "Could not open file $tmp/none.dbf" -- "$tally" info "$tmp/none.dbf"
expect "info without a table" 2 "" "usage: tally info TABLE.dbf | DEF.hdc" -- "$tally" info
expect "dump with two tables" 2 "" "usage: tally dump TABLE.dbf" -- "$tally" dump a.dbf b.dbf
expect "unknown option" 2 "" "usage: tally dump TABLE.dbf" -- "$tally" dump --fast "$fixture"

"$tally" --help >"$tmp/help"
for c in info dump; do
  grep -q "^  $c TABLE.dbf" "$tmp/help" || { fail "--help does not list $c"; }
done

# A table with no fields: each record is its flag alone.
printf '\x03\x7d\x01\x01\x02\x00\x00\x00\x21\x00\x01\x00' >"$tmp/empty.dbf"
head -c 20 /dev/zero >>"$tmp/empty.dbf"
printf '\r *' >>"$tmp/empty.dbf"
expect "no fields" 0 "version 3
date 2025-01-01
records 2
header_length 33
record_length 1
codepage cp1252 default" "" -- "$tally" info "$tmp/empty.dbf"
expect "dump of no fields" 0 " 
*" "" -- "$tally" dump "$tmp/empty.dbf"

finish "tally info/dump: all passed"
