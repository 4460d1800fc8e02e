#!/usr/bin/env bash
# Every include of the project's own headers points down the layers: a file
# may include headers of its own folder and of the folders listed before it.
# report/ and transfer/ are peers, as are gui/ and cli/: neither includes the
# other. Tests (*_test.cpp) may also include the test support in testing/,
# which may include any layer but the programs.
set -uo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
cd "$src"

declare -A rank=(
  [support]=0 [btree]=1 [dbf]=2 [expr]=3 [index]=4 [editor]=5 [db]=6
  [report]=7 [transfer]=7 [shell]=8 [testing]=9 [gui]=10 [cli]=10 [bench]=10 [fuzz]=10
)

bad=0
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
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h' | sed 's#^\./##')

if [ "$bad" -ne 0 ]; then
  echo "FAIL: includes point upward"
  exit 1
fi
echo "layering: every include points down"
