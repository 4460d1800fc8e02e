#!/usr/bin/env bash
# The progress line of a long `tally` command: shown on stderr when stderr
# is a terminal (here a pseudo-terminal made by script(1)), rewritten in
# place and wiped at the end; never written to a pipe or a file, nor with
# --quiet. Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
cd "$tmp"

cp "$src/examples/clients.dbf" "$src/examples/clients.hdc" "$src"/examples/*.idc . 2>/dev/null

# Not a terminal: exactly the status lines.
expect "reindex to a file" 0 "" "Rebuilding indices...
..OK" -- "$tally" reindex clients.hdc

if ! command -v script >/dev/null; then
  echo "SKIP: no script(1) to make a terminal"
  finish "progress: no terminal checks"
fi

# On a terminal: the status lines with progress lines between them, each
# ending in "erase to the end of the line", and wiped before "..OK".
script -qec "'$tally' reindex clients.hdc" typescript >/dev/null 2>&1 || fail "reindex on a terminal failed"
/usr/bin/python3 - typescript <<'PY' || fail "progress line on a terminal"
import re, sys
text = open(sys.argv[1], "rb").read().decode("latin-1").replace("\r\n", "\n")
m = re.search(r"Rebuilding indices\.\.\.\n(.*)\.\.OK\n", text, re.S)
assert m, repr(text)
shown = m.group(1)
assert "\rRebuilding indices: 0%\x1b[K" in shown, repr(shown)
assert "\rRebuilding indices: 100%\x1b[K" in shown, repr(shown)
assert shown.endswith("\r\x1b[K"), repr(shown)
# Each index's build is a phase of its own, named once.
for index in ("custno.idc", "name.idc"):
    assert shown.count("\rBuilding index %s: 0%%\x1b[K" % index) == 1, repr(shown)
PY

# --quiet on a terminal: nothing at all.
script -qec "'$tally' reindex --quiet clients.hdc" quiet >/dev/null 2>&1 || fail "quiet reindex failed"
# (script(1) may frame the session with "Script started/done" lines.)
[ "$(grep -v '^Script ' quiet | tr -d '\r\n')" = "" ] || { fail "--quiet still wrote"; cat -v quiet; }

finish "progress: terminal, file and --quiet"
