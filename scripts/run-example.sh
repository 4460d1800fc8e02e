#!/usr/bin/env bash
# Builds tally and shows the bundled example database.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build/tally info examples/customers.dbf
build/tally dump examples/customers.dbf
