"""Times the browse grid through the real window (bench/grid.sh runs it):
the window opening, a key typed while the index order is still being read
(its record shown at once, its row number once the order is read) and
keys typed afterwards, a filter, a sort by CITY in memory and its
descending order, a sort by NAME, and the memory of the process. Each time
runs from the last key or click sent to the count line saying the result, read
through the accessibility bus by one call per look (a walk of the whole
window would cost more than what is timed).

    python3 bench/grid_window.py BUILD_DIR FOLDER DEFINITION TABLE_NAME
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from driver import App, Atspi, Display, collect, poll  # noqa: E402
import scenarios  # noqa: E402

build, folder, definition, table = sys.argv[1:5]
BROWSE = "Browse " + table
scenarios.BROWSE = BROWSE
LABEL = [None]


def count_line(app):
    if LABEL[0] is None:
        frame = app.find("the browse window", lambda a: a.get_role() == Atspi.Role.FRAME and a.get_name() == BROWSE)
        labels = []
        collect(frame, lambda a: a.get_role() == Atspi.Role.LABEL and " records" in (a.get_name() or ""), labels)
        if not labels:
            return ""
        LABEL[0] = labels[0]
    return LABEL[0].get_name()


def wait(app, pattern, timeout=120):
    """The count line once it matches, looked at every 10 ms (the driver's
    poll sleeps 50 ms, which would be most of what is timed)."""
    deadline = time.monotonic() + timeout
    while True:
        line = count_line(app)
        if re.match(pattern, line):
            return line
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + pattern)
        time.sleep(0.01)


def timed(what, start):
    print("%-44s %6.3f s" % (what, time.monotonic() - start), flush=True)


display = Display()
app = App(os.path.join(build, "tallywin"), display, folder, [definition])
app.build = build
try:
    app.start()
    start = time.monotonic()
    app.menu("r", "b")
    window = app.wait_window(BROWSE)
    timed("window shown after the menu key", start)
    # The count line found on the bus before anything is timed (the first
    # look walks the window: some 60 ms of the script's own).
    poll("the count line", lambda: count_line(app))
    app.focus(window)
    app.key("ctrl+f")
    app.type("LUKAS M")
    start = time.monotonic()
    first = wait(app, r"\d+ records in the order of \S+; (row \d+ is record \d+|record \d+, its row being counted)$")
    timed("key typed at once: its record shown", start)
    print("  (%s)" % first.split("; ")[-1])
    wait(app, r"\d+ records in the order of \S+; row \d+ is record \d+$")
    timed("key typed at once: its row number", start)
    for key in ["MARIA K", "ZOE", "LUKAS M"]:
        scenarios.click_text_field(app, BROWSE, 0)
        app.key("ctrl+a")
        before = count_line(app)
        app.type(key)
        start = time.monotonic()
        wait(app, "(?!%s$)" % re.escape(before), timeout=30)
        timed("key %r: its row shown" % key, start)
    scenarios.click_text_field(app, BROWSE, 1)
    app.type('[CITY] = "Riga"')
    start = time.monotonic()
    app.key("Return")
    wait(app, r"\d+ records selected by the filter")
    timed("filter [CITY] = \"Riga\"", start)
    scenarios.click_text_field(app, BROWSE, 1)
    app.key("ctrl+a", "BackSpace", "Return")
    wait(app, r"\d+ records in the order")
    x, y, width, height = scenarios.column_header_box(app)
    for what, at, pattern in [("sort by City (in memory)", 0.45, r"\d+ records sorted by CITY;"),
                              ("City descending", 0.45, r"\d+ records sorted by CITY descending"),
                              ("back to the index order", 0.45, r"\d+ records in the order"),
                              ("sort by Name", 0.05, r"\d+ records (sorted by NAME|in the order of \S+;)")]:
        # From the click sent: xdotool itself takes some 0.1 s to press
        # and release the button.
        app.click(x + int(width * at), y + height // 2)
        start = time.monotonic()
        wait(app, pattern)
        timed(what, start)
    with open("/proc/%d/status" % app.process.pid) as f:
        print(" ".join(line.strip() for line in f if line.startswith(("VmHWM", "VmRSS"))))
finally:
    app.close()

# Again with one worker (TALLY_WORKERS=1), so that the order is still being
# read when the key comes: the key lands by one descent, its row number
# settled when the reading ends.
app = App(os.path.join(build, "tallywin"), display, folder, [definition], {"TALLY_WORKERS": "1"})
app.build = build
LABEL[0] = None
try:
    app.start()
    app.menu("r", "b")
    window = app.wait_window(BROWSE)
    poll("the count line", lambda: count_line(app))
    app.focus(window)
    app.key("ctrl+f")
    app.type("LUKAS M")
    start = time.monotonic()
    first = wait(app, r"\d+ records in the order of \S+; (row \d+ is record \d+|record \d+, its row being counted)$")
    timed("one worker, key typed at once: its record", start)
    print("  (%s)" % first.split("; ")[-1])
    wait(app, r"\d+ records in the order of \S+; row \d+ is record \d+$")
    timed("one worker: its row number", start)
finally:
    app.close()
    display.close()
