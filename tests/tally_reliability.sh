#!/usr/bin/env bash
# What tally does when the files or the system are not as they should be:
# another program holds the table, an index cannot be used, the table is
# shorter than its header says, the output cannot be written, a command's
# output would replace its own table, a source table is cut short.
# Argument: the build folder.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
build="$(dirname "$tally")"
cd "$tmp"

cat >db.hdc <<'HDC'
INDEX=code.idc [CODE]
NCODE
TC
L4
R3
NNAME
L8
R4
HDC
"$tally" create db.hdc || exit 1
for c in A B C; do "$tally" add db.hdc CODE=$c NAME=n$c >/dev/null || exit 1; done
same() { cmp -s "$1" "$2" || fail "$3"; }
cp db.dbf db.before; cp code.idc code.before

# Another program holds the table: writers and readers are refused, nothing
# changes.
exec 9<db.dbf
flock -x 9
expect "add while another program writes" 1 "" "db.dbf is in use by another program" -- \
  "$tally" add db.hdc CODE=D NAME=nD
expect "list while another program writes" 1 "" "db.dbf is in use by another program" -- "$tally" list db.hdc
flock -u 9
flock -s 9
expect "list beside another reader" 0 "1	A   nA      
2	B   nB      
3	C   nC      " "" -- "$tally" list db.hdc
expect "reindex beside another reader" 1 "" "db.dbf is in use by another program" -- "$tally" reindex db.hdc
exec 9<&-
same db.dbf db.before "a refused command changed the table"
same code.idc code.before "a refused command changed the index"

# An index that cannot be opened: commands that change records refuse and
# say how to repair.
mv code.idc code.away
expect "add with an index missing" 1 "" "Could not open index file code.idc
Index file code.idc cannot be used: Reindex repairs it" -- "$tally" add db.hdc CODE=D NAME=nD
same db.dbf db.before "the refused add changed the table"
mv code.away code.idc

# The record was added but its number could not be written out.
expect "add with stdout on /dev/full" 1 "" "Record 4 was added, but its number could not be written out" -- \
  bash -c "'$tally' add db.hdc CODE=D NAME=nD >/dev/full"
check "the record is there" "
import dbfread
if [r['CODE'] for r in dbfread.DBF('db.dbf')] != ['A', 'B', 'C', 'D']: print('records', list(dbfread.DBF('db.dbf')))
"
cp db.dbf db.before

# A header that counts records the file does not hold.
python3 -c "
import struct
b = bytearray(open('db.dbf', 'rb').read()); b[4:8] = struct.pack('<I', 0xFFFFFFFE)
open('big.dbf', 'wb').write(b)"
sed 's/^INDEX.*//' db.hdc | sed '1i DBF=big.dbf' >big.hdc
cp big.dbf big.before
expect "add to a table shorter than its header says" 1 "" \
  "Table big.dbf is cut short: its header counts 4294967294 records, its file holds 4
Table file is shorter than its header says (4294967294 records): nothing is added" -- \
  "$tally" add big.hdc CODE=E NAME=nE
same big.dbf big.before "the refused add changed the table"
[ "$(stat -c %s big.dbf)" = "$(stat -c %s big.before)" ] || fail "the refused add grew the file"

# make-header never writes over the table it reads, nor over an index file.
ln -s db.dbf link.dbf
expect "make-header onto its own table" 1 "" "Cannot write the header to db.dbf: that file is the table db.dbf" -- \
  "$tally" make-header db.dbf db.dbf
expect "make-header onto a link to its table" 1 "" "Cannot write the header to link.dbf: that file is the table db.dbf" -- \
  "$tally" make-header db.dbf link.dbf
expect "make-header onto an index file" 1 "" "Cannot write the header to code.idc: that file is the index file code.idc" -- \
  "$tally" make-header db.dbf code.idc
same db.dbf db.before "make-header changed the table"

# A source table cut short: its whole records are imported, and the message
# says how many the header claimed.
"$tally" export-dbf db.hdc src.dbf 2>/dev/null || fail "export-dbf"
head -c -5 src.dbf >short.dbf
expect "import a source shorter than its header says" 0 "" "Importing records...
short.dbf: its header counts 4 records, the file holds 3; importing those
..OK
Rebuilding indices...
..OK" -- "$tally" import-dbf db.hdc short.dbf
check "three records more, none of NULs" "
import dbfread
got = [r['CODE'] for r in dbfread.DBF('db.dbf')]
if got != ['A', 'B', 'C', 'D', 'A', 'B', 'C']: print(got)
"
# A table built anew beside the old one (recalculation, an overwriting
# import) keeps the old one's permissions.
chmod 640 db.dbf
"$tally" import-dbf db.hdc src.dbf --overwrite >/dev/null 2>&1 || fail "import-dbf --overwrite"
[ "$(stat -c %a db.dbf)" = 640 ] || fail "the overwritten table has mode $(stat -c %a db.dbf), not 640"
# A table and an index reached through symbolic links, with permissions the
# user chose: the commands that put a new file in place of the old one
# (recalc, reindex, an import that overwrites) replace the file the link
# leads to, keep the links, and keep the permissions.
mkdir -p linked/data
cat >linked/data/db.hdc <<'HDC'
INDEX=code.idc [CODE]
NCODE
TC
L4
NSEEN
TN
L3
([SEEN] + 1) *M
HDC
(cd linked/data && "$tally" create db.hdc && "$tally" add db.hdc CODE=A >/dev/null) || fail "linked: setup"
chmod 664 linked/data/db.dbf
chmod 640 linked/data/code.idc
cp linked/data/db.hdc linked/
ln -s data/db.dbf linked/db.dbf
ln -s data/code.idc linked/code.idc
run "recalc through a link" 0 "" -- "$tally" recalc linked/db.hdc --quiet
run "reindex through a link" 0 "" -- "$tally" reindex linked/db.hdc --quiet
printf 'B     7\r\n' >linked/new.sdf
run "import-sdf --overwrite through a link" 0 "" -- "$tally" import-sdf linked/db.hdc linked/new.sdf --overwrite --quiet
[ -L linked/db.dbf ] && [ -L linked/code.idc ] || fail "a link was replaced by a file"
[ "$(stat -c %a linked/data/db.dbf) $(stat -c %a linked/data/code.idc)" = "664 640" ] ||
  fail "permissions changed: $(stat -c %a linked/data/db.dbf) $(stat -c %a linked/data/code.idc)"
expect "the linked-to table holds the import" 0 "1	B     7" "" -- "$tally" list linked/data/db.hdc
expect "the linked-to index holds it" 0 "B   	1" "" -- "$tally" keys linked/data/code.idc

finish "tally reliability: passed"
