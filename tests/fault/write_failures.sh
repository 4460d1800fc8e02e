#!/usr/bin/env bash
# Every write of a command failing in turn: the command is run once to count
# its writes to files, then once more for each of them with the disk failing
# at exactly that write (testing/write_failure_shim.cpp, ENOSPC). The same
# for the other faults of the shim: the disk staying full from that write
# on, that flush (fsync) failing with EIO, that rename failing. After each
# run:
# - the command failed with exit 1 and said why (or completed, exit 0, and
#   then left exactly what a run without failure leaves);
# - every index passes check-index and holds exactly the entries a rebuild
#   of the table gives (no key lost, none left over: the state compared
#   below includes every index's entries, and the states before and after
#   a run without failure are checked against a rebuild);
# - the table's file is as long as its header's count says;
# - python3-dbfread reads the same records as before the command (or as
#   after it, when it completed), and so does any file the command exports.
# Arguments: the build folder, then optionally FAULT=write (the default),
# FAULT=write-forever, FAULT=fsync or FAULT=rename, then the commands to
# sweep (all of them by default), so that ctest runs each pair as its own
# test.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/expect.bash"
build="$(dirname "$tally")"
shift
fault=write
case "${1:-}" in FAULT=*) fault="${1#FAULT=}"; shift ;; esac
case "$fault" in
  write) fault_env() { echo "TALLY_FAIL_WRITE=$1"; }; count_file=writes ;;
  write-forever) fault_env() { echo "TALLY_FAIL_WRITE=$1 TALLY_FAIL_FOREVER=1"; }; count_file=writes ;;
  fsync) fault_env() { echo "TALLY_FAIL_FSYNC=$1"; }; count_file=fsyncs ;;
  rename) fault_env() { echo "TALLY_FAIL_RENAME=$1"; }; count_file=renames ;;
  *) echo "unknown fault $fault"; exit 2 ;;
esac
shim="$(ls "$build"/libtally_write_failure.so 2>/dev/null || ls "$build"/tally_write_failure.so)"
cd "$tmp"

# The database every run starts from: three indices (one case-folded, one
# on the calculated field, so that recalc changes keys), a modify-time
# calculation for recalc, a deleted record, and a memo field with notes in
# some records (its memo file is written by add, modify, import-csv and
# export-dbf, and copied by the replacing commands).
mkdir base && cd base
cat >db.hdc <<'HDC'
INDEX=code.idc [CODE]
INDEX=name.idc STRUPR [NAME]
INDEX=total.idc [TOTAL]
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
NTOTAL
TN
L7
R6
(([QTY] * 2) FFORMAT "%7.0f")*M
NNOTES
TM
L10
R7
HDC
"$tally" create db.hdc || exit 1
for i in 1 2 3 4 5 6; do "$tally" add db.hdc CODE=C$i NAME=name$((7 - i)) QTY=$i >/dev/null || exit 1; done
for i in 1 3 4; do "$tally" modify db.hdc $i "NOTES=note $i
second line" || exit 1; done
"$tally" delete db.hdc 4 || exit 1
printf 'S1   sdf one        7\r\nS2   sdf two        8\r\nS3   Sdf three      9\r\n' >in.sdf
printf 'code,name,qty,notes\r\nV1,csv one,4,"csv\r\nnote"\r\nV2,Csv two,5,\r\n' >in.csv
printf 'code.idc 1 5 NAME 6 12\r\nC2   renamed two\r\nC5   Renamed five\r\n' >up.sdf
"$tally" export-dbf db.hdc src.dbf --where '[QTY] < 4' 2>/dev/null || exit 1
cd ..

