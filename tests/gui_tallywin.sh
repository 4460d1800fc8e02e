#!/usr/bin/env bash
# End-to-end scenarios of tallywin on a virtual display (tests/gui/): keys
# and clicks in, window titles, message texts and table bytes checked.
# Usage: gui_tallywin.sh BUILD_DIR. Each scenario runs its own Xvfb, ended
# with it; the accessibility bus lives as long as this script's
# dbus-run-session.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -x "$build/tallywin" ]; then
  echo "tallywin was not built (wxWidgets not found): GUI scenarios skipped"
  exit 0
fi
for tool in Xvfb xdotool dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
done

# The Debian python with python3-gi and python3-dbfread, whatever python3
# comes first on PATH.
export LANG=C.UTF-8 PYTHONDONTWRITEBYTECODE=1
# A home and runtime folder of this run's own: the accessibility bus puts its
# socket under them, and two runs at once must not share it.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" GSETTINGS_BACKEND=memory
cd "$here/gui"
dbus-run-session -- /usr/bin/python3 scenarios.py "$build" "${@:2}" 2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry daemon' >&2)
