#!/usr/bin/env bash
# tally export-sql as a database sees it: the script of a table with every
# field type, empty values of every writer, non-ASCII text, quotes,
# backslashes, tabs and new lines, and of a Visual FoxPro table with the
# binary types and null bits (tests/lib/typed_table.py) is loaded into
# sqlite3 and into a PostgreSQL server of the test's own, and the column
# types and every value are compared with dbfread's reading of the table
# (tests/lib/compare_export.py). Then the indices, the names, standard
# output, and the refusals that must leave no file behind. Without
# PostgreSQL the test is skipped with one line (required where
# TALLY_REQUIRE_POSTGRES=1, as in CI). Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
source "$src/tests/lib/postgres.bash"
command -v sqlite3 >/dev/null || { echo "skipped: sqlite3 is not installed; scripts/setup.sh installs it"; exit 77; }
postgres_or_skip
cd "$tmp"
/usr/bin/python3 "$src/tests/lib/typed_table.py" .
compare() { check "$1" "$(cat "$src/tests/lib/compare_export.py")" "${@:2}"; }

# The table as it is, without a definition; the deleted record left out.
"$tally" export-sql typed.dbf typed.sqlite.sql --dialect sqlite --quiet || fail "export-sql sqlite"
sqlite3 typed.db <typed.sqlite.sql || fail "sqlite3 runs the script"
compare "sqlite3 holds what dbfread reads" typed.dbf sqlite typed.db

