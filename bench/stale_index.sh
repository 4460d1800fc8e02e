#!/usr/bin/env bash
# What noticing an index left behind by another program costs.
#
#   walk      export-sdf and list in the order of an index on NAME, the index
#             trusted (its file no older than the table): the check adds two
#             stat calls at load and one test per record handed out;
#   modify    a single-record command (modify of one record): no scan of the
#             table is added;
#   checked   export-sdf after another program touched the table (the table
#             newer than its index): the first command checks every entry
#             against its record and every live record against the entries,
#             then marks the index current; timed with the table's time set
#             forward before every run, so each run pays the check.
#
# With BASE_BUILD (a build folder of the program before the check) the walk
# and modify rows are timed for both: the walks by turns (median and least
# of TALLY_BENCH_RUNS, default 5), modify by hyperfine.
#
#   bash bench/stale_index.sh [RECORDS] [BASE_BUILD]   (default 1000000)
#
# Needs hyperfine (TALLY_WITH_BENCH=1 bash scripts/setup.sh) and a built tree.
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
base="${2:-}"
runs="${TALLY_BENCH_RUNS:-5}"
table="$(bench_table "$records")"
tally="$TALLY_BUILD/tally"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

cp "$table" bench.dbf
: >bench.idx
printf 'INDEX=bench.idx NAME\nNNAME\nL20\nNCITY\nL15\nNAMOUNT\nTN\nL10.2\nNBORN\nTD\nL8\n' >bench.hdc
"$tally" reindex bench.hdc --quiet

# The walks, this build and BASE_BUILD's run by turns, so that a machine
# whose load changes meanwhile weighs on both alike: median and least time.
/usr/bin/python3 - "$tally" "${base:-}" "$runs" >"$work/walks.txt" <<'PY'
import statistics, subprocess, sys, time
tally, base, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
rows = [("export-sdf, index order", ["export-sdf", "bench.hdc", "out.sdf", "--quiet"]),
        ("list, index order", ["list", "bench.hdc"])]
builds = [("", tally)] + ([("before: ", base + "/tally")] if base else [])
times = {}
for _ in range(runs + 1):  # The first round warms the page cache.
    for name, args in rows:
        for label, program in builds:
            start = time.perf_counter()
            subprocess.run([program] + args, stdout=subprocess.DEVNULL, check=True)
            times.setdefault(label + name, []).append(time.perf_counter() - start)
for name, _ in rows:
    for label, _ in builds:
        t = times[label + name][1:]
        line = f"  {label + name:40s} median {statistics.median(t):7.3f} s, least {min(t):7.3f} s"
        if label == "" and base:
            b = times["before: " + name][1:]
            line += (f"   {100 * (statistics.median(t) / statistics.median(b) - 1):+5.1f}% median,"
                     f" {100 * (min(t) / min(b) - 1):+5.1f}% least against before")
        print(line)
PY
single=(-n "modify one record" "$tally modify bench.hdc 5 AMOUNT=1.00 --quiet")
[ -n "$base" ] && single+=(-n "before: modify one record" "$base/tally modify bench.hdc 5 AMOUNT=1.00 --quiet")
# A few milliseconds each: without a shell, and more runs.
hyperfine -N --style basic --warmup 3 --runs 40 --export-json "$work/single.json" "${single[@]}" >/dev/null
# Each run after another program's write: the table's time set forward.
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/checked.json" \
  --prepare "touch -d '+1 second' bench.dbf" \
  -n "export-sdf, index checked first" "$tally export-sdf bench.hdc out.sdf --quiet" >/dev/null

echo "$(printf "%'d" "$records") records"
cat "$work/walks.txt"
/usr/bin/python3 - "$work/single.json" "$work/checked.json" <<'PY'
import json, sys
rows = [r for f in sys.argv[1:3] for r in json.load(open(f))["results"]]
mean = {r["command"]: r["mean"] for r in rows}
for r in rows:
    name = r["command"]
    line = f"  {name:40s} {r['mean']:8.3f} s  ± {r['stddev']:.3f}"
    before = mean.get("before: " + name)
    if before:
        line += f"   {100 * (r['mean'] / before - 1):+5.1f}% against before"
    print(line)
PY
