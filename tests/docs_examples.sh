#!/usr/bin/env bash
# Every example of the user's guide, run and checked (tests/docs_examples.py).
# Argument: the build folder.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/docs_examples.py" "$1"
