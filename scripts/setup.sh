#!/usr/bin/env bash
# Installs what building and testing Tallywin needs on a Debian 12 machine.
# Idempotent: packages already present are not fetched again, and apt is
# quiet unless something is missing.
set -euo pipefail

# Build tools and libraries, then the peers the tests read our files with.
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  # The user's guide is rendered from docs/ to HTML at build time (with
  # GitHub's tables) for the help window and the installed tree.
  cmark-gfm
  # The spreadsheet export writes .xlsx through libxlsxwriter and reads it
  # back through zlib.
  libxlsxwriter-dev zlib1g-dev
  python3 python3-dbf python3-dbfread gdal-bin
  # LibreOffice's spreadsheet without a display (with the database drivers
  # its dBASE import needs), the peer that reads our numbers and text as a
  # spreadsheet user sees them.
  libreoffice-calc-nogui libreoffice-base-drivers
  # The engines and the reader that load what export-sql and export-xlsx
  # write: sqlite3, a PostgreSQL server the test starts on its own data
  # folder, openpyxl.
  sqlite3 postgresql python3-openpyxl
  # tallywin, and its tests on a virtual display read through the
  # accessibility bus.
  libwxgtk3.2-dev xvfb xdotool dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
  # The browse grid's Copy is read back from the clipboard.
  xclip
  # The installed tree and the Debian package are checked with the tools
  # a desktop and a packager use.
  desktop-file-utils appstream shared-mime-info man-db dpkg-dev
)
if [ "${TALLY_WITH_BENCH:-0}" = 1 ]; then
  packages+=(dbview hyperfine time pgdbf)
fi
# clang and its libFuzzer runtime, for fuzz/run.sh.
if [ "${TALLY_WITH_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
