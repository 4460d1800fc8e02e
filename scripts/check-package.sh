#!/usr/bin/env bash
# Installs the Debian package on a clean Debian 12 made for the purpose (a
# minimal bookworm tree built by mmdebstrap from Debian's archive, never this
# machine's own system) and runs both programs there. Run by hand, as root,
# after building: it fetches about 60 MB and takes a minute, so the test
# suite leaves it out (tests/package_deb.sh checks the package offline).
#
#   bash scripts/check-package.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
command -v mmdebstrap >/dev/null || apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb="$(ls "$work"/pkg/*.deb)"
mmdebstrap --variant=apt --mode=root --quiet \
  --customize-hook="copy-in $deb /tmp" \
  --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/$(basename "$deb")" \
  --customize-hook='chroot "$1" tally --version' \
  --customize-hook='chroot "$1" tallywin --version' \
  --customize-hook='chroot "$1" sh -c "cp -r /usr/share/doc/tallywin/examples /tmp/ex && cd /tmp/ex && tally list clients.hdc | wc -l"' \
  --customize-hook='chroot "$1" sh -c "test -e /usr/share/mime/application/x-tallywin-definition.xml"' \
  bookworm "$work/root.tar" http://deb.debian.org/debian
echo "the package installs and runs on a clean Debian 12"
