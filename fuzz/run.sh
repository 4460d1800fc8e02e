#!/usr/bin/env bash
# bash fuzz/run.sh SECONDS [HARNESS...]: builds the libFuzzer harnesses with
# clang under ASan and UBSan (in build-fuzz/) and runs each for SECONDS
# seconds (default 60), all of them or those named (table index definition
# expression report sdf_layout dbf_import journal commit memo csv_import
# loaded_table index_navigation), starting from their seeds and
# keeping what they find in build-fuzz/corpus/NAME. Prints the executions of
# each; fails when a harness found a crash, a hang or a memory error (the
# input is kept in build-fuzz/findings/). clang comes with
# `TALLY_WITH_FUZZ=1 bash scripts/setup.sh`.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(table index definition expression report sdf_layout dbf_import journal commit memo csv_import loaded_table index_navigation)
build="$src/build-fuzz"
command -v clang++ >/dev/null || { echo "clang++ is missing: TALLY_WITH_FUZZ=1 bash scripts/setup.sh"; exit 1; }

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DTALLY_FUZZ=ON -DTALLY_GUI=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for name in "${harnesses[@]}"; do targets+=("fuzz_$name"); done
cmake --build "$build" -j"$(( $(nproc) < 4 ? $(nproc) : 4 ))" --target "${targets[@]}" >/dev/null

mkdir -p "$build/findings"
found=0
printf '%-12s %12s %s\n' harness executions result
for name in "${harnesses[@]}"; do
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  # libFuzzer takes folders as corpora; the seeds that are single files are
  # copied in.
  while IFS= read -r seed; do
    [ -n "$seed" ] || continue
    if [ -d "$seed" ]; then cp -n "$seed"/* "$corpus"/ 2>/dev/null || true; else cp -n "$seed" "$corpus"/; fi
  done <"$build/fuzz_$name.seeds"
  log="$build/fuzz_$name.log"
  status=0
  # Leaks count too: memory an error path forgets to give back.
  (cd "$build" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "./fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name-" "$corpus" >"$log" 2>&1) || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if [ "$status" = 0 ]; then result=ok; else result="FOUND (see $log)"; found=1; fi
  printf '%-12s %12s %s\n' "$name" "${runs:-?}" "$result"
done
exit "$found"
