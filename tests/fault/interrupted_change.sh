#!/usr/bin/env bash
# A record change killed at the exact moments that decide it, with the kill
# hooks of testing/write_failure_shim.cpp:
# - after the record is written, before its index journals are removed
#   (TALLY_KILL_AT_UNLINK=.jnl): the journals' note is found in the table,
#   so the next load keeps every index change (opening would undo it);
# - just before the last write ahead of that moment (the record, or an
#   added record's count): the note is not in the table, and the next load
#   rolls every index back.
# In both, once the next command has loaded the definition, no journal is
# left and every index holds exactly the entries a rebuild of the table
# gives; what a peer reads is the command's result or the state before it.
# And bytes past the counted records (an append killed part-way) are cut
# off by the next add, so that the table is as long as its count says.
# Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/../lib/expect.bash"
build="$(dirname "$tally")"
shim="$(ls "$build"/libtally_write_failure.so 2>/dev/null || ls "$build"/tally_write_failure.so)"
cd "$tmp"

mkdir base && cd base
cat >db.hdc <<'HDC'
INDEX=code.idc [CODE]
INDEX=name.idc STRUPR [NAME]
NCODE
TC
L5
R3
NNAME
L12
R4
NQTY
TN
L4
R5
HDC
"$tally" create db.hdc || exit 1
for i in 1 2 3 4 5; do "$tally" add db.hdc CODE=C$i NAME=name$((6 - i)) QTY=$i >/dev/null || exit 1; done
"$tally" delete db.hdc 4 || exit 1
cd ..

# state DIR: what a peer and the index tools see there: dbfread's live and
# deleted records, the table's length against its count, every index's
# entries in key order.
state() {
  /usr/bin/python3 - "$tally" "$1" <<'PY'
import dbfread, os, struct, subprocess, sys
tally, folder = sys.argv[1:]
t = dbfread.DBF(os.path.join(folder, 'db.dbf'), raw=True)
print('live', [tuple(r.values()) for r in t])
print('deleted', [tuple(r.values()) for r in t.deleted])
path = os.path.join(folder, 'db.dbf')
count, header, length = struct.unpack('<IHH', open(path, 'rb').read(12)[4:12])
print('bytes past the count', os.path.getsize(path) - header - count * length)
for index in ('code.idc', 'name.idc'):
  print(index, subprocess.run([tally, 'keys', index], cwd=folder, capture_output=True, text=True, errors='replace').stdout)
PY
}

