#!/usr/bin/env bash
# `cmake --install` into a temporary prefix, and the installed tree as a
# desktop and a shell see it: the files in their places, the desktop entry
# and the AppStream metainfo valid by their validators, .hdc known to the
# MIME database, the man pages rendered without a warning, the programs
# answering --version and --help, the bash completion completing.
# Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
build="$(dirname "$tally")"
prefix="$tmp/prefix"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
gui=0
[ -x "$build/tallywin" ] && gui=1

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { fail "cmake --install"; cat "$tmp/install.log"; }

# The tree, file by file (the guide's pages, their HTML and the examples are
# counted apart: they are whatever docs/ and the example database hold).
expected=(bin/tally share/man/man1/tally.1 share/bash-completion/completions/tally
          share/doc/tallywin/README.md share/doc/tallywin/LICENSE share/doc/tallywin/copyright)
if [ "$gui" = 1 ]; then
  expected+=(bin/tallywin share/man/man1/tallywin.1 share/applications/tallywin.desktop
             share/mime/packages/tallywin.xml share/metainfo/org.tallywin.Tallywin.metainfo.xml
             share/icons/hicolor/scalable/apps/tallywin.svg)
  for size in 16 22 24 32 48 64 128 256; do expected+=("share/icons/hicolor/${size}x$size/apps/tallywin.png"); done
fi
got="$(cd "$prefix" && find . -type f | sed 's|^\./||' | grep -v -e '^share/doc/tallywin/docs/' -e '^share/doc/tallywin/examples/' -e '^share/doc/tallywin/html/' | sort)"
want="$(printf '%s\n' "${expected[@]}" | sort)"
[ "$got" = "$want" ] || { fail "installed files"; diff <(echo "$want") <(echo "$got"); }
shopt -s nullglob
for page in "$(dirname "$0")"/../docs/*.md; do
  cmp -s "$page" "$prefix/share/doc/tallywin/docs/$(basename "$page")" || fail "guide page $(basename "$page") not installed"
  html="$(basename "$page" .md).html"
  cmp -s "$build/guide/$html" "$prefix/share/doc/tallywin/html/$html" || fail "guide page $html not installed"
done
[ -f "$prefix/share/doc/tallywin/html/tallywin.hhp" ] || fail "the guide's help book is not installed"

# The programs.
expect "tally --version" 0 "tally $version" "" -- "$prefix/bin/tally" --version
mkdir "$tmp/ex" && cp "$prefix"/share/doc/tallywin/examples/* "$tmp/ex/"
expect "the installed example" 0 "29" "" -- bash -c 'cd "$1" && "$2" list clients.hdc | wc -l' _ "$tmp/ex" "$prefix/bin/tally"

# The man pages: rendered without a warning, tally(1) naming every command.
for page in "$prefix"/share/man/man1/*.1; do
  MANWIDTH=80 man --warnings -l "$page" >"$tmp/page.txt" 2>"$tmp/page.err" || fail "man -l $(basename "$page")"
  [ -s "$tmp/page.err" ] && { fail "man warnings for $(basename "$page")"; cat "$tmp/page.err"; }
  grep -q "$version" "$tmp/page.txt" || fail "$(basename "$page") does not carry version $version"
done
MANWIDTH=200 man -l "$prefix/share/man/man1/tally.1" 2>/dev/null >"$tmp/tally.txt"
for command in $("$prefix/bin/tally" --help | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p'); do
  grep -q "^       $command " "$tmp/tally.txt" || fail "tally(1) does not list $command"
done

# Bash completion: commands from the program, then that command's options.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tally; echo "${COMPREPLY[*]}"' \
    _ "$prefix/share/bash-completion/completions/tally" "$@"
}
[ "$(PATH="$prefix/bin:$PATH" complete_words tally rei)" = "reindex" ] ||
  fail "completion of 'tally rei': $(PATH="$prefix/bin:$PATH" complete_words tally rei)"
[ "$(PATH="$prefix/bin:$PATH" complete_words tally report x.hdc --w)" = "--where --where-file" ] ||
  fail "completion of 'tally report x.hdc --w': $(PATH="$prefix/bin:$PATH" complete_words tally report x.hdc --w)"
# Arguments complete to files of the kind the usage names.
mkdir "$tmp/files" && touch "$tmp/files/"{a.hdc,b.dbf,c.rep,d.sel,e.txt}
for case in "list|a.hdc" "info|b.dbf" "report a.hdc|c.rep" "report a.hdc c.rep out.txt --where-file|d.sel" \
            "export-sql|a.hdc b.dbf" "export-sql a.hdc x.sql --dialect|postgres sqlite"; do
  words="${case%|*}" want="${case#*|}"
  # shellcheck disable=SC2086
  got="$(cd "$tmp/files" && PATH="$prefix/bin:$PATH" complete_words tally $words "")"
  [ "$got" = "$want" ] || fail "completion of 'tally $words ': '$got', expected '$want'"
done

if [ "$gui" = 1 ]; then
  expect "tallywin --version" 0 "tallywin $version" "" -- env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/tallywin" --version
  "$prefix/bin/tallywin" --help </dev/null >"$tmp/help" 2>"$tmp/help.err"
  [ $? = 0 ] && head -n 1 "$tmp/help" | grep -q '^usage: tallywin' && [ ! -s "$tmp/help.err" ] ||
    fail "tallywin --help: $(cat "$tmp/help" "$tmp/help.err")"
  desktop-file-validate "$prefix/share/applications/tallywin.desktop" >"$tmp/v" 2>&1 || { fail "desktop-file-validate"; cat "$tmp/v"; }
  appstreamcli validate --no-net "$prefix/share/metainfo/org.tallywin.Tallywin.metainfo.xml" >"$tmp/v" 2>&1 ||
    { fail "appstreamcli validate"; cat "$tmp/v"; }
  grep -q '^MimeType=.*application/x-tallywin-definition;' "$prefix/share/applications/tallywin.desktop" ||
    fail "the desktop entry does not open definitions"
  # The MIME database built from the installed package maps *.hdc.
  update-mime-database "$prefix/share/mime" >/dev/null 2>&1 || fail "update-mime-database"
  grep -q '^50:application/x-tallywin-definition:\*\.hdc$' "$prefix/share/mime/globs2" ||
    { fail "*.hdc is not application/x-tallywin-definition"; cat "$prefix/share/mime/globs2"; }
  for size in 16 22 24 32 48 64 128 256; do
    file="$prefix/share/icons/hicolor/${size}x$size/apps/tallywin.png"
    # PNG width and height: big-endian at bytes 16 and 20.
    side="0 0 $((size / 256)) $((size % 256))"
    [ "$(od -An -tu1 -j16 -N8 "$file" | tr -s ' ')" = " $side $side" ] || fail "icon $size is not ${size}x$size"
  done
  # The window's About box names the guide installed beside the program,
  # and Help opens it.
  if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v dbus-run-session >/dev/null; then
    mkdir -m 700 "$tmp/home" "$tmp/run"
    (cd "$(dirname "$0")/gui" && HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" GSETTINGS_BACKEND=memory LANG=C.UTF-8 \
       PYTHONDONTWRITEBYTECODE=1 dbus-run-session -- /usr/bin/python3 installed_guide.py "$prefix") >"$tmp/gui.log" 2>&1 ||
      { fail "the installed tallywin's guide"; grep -v -e '^dbus-daemon' -e 'SpiRegistry' "$tmp/gui.log"; }
  else
    echo "no Xvfb, xdotool or dbus-run-session: the About box is not checked (run scripts/setup.sh)"
  fi
fi

finish "the installed tree is complete and valid"
