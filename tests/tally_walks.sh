#!/usr/bin/env bash
# Walks in index order on one core and on many give the same bytes: list,
# keys, every export, a report and recalc, on a table of 30,000 records with
# duplicate keys, deleted records, a criterion and an index whose ranges are
# uneven (a region of its keys deleted record by record, more keys added
# one by one). list and keys are also checked against a model of the key
# order made here. Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
cd "$tmp"

# people.dbf: NAME C 12 (about 300 distinct, in both cases), CITY C 8,
# AMOUNT N 8 2, BORN D 8, TWICE N 9 2 (calculated); every 13th record is
# deleted.
/usr/bin/python3 - <<'PY'
import struct
fields = [(b"NAME", b"C", 12, 0), (b"CITY", b"C", 8, 0), (b"AMOUNT", b"N", 8, 2), (b"BORN", b"D", 8, 0),
          (b"TWICE", b"N", 9, 2)]
n = 30000
length = 1 + sum(f[2] for f in fields)
header = 32 + 32 * len(fields) + 1
out = bytearray(struct.pack("<BBBBIHH20x", 3, 124, 1, 1, n, header, length))
for name, kind, size, dec in fields:
    out += struct.pack("<11sc4xBB14x", name, kind, size, dec)
out += b"\r"
cities = [b"Leiden", b"Basel", b"Ghent", b"Turku", b"Porto"]
for r in range(1, n + 1):
    name = (b"Name%03d" % ((r * 7919) % 301))
    if r % 5 == 0:
        name = name.lower()
    rec = b"*" if r % 13 == 0 else b" "
    rec += name.ljust(12) + cities[r % 5].ljust(8) + (b"%8.2f" % ((r * 37) % 100000 / 100)) + \
        (b"%04d%02d%02d" % (1950 + r % 50, 1 + r % 12, 1 + r % 28)) + b" " * 9
    out += rec
out += b"\x1a"
open("people.dbf", "wb").write(out)
PY
cat >people.hdc <<'EOF'
DBF=people.dbf
INDEX=name.idc [NAME]
INDEX=city.idc [CITY] STRCAT [NAME]
NNAME
TC
L12
NCITY
TC
L8
NAMOUNT
TN
L8
D2
NBORN
TD
L8
NTWICE
TN
L9
D2
(AMOUNT * 2)*M
EOF
cat >people.rep <<'EOF'
FDECLARE COUNT
FDECLARE TOTAL
:DETAIL
NAME
=14
CITY
=24
AMOUNT
/1
COUNT := COUNT + 1 ::
TOTAL := TOTAL + AMOUNT ::
:TOTAL
COUNT
=10
TOTAL
/1
EOF
"$tally" reindex --quiet people.hdc 2>/dev/null || fail "reindex"
# Uneven ranges: the keys of one region deleted entry by entry, and keys
# added one by one where the rebuilt tree was even.
region="$(/usr/bin/python3 - <<'PY'
data = open("people.dbf", "rb").read()
header, length = int.from_bytes(data[8:10], "little"), int.from_bytes(data[10:12], "little")
rows = [r for r in range(1, 30001)
        if data[header + (r - 1) * length] != 42 and b"Name100" <= data[header + (r - 1) * length + 1:][:7] <= b"Name130"]
print(" ".join(map(str, rows[::2][:200])))
PY
)"
for r in $region; do "$tally" delete people.hdc "$r" || fail "delete $r"; done
for k in $(seq 1 60); do "$tally" add people.hdc "NAME=Name$((k * 5 % 301))" CITY=Added AMOUNT=$k >/dev/null || fail "add $k"; done

# The model: the live records in key order (equal keys in record order for
# the rebuilt entries, then in the order they were added).
/usr/bin/python3 - <<'PY' >model_list.txt
data = open("people.dbf", "rb").read()
n = int.from_bytes(data[4:8], "little")
header = int.from_bytes(data[8:10], "little")
length = int.from_bytes(data[10:12], "little")
live = []
for r in range(1, n + 1):
    rec = data[header + (r - 1) * length: header + r * length]
    if rec[:1] != b"*":
        live.append((rec[1:13].rstrip(b" "), r, rec[1:]))
live.sort(key=lambda e: (e[0], e[1]))
import sys
for key, r, rec in live:
    sys.stdout.buffer.write(b"%d\t" % r + rec + b"\n")
