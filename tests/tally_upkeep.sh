#!/usr/bin/env bash
# A table wherever a definition goes, and a table's upkeep (pack, alter,
# set-codepage, transcode), as a user and the peer readers see them.
# Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"

py=/usr/bin/python3
make_table() { "$py" "$src/tests/lib/make_peer_table.py" "$@"; }

# --- A bare table gives what make-header's definition gives -----------------
cd "$tmp" || exit 1
make_table peer.dbf
"$tally" make-header peer.dbf peer.hdc || fail "make-header"
for command in "list" "list --where PAID" "info"; do
  # shellcheck disable=SC2086
  "$tally" $command peer.hdc >via_definition.out 2>via_definition.err
  # shellcheck disable=SC2086
  "$tally" $command peer.dbf >bare.out 2>bare.err
  cmp -s via_definition.out bare.out || fail "$command: the bare table differs from make-header's definition"
  cmp -s via_definition.err bare.err || fail "$command: messages differ"
done
# The extension decides, in any case.
cp peer.dbf UPPER.DBF
"$tally" list peer.dbf >bare.out && "$tally" list UPPER.DBF >upper.out && cmp -s upper.out bare.out ||
  fail "list of a .DBF table"
"$tally" export-csv peer.hdc via_definition.csv && "$tally" export-csv peer.dbf bare.csv &&
  cmp -s via_definition.csv bare.csv || fail "export-csv of the bare table differs"
"$tally" export-sql peer.dbf bare.sql --dialect sqlite --quiet && "$tally" export-sql peer.hdc def.sql --dialect sqlite --quiet &&
  cmp -s bare.sql def.sql || fail "export-sql of the bare table differs"

cp peer.dbf added_bare.dbf
cp peer.dbf added_def.dbf
printf 'DBF=added_def.dbf\n' | cat - peer.hdc >added_def.hdc
"$tally" add added_bare.dbf NAME=Zed AMOUNT=1.5 BORN=20240229 PAID=T >/dev/null || fail "add to a bare table"
"$tally" add added_def.hdc NAME=Zed AMOUNT=1.5 BORN=20240229 PAID=T >/dev/null || fail "add through the definition"
cmp -s added_bare.dbf added_def.dbf || fail "add: the bare table and the definition's table differ"
"$py" -c 'import dbfread,sys; r=list(dbfread.DBF(sys.argv[1]))[-1]; sys.exit(0 if r["NAME"]=="Zed" and r["PAID"] is True else 1)' \
  added_bare.dbf || fail "dbfread does not read the record added to the bare table"
[ ! -e added_bare.hdc ] && [ "$(ls ./*.hdc | wc -l)" = 2 ] || fail "a definition file was written for a bare table"
expect "create refuses a table" 1 "" "File peer.dbf already exists" -- "$tally" create peer.dbf
expect "a missing table" 1 "" "Could not open file missing.dbf" -- "$tally" list missing.dbf

finish "tally upkeep: all passed"
