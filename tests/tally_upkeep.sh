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

# --- pack -----------------------------------------------------------------
mkdir "$tmp/pack" && cd "$tmp/pack" || exit 1
make_table people.dbf 40
"$tally" make-header people.dbf base.hdc
{ echo "DBF=people.dbf"; echo "INDEX=name.idc [NAME]"; echo "INDEX=city.idc [CITY] STRCAT [BORN]"; cat base.hdc; } >people.hdc
"$tally" reindex people.hdc --quiet 2>/dev/null
"$py" -c 'import dbfread,sys; print("\n".join(repr(dict(r)) for r in dbfread.DBF(sys.argv[1], encoding="cp1252")))' people.dbf >live_before
expect "pack prints its counts" 0 "Records removed: 13, kept: 27" "" -- "$tally" pack people.hdc --map map.txt --quiet
"$py" - people.dbf live_before <<'PY' || fail "dbfread after pack"
import sys, dbfread
table = dbfread.DBF(sys.argv[1], encoding="cp1252", ignore_missing_memofile=True)
after = [repr(dict(r)) for r in table]
before = open(sys.argv[2]).read().splitlines()
assert after == before, "the live records are not those of before, in their order"
assert len(list(table.deleted)) == 0, "a deleted record is left"
assert len(table) == 27
PY
# The map: every old record, removed ones (2, 5, 8, ...) marked "-".
[ "$(sed -n '1p;2p;3p;40p' map.txt | tr '\n' ' ')" = "1 1 2 - 3 2 40 27 " ] || fail "the map: $(head -3 map.txt | tr '\n' ' ')"
[ "$(wc -l <map.txt)" = 40 ] || fail "the map has a line for each old record"
# Each index holds exactly the live records, in key order.
for index in name.idc city.idc; do
  "$tally" check-index "$index" || fail "check-index $index after pack"
done
"$tally" list people.hdc --index name.idc | cut -f1 | sort -n | tr '\n' ' ' >by_name
[ "$(cat by_name)" = "$(seq 1 27 | tr '\n' ' ')" ] || fail "the name index does not hold records 1-27: $(cat by_name)"
"$tally" list people.hdc --index name.idc | cut -c1-20 | cut -f2 >names
LC_ALL=C sort -c names || fail "the name index is out of order"
"$tally" list people.hdc --index city.idc | cut -f1 | sort -n | tr '\n' ' ' >by_city
[ "$(cat by_city)" = "$(seq 1 27 | tr '\n' ' ')" ] || fail "the city index does not hold records 1-27"
# Nothing to remove: nothing is touched.
cp people.dbf untouched.dbf
touch -d 2001-01-01 people.dbf
expect "pack with nothing deleted" 0 "Records removed: 0, kept: 27" "" -- "$tally" pack people.dbf --quiet
cmp -s people.dbf untouched.dbf && [ "$(stat -c %Y people.dbf)" = "$(date -d 2001-01-01 +%s)" ] || fail "pack of a packed table rewrote it"
# A bare table packs too, and the map may not take the table's place.
make_table bare.dbf 5
expect "the map over the table" 1 "" "Cannot write the map to bare.dbf: that file is the table bare.dbf" -- \
  "$tally" pack bare.dbf --map bare.dbf --quiet
expect "pack of a bare table" 0 "Records removed: 2, kept: 3" "" -- "$tally" pack bare.dbf --quiet

