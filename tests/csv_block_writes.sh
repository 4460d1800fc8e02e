#!/usr/bin/env bash
# export-csv writes its rows in blocks, each written while the next is made:
# an export of several blocks whose disk fills at any one of its writes (or
# stays full from there on) fails with one message, and the file it would
# have replaced is left as it was; without a failure the file is the same
# whatever the writes. Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
build="$(dirname "$tally")"
shim="$(ls "$build"/libtally_write_failure.so 2>/dev/null || ls "$build"/tally_write_failure.so)"
cd "$tmp"
# About 1.8 MB of CSV: two blocks and a last one.
"$build/bench_make_table" t.dbf 40000 >/dev/null || fail "bench_make_table"
printf 'DBF=t.dbf\nNNAME\nL20\nNCITY\nL15\nNAMOUNT\nTN\nL10.2\nNBORN\nTD\nL8\n' >t.hdc
"$tally" export-csv t.hdc whole.csv --quiet || fail "export-csv"
[ "$(wc -l <whole.csv)" = 39589 ] || fail "whole.csv has $(wc -l <whole.csv) lines, not a header and 39,588 live records"
echo "the file before" >out.csv
TALLY_WRITE_COUNT="$tmp/writes" LD_PRELOAD="$shim" "$tally" export-csv t.hdc counted.csv --quiet ||
  fail "export-csv counting its writes"
cmp -s counted.csv whole.csv || fail "the export under the shim differs"
writes="$(cat writes)"
[ "$writes" -ge 2 ] || fail "only $writes writes counted: the export is not written in blocks"
for forever in "" 1; do
  for ((n = 1; n <= writes; n++)); do
    expect "disk full at write $n of $writes${forever:+, for good}" 1 "" "Problem writing file out.csv" -- \
      env TALLY_FAIL_WRITE=$n ${forever:+TALLY_FAIL_FOREVER=1} LD_PRELOAD="$shim" "$tally" export-csv t.hdc out.csv --quiet
    [ "$(cat out.csv)" = "the file before" ] || fail "write $n: out.csv was replaced"
    [ -z "$(ls | grep -v -x -e t.dbf -e t.hdc -e whole.csv -e counted.csv -e out.csv -e writes -e out -e err)" ] ||
      fail "write $n: left behind: $(ls)"
  done
done
finish "export-csv writes its blocks whole or fails leaving the file it would replace"
