#!/usr/bin/env bash
# Remakes the pictures of the program in docs/screenshots/ (the main window,
# the record form, a report's preview, the browse window, the guide) from a build, on a virtual
# display: bash scripts/screenshots.sh [BUILD_DIR]. Installs what it needs
# beyond scripts/setup.sh (ImageMagick) quietly when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bash "$root/scripts/setup.sh"
if ! dpkg-query -W -f='${Status}' imagemagick 2>/dev/null | grep -q 'install ok installed'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends imagemagick >/dev/null
fi
[ -x "$build/tallywin" ] || { echo "no $build/tallywin: build first (bash scripts/build.sh)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" GSETTINGS_BACKEND=memory LANG=C.UTF-8 PYTHONDONTWRITEBYTECODE=1
cd "$root/tests/gui"
dbus-run-session -- /usr/bin/python3 screenshots.py "$build" "$root/docs/screenshots" \
  2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry daemon' -e 'Gtk-CRITICAL' -e '^$' >&2)
