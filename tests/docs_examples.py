"""Runs every example of the user's guide (docs/*.md and README.md) and checks
its output.

In a page, a fenced block whose info string is `console` is run: each line
that starts with "$ " is a command for bash, run in the page's own scratch
folder with the built tally first on PATH, and the lines after it, up to the
next command, are what it writes to stdout and stderr together (CR LF shown
as a line end). A last line "[exit N]" says the command ends with status N;
without it the status must be 0. A block preceded by the comment
<!-- file: NAME --> is written to NAME in the scratch folder before the
commands after it run, as the reader would save it. The comment
<!-- setup: examples --> copies the example database into the folder.
Commands of other blocks (```sh) are shown, never run. Every relative link
must name a file of the tree, and a heading of it after a "#".

    python3 tests/docs_examples.py BUILD_DIR [PAGE.md...] [--show]

--show prints what each command wrote instead of comparing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FENCE = re.compile(r"^```(\S*)\s*$")
FILE_COMMENT = re.compile(r"^<!-- file: (\S+) -->\s*$")
SETUP_COMMENT = re.compile(r"^<!-- setup: examples -->\s*$")
EXIT_LINE = re.compile(r"^\[exit (\d+)\]$")


def blocks(lines):
    """Yields (kind, payload, line number): ('file', (name, text)),
    ('console', lines), ('setup', None)."""
    pending_file = None
    i = 0
    while i < len(lines):
        line = lines[i]
        if SETUP_COMMENT.match(line):
            yield "setup", None, i + 1
        m = FILE_COMMENT.match(line)
        if m:
            pending_file = m.group(1)
        m = FENCE.match(line)
        if m:
            info, start = m.group(1), i + 1
            i += 1
            body = []
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            if pending_file is not None:
                yield "file", (pending_file, "".join(l + "\n" for l in body)), start
            elif info == "console":
                yield "console", body, start
            pending_file = None
        elif line.strip() and not FILE_COMMENT.match(line):
            pending_file = None
        i += 1


def commands(body):
    """Splits a console block into (command, expected text, status)."""
    result = []
    for line in body:
        if line.startswith("$ "):
            result.append([line[2:], [], 0])
        elif result:
            m = EXIT_LINE.match(line)
            if m:
                result[-1][2] = int(m.group(1))
            else:
                result[-1][1].append(line)
        elif line.strip():
            raise ValueError("output before any command: " + line)
    return [(c, "".join(l + "\n" for l in out), status) for c, out, status in result]


def run_page(build, page, show):
    failures = 0
    with open(page, encoding="utf-8") as f:
        lines = f.read().split("\n")
    folder = tempfile.mkdtemp(prefix="tally-docs-")
    env = dict(os.environ, PATH=build + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C")
    env.pop("TMPDIR", None)
    count = 0
    try:
        for kind, payload, number in blocks(lines):
            where = "%s:%d" % (os.path.relpath(page, SOURCE), number)
            if kind == "setup":
                for name in os.listdir(os.path.join(SOURCE, "examples")):
                    shutil.copy(os.path.join(SOURCE, "examples", name), folder)
            elif kind == "file":
                name, text = payload
                # Saved as the reader's editor saves the page's text: UTF-8.
                with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                    f.write(text)
            else:
                for command, expected, status in commands(payload):
                    count += 1
                    done = subprocess.run(["bash", "-c", command], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
                    # Bytes that are no UTF-8 (a table's 8-bit text) show as \xNN.
                    got = done.stdout.decode("utf-8", "backslashreplace").replace("\r\n", "\n")
                    if show:
                        print("%s $ %s\n%s[exit %d]" % (where, command, got, done.returncode))
                        continue
                    if got != expected or done.returncode != status:
                        failures += 1
                        print("FAIL %s: $ %s (exit %d, expected %d)" % (where, command, done.returncode, status))
                        print("--- got:\n" + got + "--- expected:\n" + expected, end="")
    finally:
        shutil.rmtree(folder)
    return failures, count


LINK = re.compile(r"\]\(([^)\s]+)\)")


def anchors(path):
    """The anchors of a page's headings, made as Markdown renderers make
    them: lower case, blanks to hyphens, other punctuation dropped."""
    result = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                title = line.lstrip("#").strip().lower()
                result.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return result


def check_links(page):
    """Every relative link of a page names a file of the tree (and a heading
    of it, after a #). Answers the number of broken links."""
    failures = 0
    with open(page, encoding="utf-8") as f:
        text = f.read()
    for target in LINK.findall(text):
        if re.match(r"^[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        full = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(full):
            failures += 1
            print("FAIL %s: link to %s: no such file" % (os.path.relpath(page, SOURCE), target))
        elif anchor and full.endswith(".md") and anchor not in anchors(full):
            failures += 1
            print("FAIL %s: link to %s: no such heading" % (os.path.relpath(page, SOURCE), target))
    return failures


def main():
    args = [a for a in sys.argv[1:] if a != "--show"]
    show = "--show" in sys.argv
    build = os.path.abspath(args[0])
    pages = args[1:] or [os.path.join(SOURCE, "README.md")] + sorted(
        os.path.join(SOURCE, "docs", p) for p in os.listdir(os.path.join(SOURCE, "docs")) if p.endswith(".md"))
    failures = total = 0
    for page in pages:
        f, n = run_page(build, page, show)
        failures += f + check_links(page)
        total += n
    if show:
        return 0
    if total == 0:
        print("FAIL: no example found in docs/")
        return 1
    print("%d examples, %d failed" % (total, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
