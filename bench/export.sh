#!/usr/bin/env bash
# Times tally export-sql and export-xlsx against the peers that do the same
# in one command, all measured in this one run:
#
#   tally export-sql            the PostgreSQL script of the 1M-record table
#   pgdbf -s cp1252             the same table as PostgreSQL SQL (text
#                               converted to UTF-8, as export-sql does)
#   tally export-sql | psql     loaded into a PostgreSQL server of the
#   pgdbf | psql                bench's own (started on a data folder under
#                               a temporary folder, stopped after)
#   tally export-xlsx           the 100k-record table as a workbook
#   soffice --convert-to xlsx   LibreOffice converting the same table
# and the largest resident memory of export-xlsx on 100k and on 1M records
# (GNU time), which shows whether the workbook's memory grows with the
# records.
#
#   bash bench/export.sh [RECORDS]      (default 1000000; the xlsx runs take
#                                        a tenth of it)
#
# Goals: export-sql at most as long as pgdbf, export-sql | psql at most as
# long as pgdbf | psql, export-xlsx within 0.2x of LibreOffice's time.
# Needs hyperfine, pgdbf, postgresql, LibreOffice and time
# (TALLY_WITH_BENCH=1 bash scripts/setup.sh) and a built tree.
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
small=$((records / 10))
runs="${TALLY_BENCH_RUNS:-3}"
table="$(bench_table "$records")"
table_small="$(bench_table "$small")"
tally="$TALLY_BUILD/tally"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
source "$bench_root/tests/lib/postgres.bash"
start_postgres || { echo "bench/export.sh: no PostgreSQL server (the postgresql package)"; exit 1; }
cd "$tmp"
psql_bench="psql -X -q -v ON_ERROR_STOP=1 -h $pg_socket -U tally -d postgres"
name="$(basename "$table" .dbf)"
drop="$psql_bench -c 'DROP TABLE IF EXISTS $name'"

json_sql="$tmp/sql.json"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json_sql" \
  --prepare true --prepare true --prepare "$drop" --prepare "$drop" \
  -n "tally export-sql" "$tally export-sql $table out.sql --quiet" \
  -n "pgdbf" "pgdbf -s cp1252 $table >pgdbf.sql" \
  -n "tally export-sql | psql" "$tally export-sql $table - --quiet | $psql_bench" \
  -n "pgdbf | psql" "pgdbf -s cp1252 $table | $psql_bench" \
  >/dev/null
loaded="$($psql_bench -At -c "SELECT count(*) FROM $name")"

json_xlsx="$tmp/xlsx.json"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json_xlsx" \
  -n "tally export-xlsx" "$tally export-xlsx $table_small out.xlsx --quiet" \
  -n "soffice --convert-to xlsx" "HOME=$tmp soffice --headless --convert-to xlsx --outdir lo $table_small" \
  >/dev/null
memory() {
  /usr/bin/time -f %M "$tally" export-xlsx "$1" big.xlsx --quiet 2>&1 >/dev/null | tail -n 1
}
memory_small="$(memory "$table_small")"
memory_large="$(memory "$table")"
stop_postgres

/usr/bin/python3 - "$records" "$small" "$json_sql" "$json_xlsx" "$loaded" "$memory_small" "$memory_large" <<'PY'
import json, sys
records, small, sql_path, xlsx_path, loaded, mem_small, mem_large = sys.argv[1:]
sql = {r["command"]: r["mean"] for r in json.load(open(sql_path))["results"]}
xlsx = {r["command"]: r["mean"] for r in json.load(open(xlsx_path))["results"]}
print(f"export-sql, {int(records):,} records ({loaded} rows loaded by the last run)")
for k, v in sql.items():
    print(f"  {k:28} {v:8.3f} s")
print(f"  export-sql / pgdbf:               {sql['tally export-sql'] / sql['pgdbf']:.2f} (goal: at most 1)")
print(f"  export-sql | psql / pgdbf | psql: {sql['tally export-sql | psql'] / sql['pgdbf | psql']:.2f} (goal: at most 1)")
print(f"export-xlsx, {int(small):,} records")
for k, v in xlsx.items():
    print(f"  {k:28} {v:8.3f} s")
print(f"  export-xlsx / LibreOffice:        {xlsx['tally export-xlsx'] / xlsx['soffice --convert-to xlsx']:.2f} (goal: at most 0.2)")
print(f"export-xlsx largest resident memory: {int(mem_small) / 1024:.1f} MiB for {int(small):,} records, "
      f"{int(mem_large) / 1024:.1f} MiB for {int(records):,}")
PY
