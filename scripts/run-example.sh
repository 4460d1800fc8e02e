#!/usr/bin/env bash
# Builds tally and opens the example database (examples/clients.hdc): its
# records in the order of the definition's first index.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd examples
../build/tally list clients.hdc
