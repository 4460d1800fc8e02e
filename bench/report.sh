#!/usr/bin/env bash
# Times a report over the benchmark table against a full `tally dump` of
# the same table, in the same run. The report prints three fields of every
# live record, keeps a running total in a number variable and looks the
# record's city up in a second table through its index (a new search for
# almost every record: the cities come in no order); its output is some
# 60 MB of text for a million records.
#
#   bash bench/report.sh [RECORDS]      (default 1000000)
#
# Needs hyperfine (TALLY_WITH_BENCH=1 bash scripts/setup.sh) and a built
# tree (bash scripts/build.sh). Goal: the report within 3x of the dump.
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
runs="${TALLY_BENCH_RUNS:-5}"
table="$(bench_table "$records")"
tally="$TALLY_BUILD/tally"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The benchmark table's definition, with no index: the report runs in
# record order.
cat >bench.hdc <<HDC
DBF=$table
NNAME
NCITY
NAMOUNT
NBORN
HDC

# The lookup table: one record per city of the benchmark table, with an
# index on CITY, made with tally itself.
cat >cities.hdc <<'HDC'
DBF=cities.dbf
INDEX=cities.idx [CITY]
NCITY
L15
NCOUNTRY
L20
HDC
"$tally" create cities.hdc
head -n 20000 <("$tally" dump "$table") | cut -c 22-36 | sed 's/ *$//' | sort -u | while read -r city; do
  "$tally" add cities.hdc "CITY=$city" "COUNTRY=Country of $city" >/dev/null
done

cat >bench.rep <<'REP'
FDECLARE SUM
:DETAIL
NAME
=22
CITY
=38
AMOUNT
=50
LU_DBF "cities.dbf", LU_IDC "cities.idx", LU_KEY CITY, LU_FIELD "COUNTRY"
/1
SUM := SUM + AMOUNT ::
:TOTAL
"Total "
SUM FFORMAT "%.2f"
/1
REP

# A check of the output before timing: one line per live record (every
# 97th record is deleted) and the total, every city found.
"$tally" report bench.hdc bench.rep out.txt 2>/dev/null
lines="$(wc -l <out.txt)"
expected=$((records - records / 97 + 1))
[ "$lines" = "$expected" ] || { echo "report wrote $lines lines, expected $expected" >&2; exit 1; }
if grep -q '!!!' out.txt; then echo "a lookup failed: $(grep -m1 '!!!' out.txt)" >&2; exit 1; fi

grep -v LU_ bench.rep >no_lookup.rep

json="$(mktemp)"
trap 'rm -rf "$work" "$json"' EXIT
hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json "$json" \
  -n dump "$tally dump $table" \
  -n report "$tally report bench.hdc bench.rep /dev/null" \
  -n no_lookup "$tally report bench.hdc no_lookup.rep /dev/null" \
  >/dev/null

/usr/bin/python3 - "$json" "$records" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
dump = results["dump"]["mean"]
report = results["report"]["mean"]
no_lookup = results["no_lookup"]["mean"]
print(f"report over {int(sys.argv[2]):,} records (mean of {len(results['report']['times'])} runs)")
print(f"{'program':10} {'seconds':>9} {'x dump':>9}")
for name, mean in (("dump", dump), ("report", report), ("no lookup", no_lookup)):
    print(f"{name:10} {mean:9.3f} {mean / dump:9.2f}")
print(f"report / dump = {report / dump:.2f} (goal: at most 3)")
PY
