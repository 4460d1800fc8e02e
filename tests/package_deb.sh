#!/usr/bin/env bash
# `cpack -G DEB` from the build folder: the package's fields, its run-time
# dependencies (real Debian packages: wxWidgets 3.2 for tallywin, the C and
# C++ libraries), its contents, and its programs run from the unpacked tree.
# Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
build="$(dirname "$tally")"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
gui=0
[ -x "$build/tallywin" ] && gui=1

(cd "$build" && cpack -G DEB -B "$tmp/pkg" --config "$build/CPackConfig.cmake") >"$tmp/cpack.log" 2>&1 ||
  { fail "cpack -G DEB"; cat "$tmp/cpack.log"; }
deb="$(ls "$tmp"/pkg/*.deb 2>/dev/null | head -n 1)"
[ -n "$deb" ] || { fail "no .deb made"; finish ""; }
[ "$(basename "$deb")" = "tallywin_${version}_$(dpkg --print-architecture).deb" ] || fail "package file name $(basename "$deb")"

expect "package name" 0 "tallywin" "" -- dpkg-deb -f "$deb" Package
expect "package version" 0 "$version" "" -- dpkg-deb -f "$deb" Version
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
names="$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort)"
for needed in libc6 libstdc++6; do
  grep -qx "$needed" <<<"$names" || fail "Depends lacks $needed"
done
if [ "$gui" = 1 ]; then
  grep -qx 'libwxgtk3.2-1' <<<"$names" || fail "Depends lacks libwxgtk3.2-1"
fi
# Every dependency is a Debian package this machine knows, with a version
# that satisfies it.
while read -r name; do
  have="$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null)" || { fail "dependency $name is no installed package"; continue; }
  constraint="$(echo "$depends" | tr ',' '\n' | sed 's/^ *//' | grep "^$name " | sed -n 's/.*(\(.*\) \(.*\))/\1 \2/p')"
  if [ -n "$constraint" ]; then
    dpkg --compare-versions "$have" $constraint || fail "installed $name $have does not satisfy $constraint"
  fi
done <<<"$names"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$tmp/contents"
for path in usr/bin/tally usr/share/man/man1/tally.1 usr/share/bash-completion/completions/tally \
            usr/share/doc/tallywin/LICENSE usr/share/doc/tallywin/copyright \
            usr/share/doc/tallywin/examples/clients.hdc usr/share/doc/tallywin/html/tallywin.hhp \
            usr/share/doc/tallywin/html/README.html; do
  grep -qx "$path" "$tmp/contents" || fail "the package lacks /$path"
done
if [ "$gui" = 1 ]; then
  for path in usr/bin/tallywin usr/share/applications/tallywin.desktop usr/share/mime/packages/tallywin.xml \
              usr/share/metainfo/org.tallywin.Tallywin.metainfo.xml usr/share/icons/hicolor/48x48/apps/tallywin.png \
              usr/share/icons/hicolor/scalable/apps/tallywin.svg usr/share/man/man1/tallywin.1; do
    grep -qx "$path" "$tmp/contents" || fail "the package lacks /$path"
  done
fi
grep -v '^usr/' "$tmp/contents" | grep -vx '' && fail "files outside /usr"

dpkg-deb -x "$deb" "$tmp/root"
expect "unpacked tally --version" 0 "tally $version" "" -- "$tmp/root/usr/bin/tally" --version
readelf -S "$tmp/root/usr/bin/tally" | grep -q '\.symtab' && fail "tally is not stripped"

finish "the Debian package is complete"