# --- pack compacts the memo file -------------------------------------------
# Tables python3-dbf writes (db3, fp, vfp), with memos of every shape, one
# record in three deleted and two memos replaced by tally; the Visual FoxPro
# one has a G field too, one of whose memos is marked an object (type 2).
mkdir "$tmp/packmemo" && cd "$tmp/packmemo" || exit 1
"$py" - <<'PY' || fail "python3-dbf memo tables"
import dbf, struct
for kind in ("db3", "fp", "vfp"):
    fields = "NAME C(10); NOTES M" + ("; PIC G" if kind == "vfp" else "")
    t = dbf.Table("m_" + kind, fields, dbf_type=kind, codepage="cp1252")
    t.open(dbf.READ_WRITE)
    for i in range(30):
        notes = ["", "line %d" % i, "first %d\r\nsecond" % i, "Caf\xe9 %d " % i + "z" * (40 * i)][i % 4]
        t.append(("n%d" % i, notes) + ((b"\x00pic%d\x00" % i,) if kind == "vfp" else ()))
    for i in range(0, 30, 3):
        dbf.delete(t[i])
    t.close()
# Record 2's picture becomes an object: its type word, at its block.
raw = bytearray(open("m_vfp.dbf", "rb").read())
header, length = struct.unpack("<HH", raw[8:12])
block = struct.unpack("<I", raw[header + length + 1 + 10 + 4:][:4])[0]
with open("m_vfp.fpt", "r+b") as f:
    size = struct.unpack(">H", f.read(8)[6:8])[0]
    f.seek(block * size)
    f.write(struct.pack(">I", 2))
PY
info_value() { "$tally" info "$1" | awk -v k="$2" '$1 == k { print $2 }'; }
for kind in db3 fp vfp; do
  t=m_$kind.dbf
  "$tally" modify $t 3 "NOTES=replaced" && "$tally" modify $t 6 "NOTES=" || fail "$kind: modify"
  "$py" -c 'import dbfread,sys; print("\n".join(repr(dict(r)) for r in dbfread.DBF(sys.argv[1], encoding="cp1252")))' $t >live_before
  dialect=$(info_value $t memo_dialect) size=$(info_value $t memo_block_size)
  in_use=$(info_value $t memo_blocks_in_use) next=$(info_value $t memo_next_free)
  expect "$kind: pack" 0 "Records removed: 10, kept: 20" "" -- "$tally" pack $t --quiet
  "$py" - $t live_before <<'PY' || fail "$kind: the peers after pack"
import sys, dbf, dbfread
table = dbfread.DBF(sys.argv[1], encoding="cp1252")
assert [repr(dict(r)) for r in table] == open(sys.argv[2]).read().splitlines(), "dbfread reads other records"
assert len(list(table.deleted)) == 0
t = dbf.Table(sys.argv[1]); t.open()
got = [(r.name.strip(), r.notes) for r in t]
want = [(r["NAME"], r["NOTES"] or "") for r in table]
assert got == want, ("python3-dbf", got, want)
PY
  [ "$(info_value $t memo_dialect) $(info_value $t memo_block_size)" = "$dialect $size" ] ||
    fail "$kind: the memo file is no longer $dialect with blocks of $size"
  after_use=$(info_value $t memo_blocks_in_use) after_next=$(info_value $t memo_next_free)
  first=$(( (512 + size - 1) / size ))
  [ "$after_use" -lt "$in_use" ] && [ "$after_next" = $((first + after_use)) ] && [ "$after_next" -lt "$next" ] ||
    fail "$kind: not compacted: $in_use blocks in use, next free $next before; $after_use and $after_next after"
  "$tally" check-memo $t | grep -qx "[0-9]* memos in $after_use blocks, 0 problems" || fail "$kind: check-memo"
  [ -z "$(ls | grep -E '\.(new|commit|jnl)$')" ] || fail "$kind: pack left $(ls | grep -E '\.(new|commit|jnl)$')"