PY
awk -F'\t' '{ print substr($2, 1, 12) "\t" $1 }' model_list.txt >model_keys.txt

for workers in 1 2 5 16; do
  export TALLY_WORKERS=$workers
  out="w$workers"
  mkdir "$out"
  "$tally" list people.hdc >"$out/list.txt" || fail "list, $workers workers"
  "$tally" list people.hdc --index city.idc --where 'AMOUNT > 300' >"$out/list_where.txt" || fail "list --where"
  "$tally" keys name.idc >"$out/keys.txt" || fail "keys, $workers workers"
  for kind in csv sdf dbf sql xlsx; do
    "$tally" "export-$kind" --quiet people.hdc "$out/all.$kind" 2>/dev/null || fail "export-$kind, $workers workers"
    "$tally" "export-$kind" --quiet people.hdc "$out/where.$kind" --index city.idc --where 'AMOUNT < 500' \
      2>/dev/null || fail "export-$kind --where, $workers workers"
  done
  "$tally" report --quiet people.hdc people.rep "$out/report.txt" --where 'CITY != "Basel"' 2>/dev/null ||
    fail "report, $workers workers"
  cp people.dbf "$out/recalc.dbf"
  cp people.hdc "$out/recalc.hdc"
  sed -i "s|^DBF=.*|DBF=recalc.dbf|" "$out/recalc.hdc"
  (cd "$out" && cp ../name.idc ../city.idc . && "$tally" recalc --quiet recalc.hdc --where 'AMOUNT > 100' 2>/dev/null) ||
    fail "recalc, $workers workers"
  unset TALLY_WORKERS
done

cmp -s w1/list.txt model_list.txt || fail "list is not the key order of the live records"
cmp -s w1/keys.txt model_keys.txt || fail "keys is not the key order of the live records"
[ "$(wc -l <w1/list.txt)" -gt 27000 ] || fail "list: too few lines"
[ -s w1/list_where.txt ] && [ "$(wc -l <w1/list_where.txt)" -lt "$(wc -l <w1/list.txt)" ] ||
  fail "list --where selects some records"
for workers in 2 5 16; do
  for f in list.txt list_where.txt keys.txt all.csv where.csv all.sdf where.sdf all.dbf where.dbf all.sql where.sql \
           report.txt recalc.dbf; do
    cmp -s "w1/$f" "w$workers/$f" || fail "$f differs between 1 and $workers workers"
  done
  # A workbook's zip records the time it was written: its sheets are compared.
  for f in all.xlsx where.xlsx; do
    /usr/bin/python3 - "w1/$f" "w$workers/$f" <<'PY' || fail "$f differs between 1 and $workers workers"
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])
names = sorted(n for n in a.namelist() if n.startswith("xl/worksheets/") or n == "xl/sharedStrings.xml")
sys.exit(0 if names and all(a.read(n) == b.read(n) for n in names) and
         names == sorted(n for n in b.namelist() if n in names) else 1)
PY
  done
done
cmp -s w1/recalc.dbf people.dbf && fail "recalc changed nothing"

# A dBASE III memo table of 120,000 records (more than one batch of rows),
# a memo on every third record, in record order, with what makes a row say
# something: a memo block past the file's end (record 500), a memo of
# binary data (777), invalid numbers (1000, 2000, 90000), a euro sign,
# which cp850 cannot hold (record 60001); every 11th record deleted.
# export-csv in record and index order, with and without a criterion, on
# 1 to 16 workers: the same bytes, the same messages in the same order.
/usr/bin/python3 - <<'PY'
import struct
n = 120000
fields = [(b"NAME", b"C", 12, 0), (b"NOTES", b"M", 10, 0), (b"AMOUNT", b"N", 8, 2)]
length = 1 + sum(f[2] for f in fields)
header = 32 + 32 * len(fields) + 1
out = bytearray(struct.pack("<BBBBIHH20x", 0x83, 124, 1, 1, n, header, length))
for name, kind, size, dec in fields:
    out += struct.pack("<11sc4xBB14x", name, kind, size, dec)
