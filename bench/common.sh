# Shared by the benchmark scripts: source it, then call bench_table N to get
# the path of the benchmark table with N records (made once, then reused).
#
#   TALLY_BUILD   build folder with tally and bench_make_table (default build)
#   TALLY_BENCH_DIR  where generated tables are kept (default /tmp/tally-bench)
bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TALLY_BUILD="${TALLY_BUILD:-$bench_root/build}"
TALLY_BENCH_DIR="${TALLY_BENCH_DIR:-${TMPDIR:-/tmp}/tally-bench}"

bench_table() {
  local n="$1" path="$TALLY_BENCH_DIR/table_$1.dbf"
  if [ ! -s "$path" ]; then
    mkdir -p "$TALLY_BENCH_DIR"
    "$TALLY_BUILD/bench_make_table" "$path.tmp" "$n" && mv "$path.tmp" "$path" || return 1
  fi
  echo "$path"
}