done
"$py" - <<'PY' || fail "vfp: the object's memo kept its type"
import struct
raw = open("m_vfp.dbf", "rb").read()
header, length = struct.unpack("<HH", raw[8:12])
block = struct.unpack("<I", raw[header + 1 + 10 + 4:][:4])[0]
memo = open("m_vfp.fpt", "rb").read()
size = struct.unpack(">H", memo[6:8])[0]
kind, n = struct.unpack(">II", memo[block * size:][:8])
assert (kind, memo[block * size + 8:][:n]) == (2, b"\x00pic1\x00"), (kind, n)
PY
# A pack killed between its renames: the new table is in place, the old
# memo file not yet. A command that only reads shows no memo from the
# wrong file; the next that writes finishes the pack.
mkdir cut && cp m_fp.dbf m_fp.fpt cut/ && cd cut || exit 1
"$tally" delete m_fp.dbf 1 && "$tally" list m_fp.dbf >../cut_before && cp m_fp.dbf old.dbf && cp m_fp.fpt old.fpt &&
  "$tally" pack m_fp.dbf --quiet >/dev/null && "$tally" list m_fp.dbf >../cut_packed || fail "cut: pack"
mv m_fp.fpt m_fp.fpt.new && cp old.fpt m_fp.fpt
"$py" - <<'PY' || fail "cut: the commit file"
import struct
body = b"TCMT" + struct.pack("<II", 0xFFFFFFFF, 2)
for name in (b"m_fp.dbf.new", b"m_fp.dbf", b"m_fp.fpt.new", b"m_fp.fpt"):
    body += struct.pack("<H", len(name)) + name
h = 2166136261
for b in body:
    h = ((h ^ b) * 16777619) & 0xFFFFFFFF
open("m_fp.dbf.commit", "wb").write(body + struct.pack("<I", h))
PY
"$tally" list m_fp.dbf >listed 2>err
grep -q '(memo unavailable)' listed && ! grep -q 'line' listed &&
  grep -qx "Memo file m_fp.fpt waits for a change cut short to be finished: the memo fields of m_fp.dbf are unavailable" err ||
  { fail "cut: a reader showed memos of the wrong file"; cat listed err; }
"$tally" delete m_fp.dbf 9999 2>/dev/null
expect "cut: the next writer finishes the pack" 0 "$(cat ../cut_packed)" "" -- "$tally" list m_fp.dbf
[ ! -e m_fp.dbf.commit ] && [ ! -e m_fp.fpt.new ] || fail "cut: the pack was not finished"
cd ..

# A kept record whose memo cannot be read, and a memo file that is gone,
# stop the pack with nothing changed.
cp m_db3.dbf bad.dbf && cp m_db3.dbt bad.dbt
"$tally" delete bad.dbf 2 && "$tally" modify bad.dbf 3 "NOTES=to be lost" || fail "bad: delete, modify"
"$py" -c '
import struct
with open("bad.dbf", "r+b") as f:
    header, length = struct.unpack("<HH", f.read(12)[8:12])
    f.seek(header + 2 * length + 11)
    f.write(b"%10d" % 99999)
' || fail "bad: a pointer past the end"
cp bad.dbf bad.orig && cp bad.dbt bad.dbt.orig
expect "pack: a memo that cannot be read" 1 "" "Record 3 field NOTES: block 99999 is outside the memo file
The pack was undone: bad.dbf is as it was" -- "$tally" pack bad.dbf --quiet
cmp -s bad.dbf bad.orig && cmp -s bad.dbt bad.dbt.orig && [ -z "$(ls | grep -E '\.(new|commit)$')" ] ||
  fail "a refused pack changed the files"
mv bad.dbt gone.dbt
expect "pack: no memo file" 1 "" "Memo file bad.dbt is missing: the memo fields of bad.dbf are unavailable
Memo file bad.dbt is missing: bad.dbf cannot be packed" -- "$tally" pack bad.dbf --quiet
cmp -s bad.dbf bad.orig || fail "a pack without its memo file changed the table"

# --- set-codepage -----------------------------------------------------------
mkdir "$tmp/page" && cd "$tmp/page" || exit 1
make_table page.dbf 4
cp page.dbf before.dbf
expect "set-codepage cp850" 0 "" "" -- "$tally" set-codepage page.dbf cp850
[ "$(cmp -l page.dbf before.dbf | tr -s " ")" = " 30 2 3" ] || fail "set-codepage changed more than the mark: $(cmp -l page.dbf before.dbf)"
expect "info reads the new mark" 0 "codepage cp850 header" "" -- bash -c "'$tally' info page.dbf | tail -1"
"$py" -c 'import dbfread,sys; t=dbfread.DBF(sys.argv[1]); sys.exit(0 if t.encoding=="cp850" else 1)' page.dbf ||
  fail "dbfread does not read the mark as cp850"
