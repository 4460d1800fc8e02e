#!/usr/bin/env bash
# tally as a command-line citizen: --help and -h per command, --version,
# --opt=value, "--", "-" as standard input or output, a table refused from
# a pipe, --quiet, and a mistyped field named as such. Each case is one
# invocation and its exact stdout, stderr and exit status. Argument: the
# build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
build="$(dirname "$tally")"
mkdir "$tmp/db"
cd "$tmp/db"

# sh_expect NAME STATUS STDOUT STDERR SCRIPT: expect over a shell line (for
# pipes and redirections), run with $tally set.
sh_expect() {
  local name="$1" status="$2" out="$3" err="$4"
  expect "$name" "$status" "$out" "$err" -- env tally="$tally" bash -c "$5" "$tmp"
}

cat >t.hdc <<'EOF'
A small stock list.
DBF=t.dbf
INDEX=code.idc [CODE]
NCODE
TC
L4
R3
NQTY
TN
L3
R4
EOF
"$tally" create t.hdc && "$tally" add t.hdc CODE=B2 QTY=7 >/dev/null && "$tally" add t.hdc CODE=A1 QTY=3 >/dev/null ||
  fail "setting up the table"
printf ':COVER\n"Stock"\n/1\n:DETAIL\nCODE\n/1\n' >stock.rep
printf 'QTY > 5' >big.sel

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
list_usage="usage: tally list DEF.hdc [--index FILE | --no-index] [--where EXPR]"
list_help="$list_usage
print the live records in the order of the current index on stdout: number, tab, each field as its type shows it"
rebuilt=$'Rebuilding indices...\n..OK'
exported=$'Exporting records...\n..OK'
both=$'2\tA1    3\n1\tB2    7'

# Help, version and usage errors.
expect "version" 0 "tally $version" "" -- "$tally" --version
expect "-h after a command" 0 "$list_help" "" -- "$tally" list -h
expect "--help after the arguments" 0 "$list_help" "" -- "$tally" list t.hdc --where 1 --help
expect "-h after -- is an argument" 1 "" "Could not open file -h" -- "$tally" list -- -h
# A definition's relative DBF= and INDEX= names are beside it, wherever
# tally runs from.
expect "a definition in another folder" 0 "$both" "" -- \
  bash -c 'cd .. && "$0" list -- db/t.hdc' "$tally"
expect "help lists every command" 0 "$("$tally" --help)" "" -- "$tally" help
expect "help COMMAND" 0 "$list_help" "" -- "$tally" help list
expect "help -h" 0 "$("$tally" --help)" "" -- "$tally" help -h
expect "help --help" 0 "$("$tally" --help)" "" -- "$tally" help --help
# Output that cannot be written is a failure that says so, for every kind
# of output.
for words in "--help" "--version" "help list" "list -h" "info t.dbf" "list t.hdc"; do
  expect "$words with stdout on /dev/full" 1 "" "Error writing output" -- \
    bash -c '"$0" $1 >/dev/full' "$tally" "$words"
done
expect "help of no command" 2 "" $'tally: unknown command \'lsit\'\nusage: tally COMMAND [ARGUMENTS] (tally --help lists the commands)' -- \
  "$tally" help lsit
expect "an option without its value" 2 "" "$list_usage" -- "$tally" list t.hdc --where
expect "an unknown option" 2 "" "$list_usage" -- "$tally" list t.hdc --wher 1
expect "a flag given a value" 2 "" "$list_usage" -- "$tally" list t.hdc --no-index=yes
expect "an unknown command" 2 "" $'tally: unknown command \'lsit\'\nusage: tally COMMAND [ARGUMENTS] (tally --help lists the commands)' -- \
  "$tally" lsit t.hdc

