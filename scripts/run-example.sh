#!/usr/bin/env bash
# Builds the programs and opens the example database (examples/clients.hdc):
# in tallywin when there is a display to show it on, otherwise as tally's
# listing of its records in the order of the definition's first index.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd examples
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x ../build/tallywin ]; then
  exec ../build/tallywin clients.hdc
fi
../build/tally list clients.hdc