"$tally" export-sql typed.dbf typed.pg.sql --quiet || fail "export-sql postgres"
pg_psql -f typed.pg.sql || fail "psql runs the script"
pg_json() {
  pg_psql -At -c "SELECT json_build_object(
    'columns', (SELECT json_agg(json_build_array(column_name, data_type, character_maximum_length,
                                                 numeric_precision, numeric_scale) ORDER BY ordinal_position)
                FROM information_schema.columns WHERE table_name = '$1'),
    'rows', (SELECT json_agg(row_to_json(t) ORDER BY ctid) FROM \"$1\" t))"
}
pg_json typed >typed.json
compare "PostgreSQL holds what dbfread reads" typed.dbf postgres typed.json

# The binary types of FoxPro and its null bits.
"$tally" export-sql foxpro.dbf - --dialect sqlite --quiet | sqlite3 foxpro.db || fail "export-sql foxpro | sqlite3"
compare "sqlite3 holds what dbfread reads of a FoxPro table" foxpro.dbf sqlite foxpro.db
"$tally" export-sql foxpro.dbf - --quiet | pg_psql || fail "export-sql foxpro | psql"
pg_json foxpro >foxpro.json
compare "PostgreSQL holds what dbfread reads of a FoxPro table" foxpro.dbf postgres foxpro.json
expect "the null bits are NULL, not the blanks stored" 0 "3|t|t" "" -- \
  pg_psql -At -c "SELECT id + 3, name IS NULL, qty IS NULL FROM foxpro WHERE id = 0"
# dBASE 7's integers and ordered doubles and timestamps, FoxPro's varying
# text with its null bits (the quirk tables, which dbfread cannot read).
cp "$src/dbf/testdata/quirks/dbase7.dbf" "$src/dbf/testdata/quirks/vfp_nulls.dbf" .
for t in dbase7 vfp_nulls; do
  "$tally" export-sql $t.dbf - --quiet | pg_psql || fail "export-sql $t | psql"
done
expect "dBASE 7 types in PostgreSQL" 0 "first|12|2.5|2026-12-25 00:00:01|integer|double precision|timestamp without time zone
minus|-5|-0.25||integer|double precision|timestamp without time zone" "" -- pg_psql -At -c \
  "SELECT name, cnt, ratio, stamp, pg_typeof(cnt), pg_typeof(ratio), pg_typeof(stamp) FROM dbase7 ORDER BY ctid"
# (make_quirks.py: "ab" short with CNT NULL; NAME NULL with CNT 7; "abcdef".)
expect "FoxPro varying text and nulls in PostgreSQL" 0 "ab|f|t|
|t|f|7
abcdef|f|f|-1" "" -- pg_psql -At -c "SELECT name, name IS NULL, cnt IS NULL, cnt FROM vfp_nulls ORDER BY ctid"

# Through a pipe, as the README's one-liners run it; a name that must be
# quoted; the indices of a definition whose keys the engines can index.
cat >typed.hdc <<'HDC'
DBF=typed.dbf
INDEX=name.idx STRUPR [NAME]
INDEX=qty.idx QTY
INDEX=both.idx NAME STRCAT NOTE
INDEX=order.idx [ORDER]
NNAME
L20
NQTY
TN
L5
HDC
"$tally" reindex typed.hdc --quiet 2>/dev/null || fail "reindex"
"$tally" export-sql typed.hdc - --dialect sqlite --table 'Stock "2024"' --create-indexes --quiet | sqlite3 piped.db ||
  fail "export-sql - | sqlite3"
expect "sqlite3: the quoted name, the indices, the rows in index order" 0 \
  'CREATE INDEX stock__2024__name ON "Stock ""2024""" (upper(name))
CREATE INDEX stock__2024__qty ON "Stock ""2024""" (qty)
CREATE INDEX stock__2024__order ON "Stock ""2024""" ("order")
007|abc|back\slash|line1
line2|Müller|Zoë' "" -- sqlite3 piped.db \
  "SELECT sql FROM sqlite_master WHERE type = 'index'" "SELECT group_concat(name, '|') FROM \"Stock \"\"2024\"\"\""
pg_psql -c 'CREATE DATABASE piped'
export pg_db=piped
"$tally" export-sql typed.hdc - --create-indexes --quiet | pg_psql || fail "export-sql - | psql"
expect "PostgreSQL: the indices, the key left out said so" 0 \
  'typed_name|CREATE INDEX typed_name ON public.typed USING btree (upper((name)::text))
typed_order|CREATE INDEX typed_order ON public.typed USING btree ("order")
typed_qty|CREATE INDEX typed_qty ON public.typed USING btree (qty)' "" -- \
  pg_psql -At -c "SELECT indexname, indexdef FROM pg_indexes WHERE tablename = 'typed' ORDER BY 1"
"$tally" export-sql typed.hdc with-indexes.sql --create-indexes --quiet
grep -qxF -- '-- index both.idx left out: its key (NAME STRCAT NOTE) is not a field or a function of one that SQL indexes' \
  with-indexes.sql || fail "the script says which index it left out"
pg_json typed >piped.json
check "the rows in index order" "
import json
names = [r['name'] for r in json.load(open('piped.json'))['rows']]
if names != [None, '007', 'abc', 'back\\\\slash', 'line1\\nline2', 'Müller', 'Zoë']: print(names)
"
unset pg_db

# A script that fails part-way (the table is there already) changes nothing.
pg_psql -f typed.pg.sql >/dev/null 2>&1 && fail "the script ran twice"
expect "a failed script leaves the table as it was" 0 "7" "" -- pg_psql -At -c "SELECT count(*) FROM typed"

# Refusals: checked before any output is opened, the targets untouched.
echo old >keep.sql
cp typed.dbf typed.before
expect "onto the table" 1 "" "Exporting records...
Cannot export to typed.dbf: that file is the table typed.dbf" -- "$tally" export-sql typed.hdc typed.dbf
expect "onto an index" 1 "" "Exporting records...
Cannot export to qty.idx: that file is the index file qty.idx" -- "$tally" export-sql typed.hdc qty.idx
expect "onto the definition" 1 "" "Exporting records...
Cannot export to typed.hdc: that file is the definition file $tmp/typed.hdc" -- "$tally" export-sql typed.hdc typed.hdc
expect "a criterion that does not parse" 1 "" "Exporting records...
Syntax error: nothing follows \"QTY >\"" -- "$tally" export-sql typed.hdc keep.sql --where 'QTY >'
expect "an unknown dialect" 2 "" "Unknown dialect mysql: postgres or sqlite
usage: tally export-sql DEF.hdc|TABLE.dbf OUT.sql [--dialect postgres|sqlite] [--table NAME] [--where EXPR] [--index FILE | --no-index] [--create-indexes]" -- "$tally" export-sql typed.hdc keep.sql --dialect mysql
cmp -s typed.dbf typed.before || fail "the table changed"
same_bytes "the old script" keep.sql 'old\n'
[ -e keep.sql.new ] && fail "a file was left beside the target"
expect "a full disk" 1 "" "Exporting records...
Problem writing file /dev/full" -- "$tally" export-sql typed.hdc /dev/full

# A selection, in record order; an existing script replaced whole.
"$tally" export-sql typed.hdc keep.sql --dialect sqlite --no-index --where 'QTY > 10' --quiet
expect "the selected records" 0 "Müller|42
abc|99999" "" -- sqlite3 :memory: ".read keep.sql" "SELECT name, qty FROM typed"

finish "export-sql: sqlite3 and PostgreSQL hold what dbfread reads"