# The command lines swept, by name.
declare -A lines=(
  [add]="add db.hdc CODE=Z9 NAME=zinc QTY=5"
  [modify]="modify db.hdc 2 CODE=Y8 NAME=Yarn"
  [add-memo]="add db.hdc CODE=Z8 NAME=memo QTY=1 NOTES=new"
  [modify-memo]="modify db.hdc 3 NOTES=changed"
  [delete]="delete db.hdc 3"
  [undelete]="undelete db.hdc 4"
  [reindex]="reindex db.hdc"
  [import-sdf]="import-sdf db.hdc in.sdf"
  [import-sdf-overwrite]="import-sdf db.hdc in.sdf --overwrite"
  [import-dbf]="import-dbf db.hdc src.dbf"
  [import-csv]="import-csv db.hdc in.csv"
  [export-dbf]="export-dbf db.hdc out.dbf"
  [export-sql]="export-sql db.hdc out.sql"
  [export-csv]="export-csv db.hdc out.csv"
  [export-xlsx]="export-xlsx db.hdc out.xlsx"
  [recalc]="recalc db.hdc"
  [update-sdf]="update-sdf db.hdc up.sdf"
  [pack]="pack db.hdc --map map.txt"
  [transcode]="transcode db.hdc cp850"
  [alter]="alter db.hdc --rename NAME=TITLE --change 'QTY N(6,1)' --add 'PHONE C(9)'"
  [set-codepage]="set-codepage db.dbf utf-8"
)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(add modify add-memo modify-memo delete undelete reindex import-sdf import-sdf-overwrite
                                  import-dbf import-csv export-dbf export-sql export-csv export-xlsx recalc update-sdf pack
                                  transcode alter set-codepage)

# states DIR...: writes DIR/state for each DIR: what a user and a peer see
# of the database there, one text: dbfread's records (live and deleted) of
# the table and of out.dbf, the table's length against its count, every
# index's entries, and whether the script and the workbook of the other
# exports are there whole (the script's bytes; the workbook read by
# openpyxl), with nothing left beside them. One python for all of them: its start costs more than
# the rest.
states() {
  /usr/bin/python3 - "$tally" "$@" <<'PY'
import dbfread, os, struct, subprocess, sys
tally = sys.argv[1]
for folder in sys.argv[2:]:
  lines = []
  for name in ('db.dbf', 'out.dbf'):
    path = os.path.join(folder, name)
    if not os.path.exists(path): lines.append(name + ' absent'); continue
    try:
      t = dbfread.DBF(path, raw=True)
      lines.append('%s live %r' % (name, [tuple(r.values()) for r in t]))
      lines.append('%s deleted %r' % (name, [tuple(r.values()) for r in t.deleted]))
      # The memos as a peer reads them, through the pointers above.
      m = dbfread.DBF(path, encoding='latin-1')
      memos = [f.name for f in m.fields if f.type == 'M']
      if memos:
        lines.append('%s memos %r' % (name, [[r[f] for f in memos] for r in list(m) + list(m.deleted)]))
    except Exception as e:
      lines.append('%s unreadable: %r' % (name, e))
    head = open(path, 'rb').read(32)
    count, header, length = struct.unpack('<IHH', head[4:12])
    # The code page mark, and the layout of the fields.
    lines.append('%s mark %d, header %r' % (name, head[29], open(path, 'rb').read(header)[32:]))
    size = os.path.getsize(path)
    if size != header + count * length: lines.append('%s holds %d bytes for %d records' % (name, size, count))
  for name in ('out.sql', 'out.csv', 'out.xlsx'):
    path = os.path.join(folder, name)
    if os.path.exists(path + '.new'): lines.append(name + '.new left behind')
    if not os.path.exists(path): lines.append(name + ' absent'); continue
    if name.endswith(('.sql', '.csv')):
      lines.append(name + ' ' + repr(open(path, 'rb').read()))
      continue
    try:
      import openpyxl
      sheet = openpyxl.load_workbook(path).active
      lines.append(name + ' ' + repr([[c.value for c in row] for row in sheet.iter_rows()]))
    except Exception as e:
      lines.append('%s unreadable: %r' % (name, e))
  # The definition and the table's .cpg, which alter and set-codepage write.
  for name in ('db.hdc', 'db.cpg'):
    path = os.path.join(folder, name)
    lines.append(name + ' ' + (repr(open(path, 'rb').read()) if os.path.exists(path) else 'absent'))
  # pack's map: there, whole, only when the pack was made.
  map_path = os.path.join(folder, 'map.txt')
  if os.path.exists(map_path): lines.append('map.txt ' + repr(open(map_path, 'rb').read()))
  for index in ('code.idc', 'name.idc', 'total.idc'):
    keys = subprocess.run([tally, 'keys', index], cwd=folder, capture_output=True)
    lines.append(index + '\n' + keys.stdout.decode('latin-1') + keys.stderr.decode('latin-1'))
  open(os.path.join(folder, 'state'), 'w').write('\n'.join(lines) + '\n')
PY
}