out += b"\r"
memo = bytearray(512)
for r in range(1, n + 1):
    block = b" " * 10
    if r % 3 == 0 or r in (777, 60001):
        text = b"note %d" % r + (b", with \"quotes\"" if r % 7 == 0 else b"") + \
            (b"\r\nsecond line" if r % 5 == 0 else b"") + (b" caf\xe9" if r % 13 == 0 else b"")
        if r == 777:
            text = b"GIF89a\x00\x01\x02binary"
        if r == 60001:
            text = b"price in \x80"
        block = b"%10d" % (len(memo) // 512)
        memo += text + b"\x1a\x1a"
        memo += b"\0" * (-len(memo) % 512)
    if r == 500:
        block = b"%10d" % 999999
    amount = b"%8.2f" % ((r * 37) % 100000 / 100)
    if r in (1000, 2000, 90000):
        amount = b"  12x.50"
    rec = (b"*" if r % 11 == 0 else b" ") + (b"Name%05d" % ((r * 7919) % 30011)).ljust(12) + block + amount
    out += rec
out += b"\x1a"
memo[0:4] = struct.pack("<I", len(memo) // 512)
memo[16] = 3
open("notes.dbf", "wb").write(out)
open("notes.dbt", "wb").write(memo)
PY
printf 'DBF=notes.dbf\nINDEX=notes.idc [NAME]\nNNAME\nTC\nL12\nNNOTES\nTM\nL10\nNAMOUNT\nTN\nL8\nD2\n' >notes.hdc
"$tally" reindex --quiet notes.hdc 2>/dev/null || fail "reindex notes"
for workers in 1 2 5 16; do
  export TALLY_WORKERS=$workers
  out="w$workers"
  for order in --no-index ""; do
    for where in "" "AMOUNT > 300"; do
      name="$out/notes${order:-index}${where:+-where}"
      "$tally" export-csv notes.hdc "$name.csv" --quiet $order ${where:+--where "$where"} 2>"$name.err" ||
        fail "export-csv of the memo table $order ${where:+--where}, $workers workers"
    done
    # A euro sign cp850 cannot hold ends the export, leaving no file.
    "$tally" export-csv notes.hdc "$out/notes${order:-index}.cp850" --quiet $order --encoding cp850 \
      >/dev/null 2>"$out/notes${order:-index}.cp850.err" && fail "export-csv to cp850 $order succeeded"
    [ -e "$out/notes${order:-index}.cp850" ] && fail "export-csv to cp850 $order left its file"
  done
  unset TALLY_WORKERS
done
grep -q "Record 500: memo field NOTES cannot be read" w1/notes--no-index.err || fail "no word of record 500's memo"
grep -q "Record 777: memo field NOTES holds binary data" w1/notes--no-index.err && fail "the memo warning is said twice"
grep -q "Field AMOUNT of record 1000 holds " w1/notes--no-index.err || fail "no word of record 1000's amount"
[ "$(grep -c AMOUNT w1/notes--no-index.err)" = 1 ] || fail "the invalid amounts are not said once"
grep -q "Record 60001: field NOTES holds a character that" w1/notes--no-index.cp850.err || fail "no word of the euro sign"
[ "$(grep -c '"note 21, with ""quotes""' w1/notes--no-index.csv)" = 1 ] || fail "the memo text is not in the CSV"
cmp -s w1/notes--no-index.csv w1/notesindex.csv && fail "index order is record order"
[ "$(sort w1/notes--no-index.csv | md5sum)" = "$(sort w1/notesindex.csv | md5sum)" ] ||
  fail "index order holds other rows than record order"
[ "$(wc -l <w1/notes--no-index.csv)" -gt 109000 ] || fail "the memo CSV is short"
for workers in 2 5 16; do
  for f in w1/notes*; do
    cmp -s "$f" "w$workers/${f#w1/}" || fail "${f#w1/} differs between 1 and $workers workers"
  done
done

# Too little address space for the workers' stacks (a thread that cannot
# be started leaves its share to the caller's thread) or for a batch (the
# command fails with the system's message): never a crash, never other
# bytes.
succeeded=0
for kib in 20000 30000 40000 50000 60000 80000 120000; do
  (ulimit -v "$kib"; TALLY_WORKERS=16 "$tally" list people.hdc >limited.txt 2>limited.err)
  status=$?
  if [ "$status" = 0 ]; then
    succeeded=$((succeeded + 1))
    cmp -s limited.txt w1/list.txt || fail "list within $kib KiB: other bytes"
  elif [ "$status" != 1 ] || [ "$(cat limited.err)" != "Cannot allocate memory" ]; then
    fail "list within $kib KiB: exit $status, $(head -c 300 limited.err)"
  fi
done
[ "$succeeded" -gt 0 ] || fail "list ran within no limit"

finish "walks on one core and on many"