expect "set-codepage utf-8 writes the .cpg" 0 "" "" -- "$tally" set-codepage page.dbf utf-8
[ "$(cat page.cpg)" = "UTF-8" ] && [ "$(cmp -l page.dbf before.dbf | tr -s " ")" = " 30 0 3" ] || fail "set-codepage utf-8"
expect "info reads the .cpg" 0 "codepage utf-8 cpg" "" -- bash -c "'$tally' info page.dbf | tail -1"
expect "a marked page drops the .cpg" 0 "" "Removed page.cpg, which named another code page" -- \
  "$tally" set-codepage page.dbf cp1252
cmp -s page.dbf before.dbf && [ ! -e page.cpg ] || fail "set-codepage cp1252 did not restore the table"
expect "an unknown page" 1 "" "Unknown codepage klingon" -- "$tally" set-codepage page.dbf klingon
cmp -s page.dbf before.dbf || fail "a refused set-codepage changed the table"

# --- transcode --------------------------------------------------------------
mkdir "$tmp/transcode" && cd "$tmp/transcode" || exit 1
make_table t.dbf 12
"$tally" make-header t.dbf base.hdc
{ echo "DBF=t.dbf"; echo "INDEX=city.idc [CITY]"; cat base.hdc; } >t.hdc
"$tally" reindex t.hdc --quiet 2>/dev/null
"$py" -c 'import dbfread,sys; t=dbfread.DBF(sys.argv[1]); print([dict(r) for r in t], [dict(r) for r in t.deleted])' t.dbf >before
cp t.dbf t.orig; cp city.idc city.orig
expect "a character cp866 cannot hold" 1 "" "Record 1, field CITY: character U+00FC cannot be held in cp866
Nothing was changed: t.dbf and its indices are as they were" -- "$tally" transcode t.hdc cp866 --quiet
cmp -s t.dbf t.orig && cmp -s city.idc city.orig && [ ! -e t.dbf.new ] || fail "a refused transcode changed the files"
# dbfread reads no .cpg: it is told utf-8, and reads cp850 from the mark.
for page in utf-8 cp850; do
  note=""
  [ "$page" = cp850 ] && note="Removed t.cpg, which named another code page"
  expect "transcode into $page" 0 "" "$note" -- "$tally" transcode t.hdc "$page" --quiet
  "$py" -c 'import dbfread,sys; t=dbfread.DBF(sys.argv[1], encoding=sys.argv[2]); print([dict(r) for r in t], [dict(r) for r in t.deleted])' t.dbf "$page" >after
  cmp -s before after || fail "dbfread reads other values after transcoding into $page"
  "$tally" check-index city.idc || fail "check-index after transcoding into $page"
done
[ ! -e t.cpg ] || fail "a .cpg for utf-8 left beside a cp850 table"
# The memo texts are converted too: python3-dbf's db3, fp and vfp tables
# (a deleted record's memo among them, and in the vfp one a G field whose
# bytes stay as they are), read back by both peers in the new page.
"$py" - <<'PY' || fail "python3-dbf memo tables to transcode"
import dbf
for kind in ("db3", "fp", "vfp"):
    t = dbf.Table("tm_" + kind, "NAME C(10); NOTES M" + ("; PIC G" if kind == "vfp" else ""), dbf_type=kind,
                  codepage="cp1252")
    t.open(dbf.READ_WRITE)
    for row in (("Zoe", "Caf\xe9 cr\xe8me\r\n\xe0 la carte"), ("plain", ""), ("gone", "M\xfcller " * 200)):
        t.append(row + ((b"\x00\xe9\x82\x00",) if kind == "vfp" else ()))
    dbf.delete(t[2])
    t.close()
