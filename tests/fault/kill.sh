#!/usr/bin/env bash
# kill -9 at random moments: reindex, import-sdf (appending and
# overwriting), import-dbf, a loop of adds, a loop of memo changes, recalc,
# update-sdf (changing every name, a key), pack, alter (a renamed key
# field and a new field: the definition follows), set-codepage and
# transcode run on a table, and killed part-way. A command that only reads acts on nothing a kill left;
# after each kill the next program that writes (which rolls back an index
# change cut short and finishes a change its commit file makes final) must
# find:
# - every index passing check-index and holding exactly the entries a
#   rebuild of the table gives (an index old or new, never empty or
#   damaged);
# - every live record of before the command still there, with its bytes;
# - a recalculation or an update applied to all records or to none;
# - each memo changed or not, never anything else, and the memo file
#   sound (check-memo);
# - after pack, which writes a new memo file beside the old one, the live
#   records' memos as they were, read from a sound memo file.
# Half the runs start with indices older than their table, so that the
# check of an index another program may have left behind runs too.
# Arguments: the build folder, the number of records (default 20000), the
# number of kills (default 8), a seed (default 1), the longest wait before a
# kill in milliseconds (default 300; make it longer for a larger table, so
# that kills fall late in the commands too). The suite runs the short
# version; by hand, for example:
#   bash tests/fault/kill.sh build 1000000 60 1 4000
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/expect.bash"
build="$(dirname "$tally")"
records="${2:-20000}"
kills="${3:-8}"
RANDOM="${4:-1}"
longest="${5:-300}"
cd "$tmp"

mkdir base && cd base
cat >db.hdc <<'HDC'
INDEX=code.idc [CODE]
INDEX=name.idc STRUPR [NAME]
NCODE
TC
L8
R3
NNAME
L12
R4
NQTY
TN
L6
R5
NTOTAL
TN
L8
R6
(([QTY] * 2) FFORMAT "%8.0f")*M
NNOTES
TM
L10
R7
HDC
"$tally" create db.hdc || exit 1
awk -v n="$records" 'BEGIN { for (i = 1; i <= n; i++) printf "K%07d name%07d %6d        \r\n", (i * 7919) % n, n - i, i % 1000 }' >big.sdf
head -c $((records / 4 * 35)) big.sdf >quarter.sdf
{ echo "code.idc 1 8 NAME 9 12"
  # Not the records deleted for pack (every seventh), which no index holds.
  awk -v n="$records" 'BEGIN { for (i = 1; i <= n; i++) if (i % 7) printf "K%07drenamed%05d\r\n", (i * 7919) % n, i % 100000 }'
} >rename.sdf
"$tally" import-sdf db.hdc big.sdf >/dev/null 2>&1 || exit 1
"$tally" export-dbf db.hdc src.dbf --where '[QTY] < 300' >/dev/null 2>&1 || exit 1
# One record in seven deleted, for pack; a memo on every fifth record
# (dBASE III: from its block, the text and 0x1A 0x1A), so that pack has a
# memo file to compact and the memo loop memos to replace.
/usr/bin/python3 - <<'PY' || exit 1
import struct
with open("db.dbf", "r+b") as f, open("db.dbt", "r+b") as memo:
  count, header, length = struct.unpack("<IHH", f.read(12)[4:12])
  notes = 1 + 8 + 12 + 6 + 8  # The flag, CODE, NAME, QTY, TOTAL.
  block = 1
  for n in range(5, count + 1, 5):
    text = b"note %d\r\nof record %d" % (n, n) + b"\x1a\x1a"
    memo.seek(block * 512)
    memo.write(text.ljust(512, b"\0"))
    f.seek(header + (n - 1) * length + notes)
    f.write(b"%10d" % block)
    block += 1
  memo.seek(0)
  memo.write(struct.pack("<I", block))
  for n in range(7, count + 1, 7):
    f.seek(header + (n - 1) * length)
    f.write(b"*")
