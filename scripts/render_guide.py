#!/usr/bin/env python3
"""Renders the user's guide (docs/*.md) to HTML for tallywin's help window
and for the installed tree.

    render_guide.py DOCS_DIR OUT_DIR

Each page NAME.md becomes NAME.html through cmark-gfm (GitHub's Markdown with
its tables). Headings get the anchors GitHub gives them, so the links between
pages ("files.md#locks") hold as "files.html#locks"; the images a page shows
are copied beside it. OUT_DIR also gets the help book that wxWidgets' help
window reads: tallywin.hhp (the book), tallywin.hhc (the contents: the pages
in the order the guide's own contents page lists them, each with its
sections) and tallywin.hhk (the index of every heading).

Text outside ASCII is written as character references, so that no reader
has to guess the pages' encoding. A link to a page or an anchor that does not
exist fails the rendering (exit 1, the links named on stderr): a guide with a
dead link is not built.
"""

import html
import os
import re
import shutil
import subprocess
import sys
import unicodedata

CONTENTS_PAGE = "README"
BOOK_TITLE = "Tallywin user's guide"

HEADING = re.compile(r"<h([1-6])>(.*?)</h\1>", re.S)
HREF = re.compile(r'(<a href=")([^"]*)(")')
IMG = re.compile(r'<img src="([^"]*)"')
TAG = re.compile(r"<[^>]+>")


def slug(text):
    """The anchor GitHub makes of a heading's text."""
    out = []
    for ch in text.lower():
        if ch in " -":
            out.append("-" if ch == " " else ch)
        elif ch == "_" or unicodedata.category(ch)[0] in "LN":
            out.append(ch)
    return "".join(out)


def render(cmark, path):
    result = subprocess.run([cmark, "--to", "html", "-e", "table", "-e", "autolink", "-e", "strikethrough", path],
                            check=True, capture_output=True)
    return result.stdout.decode("utf-8")


def heading_anchors(body):
    """The page with an anchor at each heading, and its headings as
    (level, text, anchor) in page order."""
    headings, seen = [], {}

    def anchor(match):
        level, inner = int(match.group(1)), match.group(2)
        text = html.unescape(TAG.sub("", inner)).strip()
        base = slug(text)
        count = seen.get(base, 0)
        seen[base] = count + 1
        name = base if count == 0 else "%s-%d" % (base, count)
        headings.append((level, text, name))
        return '<h%d><a name="%s"></a>%s</h%d>' % (level, name, inner, level)

    return HEADING.sub(anchor, body), headings


def attr(text):
    """`text` as an attribute value or element text (no &#x27;: every HTML
    reader knows &quot;)."""
    return text.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;")


def local_link(href):
    """(page, anchor) of a link into the guide, or None for another kind."""
    if re.match(r"^[a-z][a-z0-9+.-]*:", href, re.I):
        return None
    page, _, anchor = href.partition("#")
    return page, anchor


def main():
    docs, out = sys.argv[1], sys.argv[2]
    cmark = shutil.which("cmark-gfm")
    if cmark is None:
        sys.exit("render_guide.py: cmark-gfm is not installed (run scripts/setup.sh)")
    os.makedirs(out, exist_ok=True)
    names = sorted(n[:-3] for n in os.listdir(docs) if n.endswith(".md"))
    pages = {}
    for name in names:
        body, headings = heading_anchors(render(cmark, os.path.join(docs, name + ".md")))
        pages[name] = {"body": body, "headings": headings}

    dead, images = [], set()
    for name, page in pages.items():
        def relink(match, name=name):
            target = local_link(html.unescape(match.group(2)))
            if target is None:
                return match.group(0)
            file, anchor = target
            linked = name if file == "" else file[:-3] if file.endswith(".md") else None
            if linked is None:
                # Another file of the guide's folder (an image, an example).
                if not os.path.exists(os.path.join(docs, file)):
                    dead.append("%s.md: %s" % (name, match.group(2)))
                images.add(file)
                return match.group(0)
            if linked not in pages or (anchor and anchor not in {h[2] for h in pages[linked]["headings"]}):
                dead.append("%s.md: %s" % (name, match.group(2)))
            return match.group(1) + attr(linked + ".html" + ("#" + anchor if anchor else "")) + match.group(3)

        page["body"] = HREF.sub(relink, page["body"])
        for src in IMG.findall(page["body"]):
            file = html.unescape(src)
            if local_link(file) is None:
                continue
            if not os.path.exists(os.path.join(docs, file)):
                dead.append("%s.md: image %s" % (name, src))
            images.add(file)
    if dead:
        sys.exit("render_guide.py: links to nothing:\n  " + "\n  ".join(dead))

    for name, page in pages.items():
        title = next((h[1] for h in page["headings"] if h[0] == 1), name)
        # wx's HTML window draws no CSS: tables get their lines by attribute.
        body = page["body"].replace("<table>", '<table border="1" cellspacing="0" cellpadding="3">')
        text = ("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>%s</title>\n</head>\n<body>\n%s"
                "</body>\n</html>\n" % (attr(title), body))
        with open(os.path.join(out, name + ".html"), "w", encoding="ascii", errors="xmlcharrefreplace") as f:
            f.write(text)
    for file in images:
        os.makedirs(os.path.dirname(os.path.join(out, file)) or out, exist_ok=True)
        shutil.copyfile(os.path.join(docs, file), os.path.join(out, file))

    # The contents: the guide's contents page, then the pages in the order it
    # links them, then any it does not link.
    order = [CONTENTS_PAGE] if CONTENTS_PAGE in pages else []
    for match in HREF.finditer(pages.get(CONTENTS_PAGE, {"body": ""})["body"]):
        page = html.unescape(match.group(2)).partition("#")[0]
        if page.endswith(".html") and page[:-5] in pages and page[:-5] not in order:
            order.append(page[:-5])
    order += [n for n in names if n not in order]

    def entry(text, local):
        return ('<li><object type="text/sitemap"><param name="Name" value="%s">'
                '<param name="Local" value="%s"></object>\n' % (attr(text), attr(local)))

    contents = ["<html><body>\n<ul>\n"]
    index = []
    for name in order:
        headings = pages[name]["headings"]
        title = next((h[1] for h in headings if h[0] == 1), name)
        contents.append(entry(title, name + ".html"))
        sections = [h for h in headings if h[0] == 2]
        if sections:
            contents.append("<ul>\n")
            contents += [entry(text, "%s.html#%s" % (name, anchor)) for _, text, anchor in sections]
            contents.append("</ul>\n")
        index += [(text, "%s.html#%s" % (name, anchor) if level > 1 else name + ".html")
                  for level, text, anchor in headings]
    contents.append("</ul>\n</body></html>\n")
    index.sort(key=lambda e: e[0].lower())
    with open(os.path.join(out, "tallywin.hhc"), "w", encoding="ascii", errors="xmlcharrefreplace") as f:
        f.write("".join(contents))
    with open(os.path.join(out, "tallywin.hhk"), "w", encoding="ascii", errors="xmlcharrefreplace") as f:
        f.write("<html><body>\n<ul>\n" + "".join(entry(t, l) for t, l in index) + "</ul>\n</body></html>\n")
    with open(os.path.join(out, "tallywin.hhp"), "w", encoding="ascii") as f:
        f.write("[OPTIONS]\nContents file=tallywin.hhc\nIndex file=tallywin.hhk\nTitle=%s\nDefault topic=%s.html\n"
                "\n[FILES]\n%s\n" % (BOOK_TITLE, order[0] if order else CONTENTS_PAGE,
                                     "\n".join(n + ".html" for n in order)))


if __name__ == "__main__":
    main()