PY
for kind in db3 fp vfp; do
  "$py" -c 'import dbfread,sys; t=dbfread.DBF(sys.argv[1], encoding="cp1252"); print([dict(r) for r in t], [dict(r) for r in t.deleted])' tm_$kind.dbf >before
  cp tm_$kind.dbf orig.dbf; cp tm_$kind.??t orig.memo
  expect "$kind: a memo character cp866 cannot hold" 1 "" "Record 1, field NOTES: character U+00E9 cannot be held in cp866
Nothing was changed: tm_$kind.dbf and its indices are as they were" -- "$tally" transcode tm_$kind.dbf cp866 --quiet
  cmp -s tm_$kind.dbf orig.dbf && cmp -s tm_$kind.??t orig.memo && [ -z "$(ls | grep -E '\.(new|commit)$')" ] ||
    fail "$kind: a refused transcode changed the files"
  expect "$kind: transcode with memos" 0 "" "" -- "$tally" transcode tm_$kind.dbf cp850 --quiet
  "$py" - tm_$kind.dbf before <<'PY' || fail "$kind: the peers read other memos after transcoding"
import sys, dbf, dbfread
t = dbfread.DBF(sys.argv[1], encoding="cp850")
assert repr([dict(r) for r in t]) + " " + repr([dict(r) for r in t.deleted]) == open(sys.argv[2]).read().strip()
u = dbf.Table(sys.argv[1], codepage="cp850"); u.open()
assert [r.notes for r in u] == [r["NOTES"] or "" for r in list(t) + list(t.deleted)], [r.notes for r in u]
raw = open(sys.argv[1].replace(".dbf", ".fpt" if "db3" not in sys.argv[1] else ".dbt"), "rb").read()
assert b"Caf\x82 cr\x8ame" in raw, "the memo's bytes are not cp850's"
PY
  "$tally" check-memo tm_$kind.dbf | grep -q ", 0 problems$" || fail "$kind: check-memo after transcode"
done

printf 'DBF=t.dbf\nCODEPAGE=cp850\nNNAME\n' >named.hdc
expect "a definition naming the page" 1 "" "The definition names the code page (CODEPAGE=cp850): transcode the table t.dbf itself" -- \
  "$tally" transcode named.hdc cp1252 --quiet

# --- alter ----------------------------------------------------------------
mkdir "$tmp/alter" && cd "$tmp/alter" || exit 1
make_table a.dbf 9
cp a.dbf a.orig
expect "alter: several steps in one run" 0 "" "" -- "$tally" alter a.dbf --add 'PHONE C(15)' --drop FAX \
  --rename CITY=TOWN --change 'AMOUNT N(12,3)' --change 'NAME C(20)' --quiet
"$py" - a.orig a.dbf <<'PY' || fail "dbfread after alter"
import sys, dbfread
old, new = (dbfread.DBF(p, encoding="cp1252") for p in sys.argv[1:])
assert [(f.name, f.type, f.length, f.decimal_count) for f in new.fields] == [
    ("NAME", "C", 20, 0), ("TOWN", "C", 10, 0), ("AMOUNT", "N", 12, 3), ("BORN", "D", 8, 0), ("PAID", "L", 1, 0),
    ("PHONE", "C", 15, 0)], new.fields
for which in ("records", "deleted"):
    for a, b in zip(getattr(old, which) if which == "deleted" else old, getattr(new, which) if which == "deleted" else new):
        assert (a["NAME"], a["CITY"], a["AMOUNT"], a["BORN"], a["PAID"]) == (b["NAME"], b["TOWN"], b["AMOUNT"], b["BORN"], b["PAID"]), (a, b)
        assert b["PHONE"] == ""