PY
"$tally" reindex db.hdc >/dev/null 2>&1 || exit 1
cd ..
# What alter, set-codepage and transcode leave when they complete.
alter_line=(alter db.hdc --rename NAME=TITLE --add 'PHONE C(12)')
for change in altered:"${alter_line[*]}" marked:"set-codepage db.dbf utf-8" transcoded:"transcode db.hdc cp850"; do
  rm -rf "${change%%:*}" && cp -r base "${change%%:*}"
  if [ "${change%%:*}" = altered ]; then
    (cd altered && "$tally" "${alter_line[@]}" >/dev/null 2>&1) || exit 1
  else
    # shellcheck disable=SC2086
    (cd "${change%%:*}" && "$tally" ${change#*:} >/dev/null 2>&1) || exit 1
  fi
done
# The code page mark of the table in folder $1.
mark_of() { od -An -tu1 -j29 -N1 "$1/db.dbf" | tr -d ' '; }

# Every live record as "number<tab>bytes", in record order.
live_records() { (cd "$1" && "$tally" list db.hdc --no-index); }

survived=0
lost=0
behind=0
for ((k = 1; k <= kills; k++)); do
  rm -rf run && cp -r base run
  # cp -r copies in inode order and does not keep the files' times, so the
  # table may come out newer than its indices or not. Both on purpose: on
  # every other kill the indices are older than the table, as after another
  # program's write, and the first command checks them against the table
  # before it uses them (through the record buffer it then changes).
  if ((k % 2)); then
    touch run/code.idc run/name.idc
  else
    touch -d '1 minute ago' run/code.idc run/name.idc
  fi
  case $((RANDOM % 12)) in
    0) what="reindex"; set -- reindex db.hdc ;;
    1) what="import-sdf"; set -- import-sdf db.hdc quarter.sdf ;;
    2) what="import-sdf --overwrite"; set -- import-sdf db.hdc quarter.sdf --overwrite ;;
    3) what="import-dbf"; set -- import-dbf db.hdc src.dbf ;;
    4) what="recalc"; set -- recalc db.hdc ;;
    5) what="adds"; set -- ;;
    6) what="update-sdf"; set -- update-sdf db.hdc rename.sdf ;;
    7) what="memos"; set -- ;;
    8) what="pack"; set -- pack db.hdc ;;
    9) what="alter"; set -- "${alter_line[@]}" ;;
    10) what="set-codepage"; set -- set-codepage db.dbf utf-8 ;;
    11) what="transcode"; set -- transcode db.hdc cp850 ;;
  esac
  before="$(live_records run)"
  cd run
  # In a session of its own, so that one kill -9 of the group stops the
  # loop and the tally it runs at once.
  if [ "$what" = adds ]; then
    setsid bash -c 'for i in $(seq 1 200); do "$0" add db.hdc CODE=A$i NAME=added$i QTY=$i >/dev/null 2>&1; done' \
      "$tally" &
  elif [ "$what" = memos ]; then
    setsid bash -c 'for i in $(seq 1 200); do "$0" modify db.hdc $i "NOTES=memo $i