# --opt=value is --opt value; -- ends the options.
expect "--where=EXPR" 0 $'1\tB2    7' "" -- "$tally" list t.hdc --where='QTY > 5'
expect "--where EXPR" 0 $'1\tB2    7' "" -- "$tally" list t.hdc --where 'QTY > 5'
expect "--index=FILE" 0 "$both" "" -- "$tally" list --index=code.idc t.hdc
expect "-- before an expression that starts with -" 0 "-5.000000" "" -- "$tally" eval -- '-5'
expect "-- before a file named like an option" 1 "" "Could not open file --where" -- "$tally" info -- --where
expect "an empty value" 1 "" "Blank line" -- "$tally" list t.hdc --where=
cp t.dbf ./--odd.dbf
expect "a file named like an option, after --" 0 "$("$tally" info t.dbf)" "" -- "$tally" info -- --odd.dbf

# --quiet drops the status lines, never the messages.
expect "reindex" 0 "" "$rebuilt" -- "$tally" reindex t.hdc
expect "reindex --quiet" 0 "" "" -- "$tally" reindex --quiet t.hdc
expect "--quiet keeps a failure's message" 1 "" "Could not open file none.hdc" -- "$tally" reindex none.hdc --quiet

# "-" is standard output for a text the command writes, in a pipe or a file
# (appended to, never emptied); standard input for a text it reads.
sdf=$'A1    3\r\nB2    7\r'
sh_expect "export-sdf to a pipe" 0 "$sdf" "$exported" '"$tally" export-sdf t.hdc - | cat'
sh_expect "export-sdf appended to a file" 0 "before"$'\n'"$sdf" "" \
  'echo before >out.txt && "$tally" export-sdf t.hdc - --quiet >>out.txt && cat out.txt'
sh_expect "a report to standard output, criterion from standard input" 0 $'Stock\r\nB2  \r' $'Generating report...\n..OK' \
  '"$tally" report t.hdc stock.rep - --where-file - <big.sel | cat'
sh_expect "a report to a file through -" 0 $'Stock\r\nA1  \r\nB2  \r' "" \
  '"$tally" report --quiet t.hdc stock.rep - >rep.txt && cat rep.txt'
sh_expect "import-sdf from standard input" 0 $'2\tA1    3\n1\tB2    7\n3\tC3  9  ' "" \
  'printf "C3  9  \r\n" | "$tally" import-sdf --quiet t.hdc - && "$tally" list t.hdc'
sh_expect "export-sdf to a socket" 0 "$("$tally" export-sdf t.hdc - --quiet | cat)" "" \
  '/usr/bin/python3 -c "
import socket, subprocess, sys
a, b = socket.socketpair()
done = subprocess.run([sys.argv[1], \"export-sdf\", \"t.hdc\", \"-\", \"--quiet\"], stdout=a.fileno())
a.close()
sys.stdout.write(b.makefile(\"rb\").read().decode())
sys.exit(done.returncode)" "$tally"'
sh_expect "no temporary folder for a file on standard output" 1 "" \
  "Could not make a temporary file in $tmp/none for standard output: No such file or directory" \
  'TMPDIR="$0/none" "$tally" export-sdf --quiet t.hdc - >out.txt' 
[ -e ./- ] && fail "a file named - was written"

# A table is read at positions: never from a pipe.
sh_expect "dump of standard input" 1 "" \
  "Cannot read a table from standard input: a table is read at positions; name its file" \
  'cat t.dbf | "$tally" dump -'
sh_expect "info of /dev/stdin from a pipe" 1 "" \
  "Cannot read a table from /dev/stdin: it is not a regular file (a pipe cannot be read at positions)" \
  'cat t.dbf | "$tally" info /dev/stdin'
expect "export-dbf to standard output" 1 "" \
  "Cannot write a table to standard output: a table is written at positions; name its file" -- \
  "$tally" export-dbf t.hdc -

# A name that is no field says so where there is a table; the calculator
# without a definition has no table to name.
expect "a mistyped field in --where" 1 "" "No field NOPE in t.dbf" -- "$tally" list t.hdc --where 'NOPE = 1'
expect "a mistyped field in eval" 1 "" "No field QTYY in t.dbf" -- "$tally" eval --header t.hdc 'QTYY + 1'
expect "a name without a table" 1 "" "Syntax error: NOPE" -- "$tally" eval NOPE

finish "tally follows the command-line conventions"