assert len(list(old.deleted)) == len(list(new.deleted)) == 3
raw = open(sys.argv[2], "rb").read()
assert b"     -30.000" in raw, "AMOUNT not written with three decimals"
PY
cp a.orig b.dbf
expect "a value that does not fit refuses the whole change" 1 "" "Record 1, field AMOUNT: Value -30.00 does not fit field AMOUNT
Nothing was changed: b.dbf is as it was" -- "$tally" alter b.dbf --change 'AMOUNT N(4,1)' --add 'X C(2)' --quiet
cmp -s b.dbf a.orig && [ ! -e b.dbf.new ] || fail "a refused alter changed the table"
expect "no such field" 1 "" "No field NOPE in b.dbf" -- "$tally" alter b.dbf --drop NOPE
cmp -s b.dbf a.orig || fail "a refused alter changed the table"

# --- alter of a definition: its field lines, keys and calculations follow ----
mkdir "$tmp/alterdef" && cd "$tmp/alterdef" || exit 1
make_table t.dbf 9
# DOS line ends, a comment, a label, a second page (HIGH=4), a calculation
# looking the table itself up, and a field section ended by a blank line.
printf '%s\r\n' 'DBF=t.dbf' 'HIGH=4' 'INDEX=city.idx STRUPR CITY STRCAT [CITY,1,4]' 'INDEX=amt.idx AMOUNT FFORMAT "%10.2f"' \
  '* CITY in a comment stays' 'NNAME' 'PWho:' 'L12' 'C10' 'R3' '(STRUPR [NAME] STRCAT [PAID])*M' 'NCITY' 'R4' \
  'NAMOUNT' 'TN' 'L8.2' 'R5' 'N' 'PTotals below' 'R6' 'NFAX' 'R7' \
  '(LU_DBF "t.dbf", LU_IDC "city.idx", LU_KEY "CITY", LU_FIELD "CITY") *A' '' 'NCITY after the section' >t.hdc
"$tally" reindex t.hdc --quiet 2>/dev/null
mkdir orig && cp t.dbf t.hdc city.idx amt.idx orig/
unchanged() {  # unchanged WHAT: every file as it was, nothing left beside them
  for f in t.dbf t.hdc city.idx amt.idx; do cmp -s "$f" "orig/$f" || fail "$1: $f changed"; done
  for f in *.new *.commit; do [ -e "$f" ] && fail "$1: $f left behind"; done
}
expect "drop a field of a key" 1 "" "Field CITY cannot be dropped: the key of index city.idx uses it (STRUPR CITY STRCAT [CITY,1,4])" -- \
  "$tally" alter t.hdc --drop CITY --quiet
unchanged "drop a field of a key"
expect "drop a field of a calculation" 1 "" \
  "Field PAID cannot be dropped: the calculation of field NAME uses it ((STRUPR [NAME] STRCAT [PAID])*M)" -- \
  "$tally" alter t.hdc --drop PAID --quiet
unchanged "drop a field of a calculation"
expect "drop a field of the form" 1 "" "Field FAX cannot be dropped: it is on the form (line 21 of t.hdc)" -- \
  "$tally" alter t.hdc --add 'X C(2)' --drop FAX --quiet
unchanged "drop a field of the form"
expect "a value that does not fit" 1 "" "Record 1, field AMOUNT: Value -30.00 does not fit field AMOUNT
Nothing was changed: t.dbf, its indices and its definition are as they were" -- \
  "$tally" alter t.hdc --change 'AMOUNT N(4,1)' --quiet
unchanged "a value that does not fit"

expect "alter of a definition" 0 "" "" -- "$tally" alter t.hdc --rename CITY=TOWN --change 'AMOUNT N(12,3)' \
  --drop BORN --add 'PHONE C(25)' --quiet
