#!/usr/bin/env bash
# Hostile side files beside a table, as a folder received from someone else
# may hold them: commit files and journals that name other files or sizes
# the files never had, an index cut to nothing, an index whose nodes share
# their children. Nothing outside the table's own files is ever touched, a
# command that only reads acts on none of them, and what cannot be used
# says so (exit 1) instead of passing for something sound.
# Argument: the build folder.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/expect.bash"
cd "$tmp"

mkdir -p base/d
cd base/d
cat >db.hdc <<'HDC'
INDEX=code.idc [CODE]
NCODE
TC
L5
R3
NNAME
L12
R4
HDC
"$tally" create db.hdc >/dev/null || exit 1
for i in 1 2 3; do "$tally" add db.hdc CODE=C$i NAME=name$i >/dev/null || exit 1; done
echo precious >../precious.txt
echo precious >precious.txt
echo evil >evil.txt
echo evil >../precious.txt.new
cd ../..

# commit FILE COUNT FROM TO [FROM TO...]: a complete commit file (magic,
# count, renames, checksum) as the program would write it.
commit() {
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys
path, count, names = sys.argv[1], int(sys.argv[2], 0), sys.argv[3:]
b = b'TCMT' + struct.pack('<II', count, len(names) // 2)
for n in names:
  n = n.encode()
  b += struct.pack('<H', len(n)) + n
h = 2166136261
for c in b: h = ((h ^ c) * 16777619) & 0xFFFFFFFF
open(path, 'wb').write(b + struct.pack('<I', h))
PY
}

# journal FILE FILE_SIZE: a complete journal of no saved nodes whose
# superblock is that of an empty index.
journal() {
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys
path, size = sys.argv[1], int(sys.argv[2], 0)
b = b'TJNL' + struct.pack('<HHQ', 1, 0, size) + struct.pack('<HHIII', 0x2251, 7, 1, 0, 0) + struct.pack('<II', 0, 0)
h = 2166136261
for c in b: h = ((h ^ c) * 16777619) & 0xFFFFFFFF
open(path, 'wb').write(b + struct.pack('<I', h))
PY
}

fresh() { rm -rf w && cp -r base w; }
# untouched WHAT: every file outside the table's own is as it was.
untouched() {
  [ "$(cat w/precious.txt)" = precious ] && [ "$(cat w/d/precious.txt)" = precious ] &&
    [ "$(cat w/d/evil.txt)" = evil ] && [ "$(cat w/precious.txt.new)" = evil ] || fail "$1: another file changed"
  [ "$(cd w/d && "$tally" keys code.idc 2>&1)" = "$(cd base/d && "$tally" keys code.idc)" ] ||
    fail "$1: the index changed"
  cmp -s w/d/db.dbf base/d/db.dbf || fail "$1: the table changed"
}

listing="$(cd base/d && "$tally" list db.hdc)"
refused="db.dbf.commit names files that are not the table's own: nothing of it was done, and it is left for you to look at"

# A commit file naming other files, read by commands that only read and by
# one that writes: nothing of it is done, it stays.
cases=(
  "0xFFFFFFFF evil.txt precious.txt"
  "0x7FFFFFFF ../precious.txt.new ../precious.txt"
  "0xFFFFFFFF $tmp/w/precious.txt.new $tmp/w/precious.txt"
  "5 code.idc.new ../precious.txt"
  "0 code.idc.new code.idc"
)
for c in "${cases[@]}"; do
  read -r -a words <<<"$c"
  fresh
  commit w/d/db.dbf.commit "${words[@]}"
  cp w/d/db.dbf.commit hostile.commit
  expect "list, commit $c" 0 "$listing" "$refused" -- bash -c "cd w/d && '$tally' list db.hdc"
  untouched "list, commit $c"
  expect "export-csv -, commit $c" 0 "$(cd base/d && "$tally" export-csv --quiet db.hdc -)" "$refused" -- \
    bash -c "cd w/d && '$tally' export-csv --quiet db.hdc -"
  expect "eval --header, commit $c" 0 "3.000000" "$refused" -- bash -c "cd w/d && '$tally' eval --header db.hdc 1+2"
  untouched "readers, commit $c"
  expect "add, commit $c" 0 "4" "$refused" -- bash -c "cd w/d && '$tally' add db.hdc CODE=C4 NAME=four"
  [ "$(cat w/precious.txt)" = precious ] && [ "$(cat w/d/precious.txt)" = precious ] || fail "add, commit $c: a file changed"
  cmp -s w/d/db.dbf.commit hostile.commit || fail "commit $c: not left for the user"
done

# A journal giving its index a length it never had (64 GiB): a reader leaves
# it alone, a writer refuses it and the index, and nothing grows.
fresh
journal w/d/code.idc.jnl 0x1000000000
cp w/d/code.idc.jnl hostile.jnl
expect "list, journal of 64 GiB" 0 "$listing" \
  "Index file code.idc: a change cut short waits for the next command that writes to it" -- \
  bash -c "cd w/d && '$tally' list db.hdc"
expect "add, journal of 64 GiB" 1 "" "Index file code.idc: its journal code.idc.jnl does not fit it; both are left as they are for you to look at
Could not open index file code.idc
Index file code.idc cannot be used: Reindex repairs it" -- bash -c "cd w/d && '$tally' add db.hdc CODE=C4 NAME=four"
untouched "journal of 64 GiB"
[ "$(stat -c %s w/d/code.idc)" = "$(stat -c %s base/d/code.idc)" ] || fail "journal of 64 GiB: the index grew"
cmp -s w/d/code.idc.jnl hostile.jnl || fail "journal of 64 GiB: not left for the user"

# An index cut to nothing is unusable, not empty, until Reindex rebuilds it.
fresh
: >w/d/code.idc
expect "list --index, 0-byte index" 1 "" "Could not open index file code.idc" -- bash -c "cd w/d && '$tally' list db.hdc --index code.idc"
expect "keys, 0-byte index" 1 "" "Index file code.idc is empty, with no header: Reindex repairs it" -- \
  bash -c "cd w/d && '$tally' keys code.idc"
expect "check-index, 0-byte index" 1 "" "Index file code.idc is empty, with no header: Reindex repairs it" -- \
  bash -c "cd w/d && '$tally' check-index code.idc"
expect "add, 0-byte index" 1 "" "Could not open index file code.idc
Index file code.idc cannot be used: Reindex repairs it" -- bash -c "cd w/d && '$tally' add db.hdc CODE=C4 NAME=four"
[ ! -s w/d/code.idc ] || fail "0-byte index: written to"
cmp -s w/d/db.dbf base/d/db.dbf || fail "0-byte index: the table changed"
(cd w/d && "$tally" reindex --quiet db.hdc 2>/dev/null) || fail "reindex of a 0-byte index"
untouched "0-byte index, reindexed"

# An index whose nodes all lead both ways to the next one (depth 28): every
# walk stops at the live count instead of walking 2^28 entries, and no
# output is left behind.
fresh
/usr/bin/python3 - w/d/code.idc <<'PY'
import struct, sys
nodes = 28
b = bytearray(16 + 60 * (nodes + 1))
struct.pack_into('<HHIII', b, 0, 0x2251, 7, nodes + 1, 1, nodes)
for n in range(1, nodes + 1):
  child = n + 1 if n < nodes else 0
  struct.pack_into('<IIII', b, 16 + 60 * n, n, 1, child, child)
  b[16 + 60 * n + 16] = ord('C')
open(sys.argv[1], 'wb').write(b)
PY
damaged="Index file code.idc: index damaged: Reindex repairs it"
for cmd in "list db.hdc" "export-csv --quiet db.hdc out.csv" "export-sdf --quiet db.hdc out.sdf" \
           "export-dbf --quiet db.hdc out.dbf"; do
  (cd w/d && timeout 60 "$tally" $cmd >../out 2>../err)
  status=$?
  [ "$status" = 1 ] || fail "shared nodes, $cmd: exit $status"
  grep -qxF "$damaged" w/err || { fail "shared nodes, $cmd: message"; cat w/err; }
  [ "$(wc -l <w/out)" -le 28 ] || fail "shared nodes, $cmd: $(wc -l <w/out) lines"
done
ls w/d | grep -q '^out\.dbf' && fail "shared nodes: export-dbf left $(ls w/d | grep '^out\.dbf')"
(cd w/d && timeout 60 "$tally" keys code.idc >../out 2>../err)
[ "$?" = 1 ] && [ "$(wc -l <w/out)" = 28 ] || fail "shared nodes, keys: $(wc -l <w/out) lines"

# A genuine import cut short after its commit file (the records appended,
# the new index beside the old): a reader sees the table as it was and
# says the change waits; the next writing command finishes it.
fresh
rm -rf k && cp -r base k
printf 'S1   sdf one     \r\nS2   sdf two     \r\n' >k/d/in.sdf
(cd k/d && "$tally" import-sdf --quiet db.hdc in.sdf) || fail "import-sdf"
cp k/d/db.dbf w/d/db.dbf
printf '\x03\x00\x00\x00' | dd of=w/d/db.dbf bs=1 seek=4 conv=notrunc status=none
cp k/d/code.idc w/d/code.idc.new
commit w/d/db.dbf.commit 5 code.idc.new code.idc
expect "list, an import waiting" 0 "$listing" "db.dbf: a change cut short waits for the next command that writes to it" -- \
  bash -c "cd w/d && '$tally' list db.hdc"
[ -e w/d/db.dbf.commit ] && [ -e w/d/code.idc.new ] || fail "list acted on the commit file"
expect "add, an import waiting" 0 "6" "" -- bash -c "cd w/d && '$tally' add db.hdc CODE=C6 NAME=six"
[ ! -e w/d/db.dbf.commit ] && [ ! -e w/d/code.idc.new ] || fail "add did not finish the commit"
[ "$(cd w/d && "$tally" list --quiet db.hdc | wc -l)" = 6 ] || fail "add, an import waiting: $(cd w/d && "$tally" list db.hdc)"
(cd w/d && "$tally" check-index code.idc) || fail "after the commit: check-index"

# Records an append that was killed left past the count (dbfread, which
# reads to the end of the file, would take them for records): a reader
# leaves them, the next command that writes cuts them off as it opens the
# table; a lone end-of-file mark stays.
fresh
size="$(stat -c %s w/d/db.dbf)"
head -c 35 /dev/zero | tr '\0' 'x' >>w/d/db.dbf
(cd w/d && "$tally" list --quiet db.hdc >/dev/null) || fail "list with records past the count"
[ "$(stat -c %s w/d/db.dbf)" = $((size + 35)) ] || fail "a reader cut the table"
(cd w/d && "$tally" reindex --quiet db.hdc) || fail "reindex with records past the count"
[ "$(stat -c %s w/d/db.dbf)" = "$size" ] || fail "records past the count left after reindex: $(stat -c %s w/d/db.dbf)"
printf '\x1a' >>w/d/db.dbf
(cd w/d && "$tally" reindex --quiet db.hdc) || fail "reindex with an end-of-file mark"
[ "$(stat -c %s w/d/db.dbf)" = $((size + 1)) ] || fail "the end-of-file mark was cut"

# An index newer than the table (trusted by its time) whose entries lead
# past the count, the records' bytes still in the file (another program cut
# the count after the index was made): no command takes those bytes for
# records, and each says the index does not match.
fresh
/usr/bin/python3 -c "
import struct
b = bytearray(open('w/d/db.dbf', 'rb').read()); b[4:8] = struct.pack('<I', 1)
open('w/d/db.dbf', 'wb').write(b)"
touch -d '+2 seconds' w/d/code.idc
stale="Index file code.idc does not match its table db.dbf (an entry for record 2, of 1 records): Reindex repairs it"
expect "list, entries past the count" 1 "$(printf '1\tC1   name1       ')" "$stale" -- bash -c "cd w/d && '$tally' list db.hdc"
expect "export-csv, entries past the count" 1 "" "$stale" -- bash -c "cd w/d && '$tally' export-csv db.hdc - --quiet"
printf ':DETAIL\nNAME\n' >w/d/names.rep
(cd w/d && "$tally" report db.hdc names.rep out.txt --quiet >out 2>err)
[ "$?" = 1 ] || fail "report, entries past the count: exit 0"
grep -q name2 w/d/out.txt 2>/dev/null && fail "report, entries past the count: reported record 2"

# A file put in place keeps the group (and the permission bits) of the one
# it replaces, where this user may give it: the table an overwriting import
# replaces and the index files a reindex replaces.
group="$(id -gn)"
other="$(id -Gn | tr ' ' '\n' | grep -vx "$group" | head -1)"
[ -z "$other" ] && [ "$(id -u)" = 0 ] && other=nogroup
if [ -n "$other" ] && getent group "$other" >/dev/null; then
  fresh
  chgrp "$other" w/d/db.dbf w/d/code.idc && chmod 640 w/d/db.dbf w/d/code.idc
  (cd w/d && "$tally" reindex --quiet db.hdc && "$tally" export-sdf --quiet db.hdc all.sdf &&
    "$tally" import-sdf --quiet db.hdc all.sdf --overwrite) || fail "group: a command failed"
  for f in db.dbf code.idc; do
    [ "$(stat -c '%G %a' "w/d/$f")" = "$other 640" ] || fail "group: $f is now $(stat -c '%G %a' "w/d/$f")"
  done
fi

# create refuses when any file it would write exists, an index file named
# up and out of the folder or by an absolute path included, and leaves the
# file as it was; a create that fails part-way leaves nothing behind.
mkdir -p c/d && echo victim >c/victim.txt
for index in ../victim.txt "$tmp/c/victim.txt"; do
  printf 'DBF=new.dbf\nINDEX=%s [CODE]\nNCODE\nTC\nL5\n' "$index" >c/d/new.hdc
  expect "create over $index" 1 "" "File $index already exists" -- bash -c "cd c/d && '$tally' create new.hdc"
  [ "$(cat c/victim.txt)" = victim ] && [ ! -e c/d/new.dbf ] || fail "create over $index: a file changed or was left"
done
printf 'DBF=new.dbf\nINDEX=sub/none/code.idc [CODE]\nNCODE\nTC\nL5\n' >c/d/new.hdc
(cd c/d && "$tally" create new.hdc >/dev/null 2>&1) && fail "create with an index it cannot make: exit 0"
[ -z "$(ls c/d | grep -v new.hdc)" ] || fail "a failed create left $(ls c/d | grep -v new.hdc)"
printf 'DBF=new.dbf\nINDEX=code.idc [CODE]\nNCODE\nTC\nL5\n' >c/d/new.hdc
(cd c/d && "$tally" create new.hdc) || fail "create after a failed one"

finish "hostile side files: passed"
