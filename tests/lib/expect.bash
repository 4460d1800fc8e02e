# Helpers shared by the end-to-end scripts under tests/. Source it after
# setting $tmp to the script's scratch folder; end the script with finish.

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
