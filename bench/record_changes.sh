#!/usr/bin/env bash
# Times tally's record changes on the benchmark table with an index on
# NAME: what each command pays for loading the definition, journaling the
# index change, writing the record and flushing both to the disk.
#
#   bash bench/record_changes.sh [RECORDS] [CHANGES]   (default 1000000 100)
#
#   add       CHANGES `tally add` in a row
#   modify    CHANGES `tally modify` of records spread over the table, each
#             changing the key (the index entry moves)
#   delete    CHANGES `tally delete` of those records, then
#   undelete  CHANGES `tally undelete` of them
#   recalc    one `tally recalc` of every record (a modify-time calculation
#             into AMOUNT; the key does not change, so no rebuild)
#
# Each job runs on a fresh copy of the table and its index, the best of
# TALLY_BENCH_RUNS runs (default 3). Prints milliseconds per command for the
# first four and seconds for recalc.
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
changes="${2:-100}"
runs="${TALLY_BENCH_RUNS:-3}"
table="$(bench_table "$records")"
tally="$TALLY_BUILD/tally"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

cat >bench.hdc <<EOF
DBF=copy.dbf
INDEX=name.idx [NAME]
NNAME
L20
NCITY
L15
NAMOUNT
TN
L10.2
(([AMOUNT] + 1) FFORMAT "%10.2f")*M
NBORN
TD
L8
EOF
cp "$table" master.dbf
sed 's/^DBF=.*/DBF=master.dbf/; s/name.idx/master.idx/' bench.hdc >master.hdc
"$tally" reindex --quiet master.hdc >/dev/null 2>&1

# The records changed: spread over the table, none of them deleted (every
# 97th record of the benchmark table is).
targets=()
for ((i = 0; i < changes; i++)); do
  n=$(( (i * 7919 % records) + 1 ))
  [ $((n % 97)) -ne 0 ] || n=$((n + 1))
  targets+=("$n")
done

fresh() { cp master.dbf copy.dbf && cp master.idx name.idx; }
job() {
  case "$1" in
    add) for ((i = 0; i < changes; i++)); do "$tally" add bench.hdc "NAME=Bench$i" CITY=Here >/dev/null; done ;;
    modify) for n in "${targets[@]}"; do "$tally" modify bench.hdc "$n" "NAME=Moved$n" >/dev/null; done ;;
    delete) for n in "${targets[@]}"; do "$tally" delete bench.hdc "$n" >/dev/null; done ;;
    undelete) for n in "${targets[@]}"; do "$tally" undelete bench.hdc "$n" >/dev/null; done ;;
    recalc) "$tally" recalc --quiet bench.hdc >/dev/null 2>&1 ;;
  esac
}

# best JOB [SETUP]: the least seconds of `runs` runs, each on a fresh copy
# after SETUP (untimed).
best() {
  local b="" t start end
  for _ in $(seq "$runs"); do
    fresh
    [ -z "${2:-}" ] || job "$2"
    sync
    start=$(date +%s.%N)
    job "$1"
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$b" ] || awk "BEGIN { exit !($t < $b) }"; then b=$t; fi
  done
  echo "$b"
}

a=$(best add)
m=$(best modify)
d=$(best delete)
u=$(best undelete delete)
r=$(best recalc)
awk -v n="$records" -v c="$changes" -v a="$a" -v m="$m" -v d="$d" -v u="$u" -v r="$r" 'BEGIN {
  printf "%d records, %d changes each (best of runs)\n", n, c
  printf "  %-10s %8.2f ms per command\n", "add", a * 1000 / c
  printf "  %-10s %8.2f ms per command\n", "modify", m * 1000 / c
  printf "  %-10s %8.2f ms per command\n", "delete", d * 1000 / c
  printf "  %-10s %8.2f ms per command\n", "undelete", u * 1000 / c
  printf "  %-10s %8.3f s\n", "recalc", r
}'
