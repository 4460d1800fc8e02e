#!/usr/bin/env bash
# `tally keys` and `tally check-index` as a user sees them, on index files
# written byte by byte from the file layout by a small independent writer
# (Python's struct), sound and damaged. Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"

# write_index FILE [DAMAGE]: the tree of B (record 2), A (1), C (3) with an
# equal second B (4) below C, as node-by-node insertion leaves it:
#   node 1 B (root, left 2, right 3, balance +1), node 2 A, node 3 C (left 4,
#   balance -1), node 4 B.
write_index() {
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys
path = sys.argv[1]
damage = sys.argv[2] if len(sys.argv) > 2 else ""
nodes = {1: [2, 2, 3, b"B", 0, 1], 2: [1, 0, 0, b"A", 0, 0],
         3: [3, 4, 0, b"C", 0, -1], 4: [4, 0, 0, b"B", 0, 0]}
magic, live = 0x2251, 4
if damage == "deleted":
    nodes[2][4] = 1
    live = 3
if damage == "count":
    live = 5
if damage == "balance":
    nodes[1][5] = 0
if damage == "cycle":
    nodes[4][2] = 1
if damage == "magic":
    magic = 0x2252
data = bytearray(struct.pack("<HHIII", magic, 7, 5, 1, live))
data += bytes(60)  # Node 0's place.
for n in range(1, 5):
    record, left, right, key, deleted, balance = nodes[n]
    data += struct.pack("<IIII40sHh", n, record, left, right, key, deleted, balance)
if damage == "truncated":
    data = data[:-20]
open(path, "wb").write(data)
PY
}

idx="$tmp/names.ndx"
write_index "$idx"
before="$(sha256sum <"$idx")"
expect "keys in key order, equal keys in insertion order" 0 "A	1
B	2
B	4
C	3" "" -- "$tally" keys "$idx"
expect "a sound file: nothing to say" 0 "" "" -- "$tally" check-index "$idx"
[ "$(sha256sum <"$idx")" = "$before" ] || { fail "reading changed the file"; }

write_index "$idx" deleted
expect "keys skips a deleted entry" 0 "B	2
B	4
C	3" "" -- "$tally" keys "$idx"
expect "a deleted entry is no fault" 0 "" "" -- "$tally" check-index "$idx"

write_index "$idx" count
expect "check-index: live_count" 1 "live_count 5 but 4 live nodes were reached" "" -- "$tally" check-index "$idx"

write_index "$idx" balance
expect "check-index: balance" 1 "node 1: balance 0 but the heights differ by 1" "" -- "$tally" check-index "$idx"

write_index "$idx" truncated
expect "check-index: truncated node" 1 "next_free 5 but the file holds nodes only up to 3
node 3: left link 4 lies beyond the end of the file
live_count 4 but 3 live nodes were reached" "" -- "$tally" check-index "$idx"
expect "keys: truncated node" 1 "A	1
B	2" "Error reading index file $idx (try tally check-index)" -- "$tally" keys "$idx"

write_index "$idx" cycle
expect "check-index: cycle" 1 "node 4: right link 1 reaches a node a second time" "" -- "$tally" check-index "$idx"
"$tally" keys "$idx" >"$tmp/out" 2>"$tmp/err"
status=$?
if [ "$status" != 1 ] || [ "$(cat "$tmp/err")" != "Error reading index file $idx: index damaged: Reindex repairs it" ]; then
  fail "keys on a cycle (exit $status)"; cat "$tmp/err"
fi

write_index "$idx" magic
expect "keys: wrong magic" 1 "" "Could not open index file $idx: Bad index magic number" -- "$tally" keys "$idx"
expect "check-index: wrong magic" 1 "" "Could not open index file $idx: Bad index magic number" \
  -- "$tally" check-index "$idx"

printf 'short' >"$idx"
expect "shorter than a superblock" 1 "" "Could not open index file $idx" -- "$tally" check-index "$idx"
expect "missing file" 1 "" "Could not open index file $tmp/none.ndx" -- "$tally" keys "$tmp/none.ndx"

: >"$idx"
# An index cut to nothing lost its header: damaged, never taken as empty.
expect "an empty file is no empty index" 1 "" "Index file $idx is empty, with no header: Reindex repairs it" \
  -- "$tally" keys "$idx"
expect "an empty file is not sound" 1 "" "Index file $idx is empty, with no header: Reindex repairs it" \
  -- "$tally" check-index "$idx"
[ -s "$idx" ] && { fail "an empty file was written to"; }

expect "usage" 2 "" "usage: tally keys INDEX" -- "$tally" keys
expect "usage with two files" 2 "" "usage: tally check-index INDEX | DEF.hdc" -- "$tally" check-index "$idx" "$idx"

finish "all cases passed"
