#!/usr/bin/env bash
# `tally eval` as a user sees it: the value's text on stdout with its line
# end (trailing blanks kept), the parser's message on stderr, exit statuses.
# Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"

expect_bytes "a number" 0 '3.000000\n' "" -- "$tally" eval "1 + 2"
expect_bytes "a text keeps its trailing blanks" 0 'ab  \n' "" -- "$tally" eval '"ab  "'
expect_bytes "an empty text is an empty line" 0 '\n' "" -- "$tally" eval '0 IFTRUE 1'
expect_bytes "a number text of 48 characters" 0 '10000000000000000303786028427003666890752.000000\n' "" -- \
  "$tally" eval "1e40"
expect_bytes "no fields but ALL_FIELDS" 0 '0.000000\n' "" -- "$tally" eval "STRLEN ALL_FIELDS"
expect_bytes "a number under a comma locale" 0 '2.500000\n' "" -- env LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 "$tally" eval "1.5 + 1"
expect_bytes "a parse failure" 1 "" "Syntax error: 2" -- "$tally" eval "1 2"
expect_bytes "a blank text" 1 "" "Blank line" -- "$tally" eval ""
expect_bytes "no token" 1 "" "No recognisable tokens in string: .5" -- "$tally" eval ".5"
expect_bytes "an unknown field without a definition" 1 "" "Unrecognised field name: [NAME" -- "$tally" eval "[NAME]"
expect_bytes "deep nesting" 1 "" "Expression nested too deeply" -- "$tally" eval "$(printf '(%.0s' $(seq 10000))1"
expect_bytes "no expression" 2 "" "usage: tally eval [--header DEF.hdc [--record N]] EXPR" -- "$tally" eval
expect_bytes "two expressions" 2 "" "usage: tally eval [--header DEF.hdc [--record N]] EXPR" -- "$tally" eval 1 2
expect_bytes "a record without a definition" 2 "" "usage: tally eval [--header DEF.hdc [--record N]] EXPR" -- \
  "$tally" eval --record 1 "1"

# Against a definition's record buffer: blank, or holding record N.
cp "$src"/examples/clients.hdc "$src"/examples/clients.dbf "$src"/examples/*.idc "$tmp"/
cd "$tmp" || exit 1
expect_bytes "a field of record 2" 0 'London\n' "" -- \
  "$tally" eval --header clients.hdc --record 2 "TRUNC [CITY] STRCAT \"\""
expect_bytes "the blank record" 0 '                              \n' "" -- "$tally" eval --header clients.hdc "NAME"
expect_bytes "a record that is not there" 1 "" "No record 99 in clients.dbf" -- \
  "$tally" eval --header clients.hdc --record 99 "NAME"

finish "tally eval: all cases passed"
