"""The user's guide as the build rendered it (build/guide/): a page for
every page of docs/, every link between them landing on a page and an
anchor that exist, every image there, and a help book whose contents and
index point at real places.

    guide_html.py DOCS_DIR GUIDE_DIR
"""
import html
import html.parser
import os
import re
import sys


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.anchors, self.links, self.images, self.locals, self.title = set(), [], [], [], ""
        self._in_title = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "a" and "name" in a:
            self.anchors.add(a["name"])
        if tag == "a" and "href" in a:
            self.links.append(a["href"])
        if tag == "img":
            self.images.append(a.get("src", ""))
        if tag == "param" and a.get("name") == "Local":
            self.locals.append(a.get("value", ""))
        self._in_title = tag == "title"

    def handle_data(self, data):
        if self._in_title:
            self.title += data

    def handle_endtag(self, tag):
        self._in_title = False


def parse(path):
    page = Page()
    with open(path, "rb") as f:
        data = f.read()
    # Character references only: no reader has to guess an encoding.
    if any(b > 127 for b in data):
        raise SystemExit("%s holds bytes outside ASCII" % path)
    page.feed(data.decode("ascii"))
    return page


def main():
    docs, guide = sys.argv[1], sys.argv[2]
    failures = []
    names = sorted(n[:-3] for n in os.listdir(docs) if n.endswith(".md"))
    pages = {}
    for name in names:
        path = os.path.join(guide, name + ".html")
        if not os.path.exists(path):
            failures.append("no %s.html for %s.md" % (name, name))
            continue
        pages[name] = parse(path)
        if not pages[name].title.strip():
            failures.append("%s.html has no title" % name)

    def resolves(where, href):
        if re.match(r"^[a-z][a-z0-9+.-]*:", href):
            return
        file, _, anchor = href.partition("#")
        target = where if file == "" else file
        if not os.path.exists(os.path.join(guide, target)):
            failures.append("%s: %s names no file" % (where, href))
            return
        if anchor:
            stem = target[:-5] if target.endswith(".html") else None
            if stem not in pages or anchor not in pages[stem].anchors:
                failures.append("%s: %s names no anchor" % (where, href))

    links = 0
    for name, page in pages.items():
        for href in page.links:
            if ".md" in href.partition("#")[0]:
                failures.append("%s.html: %s still points at Markdown" % (name, href))
            resolves(name + ".html", html.unescape(href))
            links += 1
        for src in page.images:
            resolves(name + ".html", src)
    # The links and pictures of the Markdown are all there: one <a href> per
    # [text](target), one <img> per ![text](picture).
    for name in names:
        with open(os.path.join(docs, name + ".md"), encoding="utf-8") as f:
            text = f.read()
        written = len(re.findall(r"(?<!!)\[[^\]]*\]\([^)\s]+\)", text))
        pictures = len(re.findall(r"!\[[^\]]*\]\([^)\s]+\)", text))
        if name in pages and len(pages[name].links) < written:
            failures.append("%s.html has %d links, its page %d" % (name, len(pages[name].links), written))
        if name in pages and len(pages[name].images) != pictures:
            failures.append("%s.html has %d pictures, its page %d" % (name, len(pages[name].images), pictures))

    book = os.path.join(guide, "tallywin.hhp")
    with open(book, encoding="ascii") as f:
        options = dict(line.strip().split("=", 1) for line in f if "=" in line)
    for key in ("Contents file", "Index file", "Default topic"):
        if not os.path.exists(os.path.join(guide, options.get(key, "?"))):
            failures.append("tallywin.hhp: %s names no file" % key)
    for part in ("tallywin.hhc", "tallywin.hhk"):
        entries = parse(os.path.join(guide, part)).locals
        if not entries:
            failures.append("%s is empty" % part)
        for local in entries:
            resolves(part, html.unescape(local))
    contents = parse(os.path.join(guide, "tallywin.hhc")).locals
    for name in names:
        if name + ".html" not in contents:
            failures.append("the contents lack %s.html" % name)

    for f in failures:
        print("FAIL: " + f)
    if failures:
        sys.exit(1)
    print("the guide: %d pages, %d links, all resolved" % (len(pages), links))


if __name__ == "__main__":
    main()
