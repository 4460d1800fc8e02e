# The preamble and helpers of the end-to-end scripts under tests/, each run
# as `bash SCRIPT BUILD_DIR`. Source it first thing, with the script's
# arguments unchanged; it sets $tally (the program under test), $src (the
# source tree) and $tmp (a scratch folder, removed at exit); a script that
# set any of them before keeps its own. End the script with finish.
set -uo pipefail
tally="${tally:-$(realpath "$1/tally")}"
src="${src:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
tmp="${tmp:-$(mktemp -d)}"
trap 'rm -rf "$tmp"' EXIT

failures=0

# fail WHAT: counts one failure and says what failed.
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect NAME STATUS EXPECTED_STDOUT EXPECTED_STDERR -- COMMAND...
# Runs COMMAND and compares its exit status and its whole stdout and stderr
# (as "$(cat ...)" sees them: trailing line ends dropped).
expect() {
  local name="$1" status="$2" out="$3" err="$4"
  shift 5
  "$@" >"${tmp:?}/out" 2>"$tmp/err"
  local got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$tmp/out")" != "$out" ] || [ "$(cat "$tmp/err")" != "$err" ]; then
    fail "$name (exit $got, expected $status)"
    echo "--- stdout:"; cat "$tmp/out"; echo "--- expected:"; printf '%s\n' "$out"
    echo "--- stderr:"; cat "$tmp/err"; echo "--- expected:"; printf '%s\n' "$err"
  fi
}

# expect_bytes NAME STATUS EXPECTED_STDOUT_BYTES EXPECTED_STDERR -- COMMAND...
# The same, with stdout compared byte for byte (printf %b escapes allowed).
expect_bytes() {
  local name="$1" status="$2" out="$3" err="$4"
  shift 5
  "$@" >"${tmp:?}/out" 2>"$tmp/err"
  local got=$?
  printf '%b' "$out" >"$tmp/want"
  if [ "$got" != "$status" ] || ! cmp -s "$tmp/out" "$tmp/want" || [ "$(cat "$tmp/err")" != "$err" ]; then
    fail "$name (exit $got, expected $status)"
    echo "--- stdout:"; od -c "$tmp/out" | head -5; echo "--- expected:"; od -c "$tmp/want" | head -5
    echo "--- stderr:"; cat "$tmp/err"; echo "--- expected:"; printf '%s\n' "$err"
  fi
}

# run NAME STATUS EXPECTED_STDERR -- COMMAND...: checks the exit status and
# stderr; stdout must stay empty (for commands that write only files).
run() {
  local name="$1" status="$2" err="$3"
  shift 4
  "$@" >"${tmp:?}/stdout" 2>"$tmp/stderr"
  local got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$tmp/stderr")" != "$err" ] || [ -s "$tmp/stdout" ]; then
    fail "$name (exit $got, expected $status)"
    echo "--- stderr:"; cat "$tmp/stderr"; echo "--- expected:"; printf '%s\n' "$err"
    echo "--- stdout:"; cat "$tmp/stdout"
  fi
}

# same_bytes NAME FILE EXPECTED: the file holds exactly EXPECTED (printf
# escapes allowed).
same_bytes() {
  printf "$3" >"${tmp:?}/expected"
  cmp -s "$2" "$tmp/expected" || { fail "$1: $2 differs"; diff <(od -c "$2") <(od -c "$tmp/expected") | head -20; }
}

# check NAME PYTHON ARGS...: a python3 check (Debian's, which has the peer
# modules) that prints nothing when it passes.
check() {
  local name="$1" code="$2" got
  shift 2
  got="$(/usr/bin/python3 -c "$code" "$@" 2>&1)"
  [ -z "$got" ] || { fail "$name"; echo "$got"; }
}

# finish MESSAGE: exits 1 after a summary when anything failed, else says
# MESSAGE and exits 0.
finish() {
  if [ "$failures" != 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "$1"
  exit 0
}
