#!/usr/bin/env bash
# The user's guide rendered to HTML by the build (build/guide/, through
# scripts/render_guide.py): every page there, every link and image resolved,
# the help book's contents and index pointing at real places; and a guide
# with a dead link refused by the renderer, naming the link.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
build="$(cd "$1" && pwd)"

/usr/bin/python3 "$src/tests/guide_html.py" "$src/docs" "$build/guide" || fail "the rendered guide"

mkdir "$tmp/docs"
printf '# Start\n\nSee [the end](end.md#the-last-word) and [nothing](gone.md).\n' >"$tmp/docs/README.md"
printf '# End\n\n## The first word\n' >"$tmp/docs/end.md"
expect "a guide with dead links" 1 "" "render_guide.py: links to nothing:
  README.md: end.md#the-last-word
  README.md: gone.md" -- /usr/bin/python3 "$src/scripts/render_guide.py" "$tmp/docs" "$tmp/html"
printf '## The last word\n' >>"$tmp/docs/end.md"
sed -i 's/ and \[nothing\](gone.md)//' "$tmp/docs/README.md"
expect "the same guide mended" 0 "" "" -- /usr/bin/python3 "$src/scripts/render_guide.py" "$tmp/docs" "$tmp/html"
grep -q '<a href="end.html#the-last-word">the end</a>' "$tmp/html/README.html" || fail "the link into end.html: $(cat "$tmp/html/README.html")"
grep -q '<h2><a name="the-last-word"></a>The last word</h2>' "$tmp/html/end.html" || fail "the anchor of end.html"

finish "the user's guide renders to HTML with every link resolved"
