#!/usr/bin/env bash
# Every include of the project's own headers points down the layers: a file
# may include headers of its own folder and of the folders listed before it.
# report/ and transfer/ are peers, as are gui/ and cli/: neither includes the
# other. Tests (*_test.cpp) may also include the test support in testing/,
# which may include any layer but the programs. Both spellings count:
# #include "db/database.h" and #include <db/database.h> (the folders are on
# the include path either way).
#
# Before the tree is checked, the check itself is run on a small tree with
# planted upward includes of both spellings, and must find each of them.
set -uo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"

declare -A rank=(
  [support]=0 [btree]=1 [dbf]=2 [expr]=3 [index]=4 [editor]=5 [db]=6
  [report]=7 [transfer]=7 [shell]=8 [testing]=9 [gui]=10 [cli]=10 [bench]=10 [fuzz]=10
)

# Prints one line for each include of the tree in the current folder that
# points upward or sideways.
check_tree() {
  local file folder header target
  while IFS= read -r file; do
    folder="${file%%/*}"
    [ -n "${rank[$folder]:-}" ] || continue
    while IFS= read -r header; do
      target="${header%%/*}"
      [ -n "${rank[$target]:-}" ] || continue
      [ "$target" = "$folder" ] && continue
      if [ "$target" = testing ] && [[ "$file" == *_test.cpp || "$folder" = testing ]]; then
        continue
      fi
      if [ "${rank[$target]}" -ge "${rank[$folder]}" ] || [ "$target" = testing ]; then
        echo "$file includes $header, a layer above or beside its own"
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^">]*\)[">].*/\1/p' "$file")
  done < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find . \( -name '*.cpp' -o -name '*.h' \) | sed 's#^\./##')
}

planted="$(mktemp -d)"
trap 'rm -rf "$planted"' EXIT
mkdir -p "$planted/db" "$planted/dbf" "$planted/report"
printf '#include <shell/menu.h>\n#include <vector>\n#include <sys/stat.h>\n#include "dbf/table.h"\n' >"$planted/db/quoted_ok.cpp"
printf '  #  include "transfer/csv_transfer.h"\n#include <report/report.h>\n' >"$planted/report/peer.cpp"
printf '#include <dbf/table.h>\n#include <support/ui.h>\n' >"$planted/dbf/fine.h"
found="$(cd "$planted" && check_tree | sort)"
expected="db/quoted_ok.cpp includes shell/menu.h, a layer above or beside its own
report/peer.cpp includes transfer/csv_transfer.h, a layer above or beside its own"
if [ "$found" != "$expected" ]; then
  echo "FAIL: the check does not find the planted includes; it found:"
  echo "$found"
  exit 1
fi

found="$(cd "$src" && check_tree)"
if [ -n "$found" ]; then
  echo "$found"
  echo "FAIL: includes point upward"
  exit 1
fi
echo "layering: every include points down"