# sound DIR: every index passes check-index and holds the keys a rebuild
# of the table gives. Prints what is wrong.
sound() {
  local dir="$1" index
  rm -rf rebuilt && cp -r "$dir" rebuilt && rm -f rebuilt/*.idc
  (cd rebuilt && "$tally" reindex db.hdc >/dev/null 2>&1)
  for index in code.idc name.idc; do
    "$tally" check-index "$dir/$index" >/dev/null 2>&1 || echo "$index fails check-index"
    [ "$(cd "$dir" && "$tally" keys "$index" 2>&1 | sort)" = "$(cd rebuilt && "$tally" keys "$index" | sort)" ] ||
      echo "$index does not hold the keys a rebuild gives"
  done
}

# The rows: name, the kill (unlink: before the journals go; last: before
# the last write ahead of that), the command, and what the next load must
# find (made: the command's result; undone: the state before it).
rows=(
  "modify-kept|unlink|modify db.hdc 2 CODE=Y8 NAME=Yarn|made"
  "delete-kept|unlink|delete db.hdc 3|made"
  "undelete-kept|unlink|undelete db.hdc 4|made"
  "add-kept|unlink|add db.hdc CODE=Z9 NAME=zinc QTY=5|made"
  "modify-undone|last|modify db.hdc 2 CODE=Y8 NAME=Yarn|undone"
  "delete-undone|last|delete db.hdc 3|undone"
  "add-undone|last|add db.hdc CODE=Z9 NAME=zinc QTY=5|undone"
)
before="$(state base)"
for row in "${rows[@]}"; do
  IFS='|' read -r name kill line want <<<"$row"
  read -r -a words <<<"$line"
  rm -rf clean run && cp -r base clean && cp -r base run
  (cd clean && "$tally" "${words[@]}" >/dev/null 2>&1) || { fail "$name: the command without a kill"; continue; }
  # Killed as the journals are about to go, counting the writes before.
  (cd run && TALLY_WRITE_COUNT="$tmp/count" TALLY_KILL_AT_UNLINK=.jnl LD_PRELOAD="$shim" "$tally" "${words[@]}" \
    >/dev/null 2>&1)
  status=$?
  if [ "$kill" = last ]; then
    rm -rf run && cp -r base run
    (cd run && TALLY_KILL_AT_WRITE="$(cat "$tmp/count")" LD_PRELOAD="$shim" "$tally" "${words[@]}" >/dev/null 2>&1)
    status=$?
  fi
  [ "$status" = 137 ] || { fail "$name: not killed (exit $status)"; continue; }
  ls run/*.jnl >/dev/null 2>&1 || fail "$name: the kill left no journal"
  # A command that only reads leaves the journals; the next command that
  # writes (here one that then finds no record 999 and changes nothing)
  # settles them as it loads the definition.
  (cd run && "$tally" list db.hdc >/dev/null 2>&1) || fail "$name: the next load failed"
  ls run/*.jnl >/dev/null 2>&1 || fail "$name: a command that only reads settled the journals"
  # A reader walks the index as the journal left it: the entry of the add
  # cut short leads past the count, to no record, and is passed over.
  if [ "$name" = add-undone ]; then
    [ "$(cd run && "$tally" list db.hdc 2>/dev/null)" = "$(cd base && "$tally" list db.hdc 2>/dev/null)" ] ||
      fail "$name: a reader listed other records than the table counts"
  fi
  (cd run && "$tally" delete db.hdc 999 >/dev/null 2>&1)
  ! ls run/*.jnl >/dev/null 2>&1 || fail "$name: journals left after the next writing load"
  problems="$(sound run)"
  [ -z "$problems" ] || { fail "$name: indices"; echo "$problems"; }
  got="$(state run)"
  if [ "$want" = made ]; then
    [ "$got" = "$(state clean)" ] || { fail "$name: the change was not kept whole"; diff <(echo "$got") <(state clean); }
  elif [ "$name" = add-undone ]; then
    # The record lies past the count (dbfread reads on to the end of the
    # file, so tally's list says what is counted); the next add writes
    # over it.
    [ "$(echo "$got" | grep -v '^bytes past\|^live')" = "$(echo "$before" | grep -v '^bytes past\|^live')" ] &&
      [ "$(cd run && "$tally" list --no-index db.hdc)" = "$(cd base && "$tally" list --no-index db.hdc)" ] ||
      { fail "$name: the change was not undone"; diff <(echo "$got") <(echo "$before"); }
  else
    [ "$got" = "$before" ] || { fail "$name: the change was not undone"; diff <(echo "$got") <(echo "$before"); }
  fi
done

# An append killed after two and a half records (as an import leaves
# them; dbfread reads on past the count, so it is not asked until the add): those bytes lie past the
# count. The next add writes its record at the count and cuts off the rest.
rm -rf clean run && cp -r base clean && cp -r base run
head -c 55 /dev/urandom >>run/db.dbf  # 2.5 records of 22 bytes
(cd clean && "$tally" add db.hdc CODE=W1 NAME=wire QTY=7 >/dev/null) || fail "add on the clean table"
(cd run && "$tally" add db.hdc CODE=W1 NAME=wire QTY=7 >/dev/null) || fail "add after the killed append"
got="$(state run)"
[ "$got" = "$(state clean)" ] || { fail "add does not cut the bytes past the counted records"; diff <(echo "$got") <(state clean); }

finish "record changes killed at their deciding moments: kept or undone whole"
