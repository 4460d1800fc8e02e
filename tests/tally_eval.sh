#!/usr/bin/env bash
# `tally eval` as a user sees it: the value's text on stdout with its line
# end (trailing blanks kept), the parser's message on stderr, exit statuses.
# Argument: the build folder.
set -uo pipefail
tally="$(cd "$1" && pwd)/tally"
src="$(cd "$(dirname "$0")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0

# expect NAME STATUS EXPECTED_STDOUT_BYTES EXPECTED_STDERR -- COMMAND...
# The expected stdout is compared byte for byte (printf %b escapes allowed).
expect() {
  local name="$1" status="$2" out="$3" err="$4"
  shift 5
  "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  printf '%b' "$out" >"$tmp/want"
  if [ "$got" != "$status" ] || ! cmp -s "$tmp/out" "$tmp/want" || [ "$(cat "$tmp/err")" != "$err" ]; then
    echo "FAIL: $name (exit $got, expected $status)"
    echo "--- stdout:"; od -c "$tmp/out" | head -5; echo "--- expected:"; od -c "$tmp/want" | head -5
    echo "--- stderr:"; cat "$tmp/err"; echo "--- expected:"; printf '%s\n' "$err"
    failures=$((failures + 1))
  fi
}

expect "a number" 0 '3.000000\n' "" -- "$tally" eval "1 + 2"
expect "a text keeps its trailing blanks" 0 'ab  \n' "" -- "$tally" eval '"ab  "'
expect "an empty text is an empty line" 0 '\n' "" -- "$tally" eval '0 IFTRUE 1'
expect "a number text of 48 characters" 0 '10000000000000000303786028427003666890752.000000\n' "" -- \
  "$tally" eval "1e40"
expect "no fields but ALL_FIELDS" 0 '0.000000\n' "" -- "$tally" eval "STRLEN ALL_FIELDS"
expect "a number under a comma locale" 0 '2.500000\n' "" -- env LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 "$tally" eval "1.5 + 1"
expect "a parse failure" 1 "" "Syntax error: 2" -- "$tally" eval "1 2"
expect "a blank text" 1 "" "Blank line" -- "$tally" eval ""
expect "no token" 1 "" "No recognisable tokens in string: .5" -- "$tally" eval ".5"
expect "an unknown field without a definition" 1 "" "Unrecognised field name: [NAME" -- "$tally" eval "[NAME]"
expect "deep nesting" 1 "" "Expression nested too deeply" -- "$tally" eval "$(printf '(%.0s' $(seq 10000))1"
expect "no expression" 2 "" "usage: tally eval [--header DEF.hdc [--record N]] EXPR" -- "$tally" eval
expect "two expressions" 2 "" "usage: tally eval [--header DEF.hdc [--record N]] EXPR" -- "$tally" eval 1 2
expect "a record without a definition" 2 "" "usage: tally eval [--header DEF.hdc [--record N]] EXPR" -- \
  "$tally" eval --record 1 "1"

# Against a definition's record buffer: blank, or holding record N.
cp "$src"/examples/clients.hdc "$src"/examples/clients.dbf "$src"/examples/*.idc "$tmp"/
cd "$tmp" || exit 1
expect "a field of record 2" 0 'London\n' "" -- \
  "$tally" eval --header clients.hdc --record 2 "TRUNC [CITY] STRCAT \"\""
expect "the blank record" 0 '                              \n' "" -- "$tally" eval --header clients.hdc "NAME"
expect "a record that is not there" 1 "" "No record 99 in clients.dbf" -- \
  "$tally" eval --header clients.hdc --record 99 "NAME"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "tally eval: all cases passed"
