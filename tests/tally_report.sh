#!/usr/bin/env bash
# `tally report` as a user sees it, on a copy of the example database: the
# exact bytes of the report output (CR LF line ends), the status lines and
# messages on stderr, exit statuses, criterion files saved and read back,
# outputs that would destroy an input refused, and the lookup table of the
# examples rebuilt by its script and read by python3-dbfread.
# Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"

ok=$'Generating report...\n..OK'
work="$tmp/examples"
mkdir "$work"
cp "$src"/examples/*.{dbf,hdc,idc,rep,sel,txt} "$src/examples/build_cities.sh" "$work/"
cd "$work"

# The lookup table is what its script builds, and a peer reads it.
mkdir "$tmp/rebuilt"
cp build_cities.sh cities.hdc cities.txt "$tmp/rebuilt/"
bash "$tmp/rebuilt/build_cities.sh" "$tally" || fail "build_cities.sh failed"
cmp -s "$tmp/rebuilt/city.idc" city.idc || fail "city.idc differs from what build_cities.sh makes"
"$tally" dump "$tmp/rebuilt/cities.dbf" >"$tmp/rebuilt.txt" && "$tally" dump cities.dbf >"$tmp/committed.txt" &&
  cmp -s "$tmp/rebuilt.txt" "$tmp/committed.txt" || fail "cities.dbf records differ from what build_cities.sh makes"
got="$(/usr/bin/python3 -c '
import dbfread
rows = list(dbfread.DBF("cities.dbf"))
cities = {r["CITY"]: r["COUNTRY"] for r in rows}
problems = []
if len(rows) != 28: problems.append("%d records" % len(rows))
if cities.get("Leiden") != "Netherlands" or "Basel" in cities: problems.append("cities: %r" % cities)
print("\n".join(problems))')"
[ -z "$got" ] || fail "dbfread of cities.dbf: $got"

# The listing: cover, one line per customer in custno order, totals.
run "listing" 0 "$ok" -- "$tally" report clients.hdc listing.rep listing.txt
head -c 18 listing.txt | cmp -s - <(printf 'CUSTOMER LISTING\r\n') || fail "listing: first line"
[ "$(grep -c $'^C10[0-9][0-9] .*\r$' listing.txt)" = 29 ] || fail "listing: not 29 customer lines"
[ "$(tr -cd '\n' <listing.txt | wc -c)" = "$(tr -cd '\r' <listing.txt | wc -c)" ] || fail "listing: a line end is not CR LF"
sed -n 6p listing.txt | cmp -s - <(printf 'C1001  Abbott & Sons                   14/03/1988      1250       3750\r\n') ||
  fail "listing: line of C1001: $(sed -n 6p listing.txt | od -c | head -3)"
tail -n 1 listing.txt | cmp -s - <(printf '29 customers                                         160485     109215\r\n') ||
  fail "listing: totals: $(tail -n 1 listing.txt)"

# In record order (--no-index) C1001 still comes first; by name, the
# case-folded index puts "abbey road studios" first.
run "listing, no index" 0 "$ok" -- "$tally" report clients.hdc listing.rep by_record.txt --no-index
cmp -s listing.txt by_record.txt || fail "listing in record order differs from custno order"
run "listing by name" 0 "$ok" -- "$tally" report clients.hdc listing.rep by_name.txt --index name.idc
[ "$(sed -n 6p by_name.txt | head -c 25)" = "C1025  abbey road studios" ] || fail "listing by name: $(sed -n 6p by_name.txt)"
run "index named by another spelling" 0 "$ok" -- "$tally" report clients.hdc listing.rep by_name2.txt --index ./name.idc
cmp -s by_name.txt by_name2.txt || fail "--index ./name.idc is not the name index"
run "unknown index" 1 "No index file other.idc in the definition" -- \
  "$tally" report clients.hdc listing.rep x.txt --index other.idc

# The lookup report: countries from cities.dbf through city.idc.
run "countries" 0 "$ok" -- "$tally" report clients.hdc countries.rep countries.txt --index name.idc
sed -n 3p countries.txt | cmp -s - <(printf 'abbey road studios             London        England\r\n') ||
  fail "countries: first customer: $(sed -n 3p countries.txt)"
grep -q $'^Zimmermann Optics              Basel         (not in cities.dbf)\r$' countries.txt ||
  fail "countries: the city missing from cities.dbf"
tail -n 1 countries.txt | cmp -s - <(printf '28 customers in cities of known countries, 1 elsewhere\r\n') ||
  fail "countries: totals: $(tail -n 1 countries.txt)"

# The conditional layout with a saved criterion: the eight customers whose
# balance passes 5000, and a form feed at the end.
run "credit, criterion file" 0 "$ok" -- "$tally" report clients.hdc credit.rep credit.txt --where-file large_balance.sel
[ "$(grep -c '^C10' credit.txt)" = 8 ] || fail "credit: not 8 customers"
grep -q $'^C1007  Evans Garden Centre             AT LIMIT: 6000 of 6000\r$' credit.txt || fail "credit: at limit line"
grep -q $'^C1026  Vickers Engineering             near the limit, 1010 left\r$' credit.txt || fail "credit: near limit"
tail -c 19 credit.txt | cmp -s - <(printf '1 at their limit\r\n\f') || fail "credit: end: $(tail -c 19 credit.txt | od -c)"

# A typed criterion saved without a line end reads back as the same one.
run "typed criterion, saved" 0 "$ok" -- \
  "$tally" report clients.hdc credit.rep typed.txt --where 'BALANCE > 5000' --save-where saved.sel
same_bytes "saved criterion" saved.sel 'BALANCE > 5000'
cmp -s typed.txt credit.txt || fail "the typed criterion selects otherwise than the file"
run "saved criterion read back" 0 "$ok" -- "$tally" report clients.hdc credit.rep again.txt --where-file saved.sel
cmp -s again.txt credit.txt || fail "the saved criterion selects otherwise"

# A report file with every statement kind, and its exact bytes.
cat >kinds.rep <<'EOF'
SDECLARE LAST
FDECLARE N
:COVER
"Top"
=10
"|"
/2
A 62,32
:DETAIL
N := N + 1 ::
LAST := TRUNC NAME ::
:TOTAL
N FFORMAT "%.0f"
=5
.IF N > 10
  LAST
.ELSE
  "few"
.ENDIF
/1
EOF
run "statement kinds" 0 "$ok" -- "$tally" report clients.hdc kinds.rep kinds.txt --where 'CITY = "London"'
same_bytes "statement kinds" kinds.txt 'Top      |\r\n\r\n> 2 few\r\n'

# Failures: messages, exit 1, no ..OK.
printf ':COVER\n"a"\n.ELSE\n' >bad.rep
run "parse error" 1 $'Generating report...\nUnexpected .ELSE on line 3 of report' -- \
  "$tally" report clients.hdc bad.rep bad.txt
[ ! -e bad.txt ] || fail "parse error: the output was made"
# Every input is checked before the output is opened: an existing output
# stays byte for byte.
printf 'old\r\n' >nope.txt
run "criterion that does not parse" 1 $'Generating report...\nSyntax error: nothing follows "1 +"' -- \
  "$tally" report clients.hdc listing.rep nope.txt --where '1 +'
cmp -s nope.txt <(printf 'old\r\n') || fail "a criterion that does not parse changed the output"
# The output is built beside its name and put there only when the report
# ran to its end: a report that fails while it runs leaves the older one.
printf ':COVER\n"a"\nLU_DBF "missing.dbf"\n' >stops.rep
"$tally" report --quiet clients.hdc stops.rep nope.txt 2>/dev/null && fail "a report that stops: exit 0"
cmp -s nope.txt <(printf 'old\r\n') && [ ! -e nope.txt.new ] || fail "a report that stopped replaced its output"
: >empty.sel
run "empty criterion file" 1 "" -- "$tally" report clients.hdc listing.rep none.txt --where-file empty.sel
[ ! -e none.txt ] || fail "an empty criterion file still wrote an output"
run "missing criterion file" 1 "Could not open file gone.sel" -- \
  "$tally" report clients.hdc listing.rep none.txt --where-file gone.sel
run "missing report file" 1 $'Generating report...\nCould not open file gone.rep' -- \
  "$tally" report clients.hdc gone.rep none.txt
[ ! -e none.txt ] || fail "a missing report file still made the output"

# Outputs that are one of the inputs are refused and leave it whole.
for f in clients.dbf clients.hdc custno.idc listing.rep; do cp "$f" "$tmp/$f.orig"; done
run "output over the table" 1 "Cannot write the report to ./clients.dbf: that file is the table clients.dbf" -- \
  "$tally" report clients.hdc listing.rep ./clients.dbf
run "output over an index" 1 "Cannot write the report to $work/custno.idc: that file is the index file custno.idc" -- \
  "$tally" report clients.hdc listing.rep "$work/custno.idc"
run "output over the report" 1 "Cannot write the report to ../examples/listing.rep: that file is the report file listing.rep" -- \
  "$tally" report clients.hdc listing.rep ../examples/listing.rep
run "output over the definition" 1 "Cannot write the report to clients.hdc: that file is the definition file $work/clients.hdc" -- \
  "$tally" report clients.hdc listing.rep clients.hdc
run "criterion saved over the table" 1 "Cannot save the criterion to clients.dbf: that file is the table clients.dbf" -- \
  "$tally" report clients.hdc listing.rep fine.txt --where 1 --save-where clients.dbf
for f in clients.dbf clients.hdc custno.idc listing.rep; do
  cmp -s "$f" "$tmp/$f.orig" || fail "$f was changed by a refused report"
done

# Usage errors.
usage="usage: tally report DEF.hdc REPORT.rep OUTPUT [--where EXPR | --where-file FILE.sel] [--save-where FILE.sel] [--index FILE | --no-index]"
run "two criteria" 2 "$usage" -- "$tally" report clients.hdc listing.rep x.txt --where 1 --where-file saved.sel
run "saving without a typed criterion" 2 "$usage" -- "$tally" report clients.hdc listing.rep x.txt --save-where s.sel
run "index and no index" 2 "$usage" -- "$tally" report clients.hdc listing.rep x.txt --index name.idc --no-index
run "missing output" 2 "$usage" -- "$tally" report clients.hdc listing.rep
long="$(printf '1%.0s' $(seq 1000))"
run "criterion too long" 2 $'The selection criterion is longer than 999 characters\n'"$usage" -- \
  "$tally" report clients.hdc listing.rep x.txt --where "$long"

finish "tally report works as a user sees it"