# checked DIR: every index passes check-index, and the memo file
# check-memo. Prints what is wrong.
checked() {
  local dir="$1" index
  for index in code.idc name.idc total.idc; do
    "$tally" check-index "$dir/$index" >/dev/null 2>&1 || echo "$index fails check-index: $("$tally" check-index "$dir/$index" 2>&1 | head -3)"
  done
  (cd "$dir" && "$tally" check-memo db.hdc >/dev/null 2>&1) || echo "check-memo: $(cd "$dir" && "$tally" check-memo db.hdc 2>&1 | tail -3)"
}

# sound DIR: checked, and every index holds what a rebuild of the table
# gives. A run's state equal to one that is sound (the state before, or
# after a run without failure) is sound too, so this runs once for each.
sound() {
  local dir="$1" index
  checked "$dir"
  rm -rf rebuilt && cp -r "$dir" rebuilt && rm -f rebuilt/*.idc
  (cd rebuilt && "$tally" reindex db.hdc >/dev/null 2>&1)
  for index in code.idc name.idc total.idc; do
    if [ "$(cd "$dir" && "$tally" keys "$index" 2>&1 | sort)" != "$(cd rebuilt && "$tally" keys "$index" | sort)" ]; then
      echo "$index does not hold the live records' keys:"
      diff <(cd "$dir" && "$tally" keys "$index" 2>&1 | sort) <(cd rebuilt && "$tally" keys "$index" | sort)
    fi
  done
}

points=0
for name in "${names[@]}"; do
  # The command line as the shell reads it: a quoted argument may hold blanks.
  eval "line=(${lines[$name]})"
  rm -rf clean run.* && cp -r base clean
  (cd clean && TALLY_WRITE_COUNT="$tmp/writes" TALLY_FSYNC_COUNT="$tmp/fsyncs" TALLY_RENAME_COUNT="$tmp/renames" \
    LD_PRELOAD="$shim" "$tally" "${line[@]}" >/dev/null 2>&1) ||
    { fail "$name without failures"; continue; }
  problems="$(sound base)$(sound clean)"
  [ -z "$problems" ] || { fail "$name without failures: indices"; echo "$problems"; }
  writes="$(cat "$tmp/$count_file")"
  [ "$writes" -gt 0 ] || [ "$fault" = rename ] || fail "$name: no $count_file counted"
  declare -A status=()
  for ((n = 1; n <= writes; n++)); do
    cp -r base run.$n
    (cd run.$n && env $(fault_env $n) LD_PRELOAD="$shim" "$tally" "${line[@]}" >out 2>err)
    status[$n]=$?
    # A disk that stays full can leave a roll-back unwritten: its journal
    # stays, the message says the next command that writes puts the index
    # back, and that command (here one that finds no record 999 and changes
    # nothing else) does so as it loads.
    if ls run.$n/*.jnl >/dev/null 2>&1; then
      grep -q "by the next command that writes\|the next command that writes to it puts it back" run.$n/err ||
        { fail "$name, $fault $n failing: a journal left unsaid"; cat run.$n/err; }
      (cd run.$n && "$tally" delete db.hdc 999 >/dev/null 2>&1)
    fi
    problems="$(checked run.$n)"
    [ -z "$problems" ] || { fail "$name, $fault $n failing: indices"; echo "$problems"; cat run.$n/err; }
    # What is left beside the table after the command: nothing but its
    # files (no NAME.new, no journal, no commit file).
    leftover="$(cd run.$n && ls | grep -E '\.(new|jnl|commit)$')"
    [ -z "$leftover" ] || { fail "$name, $fault $n failing: left $leftover"; cat run.$n/err; }
  done
  runs=(base clean)
  for ((n = 1; n <= writes; n++)); do runs+=(run.$n); done
  states "${runs[@]}"
  for ((n = 1; n <= writes; n++)); do
    if [ "${status[$n]}" = 0 ]; then
      cmp -s clean/state run.$n/state ||
        { fail "$name, $fault $n failing: exit 0 but not the completed state"; cat run.$n/err; diff clean/state run.$n/state; }
    else
      [ "${status[$n]}" = 1 ] || fail "$name, $fault $n failing: exit ${status[$n]}"
      [ -s run.$n/err ] || fail "$name, $fault $n failing: exit 1 without a message"
      cmp -s base/state run.$n/state ||
        { fail "$name, $fault $n failing: the files changed"; cat run.$n/err; diff base/state run.$n/state; }
    fi
    points=$((points + 1))
  done
  unset status
  echo "$name: $writes $fault failure points"
done
finish "$points $fault failure points swept"