printf '%s\r\n' 'DBF=t.dbf' 'HIGH=4' 'INDEX=city.idx STRUPR TOWN STRCAT [TOWN,1,4]' 'INDEX=amt.idx AMOUNT FFORMAT "%10.2f"' \
  '* CITY in a comment stays' 'NNAME' 'PWho:' 'L12' 'C10' 'R3' '(STRUPR [NAME] STRCAT [PAID])*M' 'NTOWN' 'R4' \
  'NAMOUNT' 'TN' 'L12.3' 'R5' 'N' 'PTotals below' 'R6' 'NFAX' 'R7' \
  '(LU_DBF "t.dbf", LU_IDC "city.idx", LU_KEY "CITY", LU_FIELD "TOWN") *A' \
  'NPHONE' 'TC' 'L25' 'C10' 'R8' 'V20' '' 'NCITY after the section' >want.hdc
cmp -s t.hdc want.hdc || { fail "the definition after alter"; diff want.hdc t.hdc; }
for f in *.new *.commit; do [ -e "$f" ] && fail "alter left $f behind"; done
expect "the rebuilt indices match the table" 0 "" "" -- "$tally" check-index t.hdc
"$py" - orig/t.dbf t.dbf <<'PY' || fail "dbfread after alter of a definition"
import sys, dbfread
old, new = (dbfread.DBF(p, encoding="cp1252") for p in sys.argv[1:])
assert [(f.name, f.type, f.length, f.decimal_count) for f in new.fields] == [
    ("NAME", "C", 12, 0), ("TOWN", "C", 10, 0), ("AMOUNT", "N", 12, 3), ("PAID", "L", 1, 0), ("FAX", "C", 8, 0),
    ("PHONE", "C", 25, 0)], new.fields
for a, b in list(zip(old, new)) + list(zip(old.deleted, new.deleted)):
    assert (a["NAME"], a["CITY"], a["AMOUNT"], a["PAID"], a["FAX"]) == (b["NAME"], b["TOWN"], b["AMOUNT"], b["PAID"], b["FAX"]), (a, b)
    assert b["PHONE"] == ""
assert len(list(old)) == len(list(new)) == 6 and len(list(new.deleted)) == 3
PY
# --- An alter cut short after its commit file: the next writer finishes it --
# The new table, indices and definition beside the old ones, and the commit
# file that names them, as a kill right after writing it leaves them.
mkdir "$tmp/cutshort" && cd "$tmp/cutshort" || exit 1
cp ../alterdef/orig/* . && mkdir done && cp ../alterdef/t.dbf ../alterdef/t.hdc ../alterdef/city.idx ../alterdef/amt.idx done/
for f in t.dbf t.hdc city.idx amt.idx; do cp "done/$f" "$f.new"; done
/usr/bin/python3 - t.dbf.commit t.dbf.new t.dbf city.idx.new city.idx amt.idx.new amt.idx t.hdc.new t.hdc <<'PY'
import struct, sys
path, names = sys.argv[1], sys.argv[2:]
b = b'TCMT' + struct.pack('<II', 0xFFFFFFFF, len(names) // 2)
for n in names:
  n = n.encode()
  b += struct.pack('<H', len(n)) + n
h = 2166136261
for c in b: h = ((h ^ c) * 16777619) & 0xFFFFFFFF
open(path, 'wb').write(b + struct.pack('<I', h))
PY
"$tally" list t.hdc >old.out 2>old.err || fail "a reader before the change is finished"
(cd ../alterdef/orig && "$tally" list t.hdc) | cmp -s - old.out || fail "a reader sees what the change left half done"
grep -q "waits for the next command that writes to it" old.err || fail "a reader does not say the change waits"
# A writer (no record 999: nothing else changes) reads the definition again
# once it has finished the change.
expect "a writer finishes the change and loads the new definition" 1 "" "No record 999 in t.dbf" -- \
  "$tally" delete t.hdc 999
for f in t.dbf t.hdc city.idx amt.idx; do cmp -s "$f" "done/$f" || fail "the finished change: $f is not the new one"; done
for f in *.new *.commit; do [ -e "$f" ] && fail "the finished change left $f behind"; done
expect "the finished change loads" 0 "" "" -- "$tally" check-index t.hdc

finish "tally upkeep: all passed"