second line" >/dev/null 2>&1; done' "$tally" &
  else
    setsid "$tally" "$@" >/dev/null 2>&1 &
  fi
  victim=$!
  # Somewhere in the command's run: from 10 ms to the longest wait (the
  # session exists by then).
  wait_ms=$((10 + (RANDOM * 32768 + RANDOM) % (longest - 9)))
  sleep "$((wait_ms / 1000)).$(printf '%03d' $((wait_ms % 1000)))"
  kill -9 -- -"$victim" 2>/dev/null || kill -9 "$victim" 2>/dev/null
  wait "$victim" 2>/dev/null
  # Nothing of the session may run on.
  while pgrep -s "$victim" >/dev/null 2>&1; do kill -9 -- -"$victim" 2>/dev/null; sleep 0.01; done
  cd ..
  # A command that writes settles what was cut short: a delete of a record
  # that is not there, which changes nothing else.
  (cd run && "$tally" delete db.hdc 99999999 >/dev/null 2>&1)
  ls run | grep -qE '\.(jnl|commit|new)$' && fail "kill $k ($what): left $(ls run | grep -E '\.(jnl|commit|new)$')"
  after="$(live_records run 2>"$tmp/err")" || { fail "kill $k ($what): the next list failed"; cat "$tmp/err"; }
  for index in code.idc name.idc; do
    "$tally" check-index "run/$index" >/dev/null 2>&1 ||
      { fail "kill $k ($what): $index fails check-index"; "$tally" check-index "run/$index" 2>&1 | head -3; }
  done
  rm -rf rebuilt && cp -r run rebuilt
  (cd rebuilt && "$tally" reindex db.hdc >/dev/null 2>&1)
  for index in code.idc name.idc; do
    if ! cmp -s <(cd run && "$tally" keys "$index" | sort) <(cd rebuilt && "$tally" keys "$index" | sort); then
      behind=$((behind + 1))
      fail "kill $k ($what): $index does not hold the table's keys"
    fi
  done
  # Records of before that are gone or changed (an overwrite or a
  # recalculation that completed changes them all, on purpose).
  case "$what" in
    memos)
      # Record by record, the memo as it was or as the loop made it; the
      # other fields as they were (TOTAL, which a modify recalculates,
      # aside).
      wrong="$(paste <(echo "$before") <(echo "$after") | awk -F'\t' '{
        n = $1; old = substr($2, 1, 26); new = substr($4, 1, 26); was = substr($2, 35); memo = substr($4, 35)
        if ($1 != $3 || old != new || (memo != was && memo != "memo " n "\\nsecond line")) print n }' | wc -l)"
      if [ "$wrong" != 0 ]; then
        fail "kill $k (memos): $wrong records neither as they were nor as changed"
        diff <(echo "$before") <(echo "$after") | head -6
      fi
      "$tally" check-memo run/db.hdc >/dev/null 2>&1 ||
        { fail "kill $k (memos): check-memo"; (cd run && "$tally" check-memo db.hdc 2>&1 | tail -3); }
      ;;
    "import-sdf --overwrite"|recalc|update-sdf)
      if [ "$what" != "import-sdf --overwrite" ] && [ "$(echo "$after" | wc -l)" != "$(echo "$before" | wc -l)" ]; then
        fail "kill $k ($what): records came or went"
      fi
      if [ "$what" = update-sdf ]; then
        renamed="$(echo "$after" | grep -c renamed)"
        if [ "$renamed" != 0 ] && [ "$renamed" != "$(echo "$after" | wc -l)" ]; then
          fail "kill $k (update-sdf): $renamed of $(echo "$after" | wc -l) records updated"
        fi
      fi
      if [ "$what" = recalc ]; then
        # All recalculated or none: every TOTAL blank, or every TOTAL set.
        set_count="$(echo "$after" | awk -F'\t' 'substr($2, 27, 8) !~ /^ *$/' | wc -l)"
        if [ "$set_count" != 0 ] && [ "$set_count" != "$(echo "$after" | wc -l)" ]; then
          fail "kill $k (recalc): $set_count of $(echo "$after" | wc -l) records recalculated"
        fi
      fi
      ;;
    alter)
      # The old definition with the old table, or the new with the new:
      # each record then as it was, with PHONE's blanks at its end.
      if cmp -s run/db.hdc base/db.hdc; then
        [ "$after" = "$before" ] || fail "kill $k (alter): the old definition over changed records"
      elif cmp -s run/db.hdc altered/db.hdc; then
        [ "$after" = "$(live_records altered)" ] || fail "kill $k (alter): the new definition over records not altered"
      else
        fail "kill $k (alter): the definition is neither the old one nor the new"
      fi
      ;;
    set-codepage|transcode)
      # The records' bytes as they were (their text is ASCII); the mark, and
      # the .cpg, both old or both new.
      [ "$after" = "$before" ] || fail "kill $k ($what): the records changed"
      done_folder="$([ "$what" = transcode ] && echo transcoded || echo marked)"
      if [ "$(mark_of run)" = "$(mark_of base)" ]; then
        [ ! -e run/db.cpg ] || fail "kill $k ($what): a .cpg beside the old mark"
      elif [ "$(mark_of run)" = "$(mark_of "$done_folder")" ]; then
        cmp -s run/db.cpg "$done_folder/db.cpg" 2>/dev/null || [ ! -e "$done_folder/db.cpg" ] ||
          fail "kill $k ($what): the new mark without its .cpg"
      else
        fail "kill $k ($what): a mark neither old nor new"
      fi
      ;;
    pack)
      # Packed or not, the live records are the same bytes in the same
      # order; only their numbers may change.
      cmp -s <(echo "$before" | cut -f2) <(echo "$after" | cut -f2) ||
        fail "kill $k (pack): the live records changed"
      # Their memos (in the list above) read from a sound memo file, old or
      # compacted.
      "$tally" check-memo run/db.hdc >/dev/null 2>&1 ||
        { fail "kill $k (pack): check-memo"; (cd run && "$tally" check-memo db.hdc 2>&1 | tail -3); }
      ;;
    *)
      missing="$(comm -23 <(echo "$before" | sort) <(echo "$after" | sort) | wc -l)"
      lost=$((lost + missing))
      [ "$missing" = 0 ] || fail "kill $k ($what): $missing records of before lost"
      ;;
  esac
  survived=$((survived + 1))
  echo "kill $k: $what"
done
echo "$survived kills, $lost records lost, $behind indices not matching their table"
finish "kill test passed"
