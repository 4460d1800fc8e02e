"""End-to-end scenarios of tallywin on a virtual display.

Usage: scenarios.py BUILD_DIR [NAME...]. Each scenario starts tallywin in a
fresh copy of examples/, drives it with keys and clicks, and checks what a
user sees (window titles, the texts of message boxes and of the status
window) and what the program wrote (the table's bytes, read back by
python3-dbfread as well). Prints one line per scenario and a closing
"N passed, N failed"; exits 1 when one failed.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

import dbfread

from driver import App, Atspi, Display, Failure, collect, poll, showing, walk

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.normpath(os.path.join(HERE, "..", "..", "examples"))
MAIN_TITLE = "Tallywin v1.6e"
PAGE1 = "clients.dbf (page 1 of 2)"
PAGE2 = "clients.dbf (page 2 of 2)"


def expect(what, actual, expected):
    if actual != expected:
        raise Failure("%s: expected %r, got %r" % (what, expected, actual))


def field_spans(path):
    """{name: (offset in record, length)} and the header and record lengths."""
    table = dbfread.DBF(path, load=False, encoding="latin-1")
    spans, offset = {}, 1
    for f in table.fields:
        spans[f.name] = (offset, f.length)
        offset += f.length
    return spans, table.header.headerlen, table.header.recordlen


def record_bytes(path, number):
    _, header, length = field_spans(path)
    with open(path, "rb") as f:
        data = f.read()
    start = header + (number - 1) * length
    return data[start:start + length]


def changed_fields(before, after, path):
    """Names of the fields whose bytes differ between two records."""
    spans, _, _ = field_spans(path)
    return sorted(n for n, (o, l) in spans.items() if before[o:o + l] != after[o:o + l])


def field(record, name, path):
    spans, _, _ = field_spans(path)
    o, l = spans[name]
    return record[o:o + l]


MESSAGE_CAPTION = "Tallywin"


def message(app, text, caption=MESSAGE_CAPTION):
    """Checks the showing message box's text and caption, then presses OK."""
    expect("message", app.alert_text(), text)
    expect("caption of %r" % text, app.alert_caption(), caption)
    app.dismiss_alert()


# --- scenarios


def start_without_definition(app):
    """No argument: the bare main window; a record command refuses;
    "&Quit" ends the program."""
    app.start()
    expect("panel lines and status line", app.window_labels(MAIN_TITLE),
           ["Tally (wxWindows version)", "A desktop manager for dBASE III tables", "No header loaded",
            "", "", ""])
    expect("status window before any command", app.visible("Tally message"), [])

    app.menu("r", "m")  # &Records, &Modify records
    message(app, "No header loaded")

    app.menu("h", "a")  # &Help, &About
    about = app.alert_text()
    for line in ("Tallywin v1.6e", "Version ", "Licence: MIT", "Working directory: " + app.folder,
                 "User's guide: "):
        if line not in about:
            raise Failure("About lacks %r: %r" % (line, about))
    expect("About's caption", app.alert_caption(), "About Tallywin")
    app.dismiss_alert()

    app.menu("f", "q")  # &File, &Quit
    expect("exit status", app.wait_exit(), 0)


def set_field(app, number, name, value):
    """Writes `value` into a field of the table in place, then rebuilds the
    indices with tally so that they agree with the table."""
    table = os.path.join(app.folder, "clients.dbf")
    spans, header, length = field_spans(table)
    offset, size = spans[name]
    with open(table, "r+b") as f:
        f.seek(header + (number - 1) * length + offset)
        f.write(value.ljust(size))
    subprocess.run([os.path.join(app.build, "tally"), "reindex", "clients.hdc"], cwd=app.folder,
                   check=True, stdin=subprocess.DEVNULL, capture_output=True)


def edit_record_across_pages(app):
    """A definition from the command line: "&Modify records", "First", a
    field changed on page 1, "Page down", "OK+Next" on page 2; the next
    record opens on page 2, where "Cancel" keeps it as it was. A name in
    Latin-1 that the user only looked at keeps its bytes."""
    table = os.path.join(app.folder, "clients.dbf")
    set_field(app, 1, "NAME", b"Abbott & S\xf6hne")
    first_before = record_bytes(table, 1)
    second_before = record_bytes(table, 2)

    app.start()
    app.menu("r", "m")
    app.wait_window(MODIFY)
    app.key("Return")  # First
    page = app.wait_window(PAGE1)
    labels = app.window_labels(PAGE1)
    for prompt in ("Customer number", "Name", "City", "Telephone", "Customer since", "Status"):
        if prompt not in labels:
            raise Failure("page 1 lacks the prompt %r: %r" % (prompt, labels))
    expect("fields of page 1", app.window_fields(PAGE1)[:3],
           ["C1001", "Abbott & S\u00f6hne", "Leeds"])
    # Focus starts in the first entry box; two tabs reach City, whose text
    # the toolkit selects, so typing replaces it.
    app.key("Tab", "Tab")
    app.type("York")
    app.click_button(PAGE1, "Page down")
    app.wait_window(PAGE2)
    # The fields a modification recalculates are shown read-only: Available
    # credit and Revision; Credit limit and Balance are editable.
    frame = app.find("page 2 on the bus", lambda a: a.get_name() == PAGE2 and showing(a))
    fields = []
    collect(frame, lambda a: a.get_role() == Atspi.Role.TEXT, fields)
    editable = [f.get_state_set().contains(Atspi.StateType.EDITABLE) for f in fields]
    expect("editable fields of page 2", editable, [True, True, False, False])
    app.click_button(PAGE2, "OK+Next")
    # The next record in index order, on the page that was showing.
    page = app.wait_window(PAGE2)
    app.key("Tab")
    app.type("999999")  # Balance, then thrown away
    app.click_button(PAGE2, "Cancel")
    app.wait_window(MODIFY)
    app.key("Escape")
    app.wait_gone(page, PAGE2)
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)

    first_after = record_bytes(table, 1)
    expect("fields changed in record 1", changed_fields(first_before, first_after, table),
           ["CITY", "REVISION"])
    expect("CITY bytes", field(first_after, "CITY", table), b"York".ljust(20))
    expect("record 2 after Cancel", record_bytes(table, 2), second_before)
    rows = list(dbfread.DBF(table, encoding="latin-1"))
    expect("dbfread CITY", rows[0]["CITY"], "York")
    expect("NAME bytes", field(first_after, "NAME", table), b"Abbott & S\xf6hne".ljust(30))


def add_record(app):
    """"&Add new records": a record typed into a blank page and confirmed
    with "OK" is appended with its calculated status; the next blank page
    is cancelled with Escape. tally then lists it in the order of the
    index."""
    table = os.path.join(app.folder, "clients.dbf")
    count = dbfread.DBF(table, load=False).header.numrecords
    app.start()
    app.menu("r", "a")  # &Records, &Add new records
    page = app.wait_window(PAGE1)
    app.type("C0500")
    app.key("Tab")
    # The entry box shows its whole field: 30 of the widest letter, first
    # and last both inside the box.
    widest = "W" * 30
    app.type(widest)
    box = app.wait_field_text(widest)
    outer = box.get_extents(Atspi.CoordType.SCREEN)
    for i in (0, 29):
        c = Atspi.Text.get_character_extents(box, i, Atspi.CoordType.SCREEN)
        if c.x < outer.x or c.x + c.width > outer.x + outer.width:
            raise Failure("character %d of %r lies outside its box: %r, box %r"
                          % (i, widest, (c.x, c.width), (outer.x, outer.width)))
    app.key("ctrl+a")
    app.type("Zeta Traders")
    app.key("Tab")
    # xdotool types a character beyond ASCII by remapping a key for a
    # moment, which a busy display can miss: typed again until it is there.
    for _ in range(3):
        app.type("Z\u00fcrich")
        try:
            app.find("the city typed", lambda a: a.get_role() == Atspi.Role.TEXT and showing(a)
                     and Atspi.Text.get_text(a, 0, -1) == "Z\u00fcrich")
            break
        except Failure:
            app.key("ctrl+a", "BackSpace")
    app.click_button(PAGE1, "OK")
    app.wait_gone(page, PAGE1)
    page = app.wait_window(PAGE1)
    app.key("Escape")  # "Cancel"
    app.wait_gone(page, PAGE1)
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)

    added = record_bytes(table, count + 1)
    expect("deletion flag", added[:1], b" ")
    expect("CUSTNO", field(added, "CUSTNO", table), b"C0500 ")
    expect("NAME", field(added, "NAME", table), b"Zeta Traders".ljust(30))
    # The table says nothing of its code page: cp1252, as every peer reads it.
    expect("CITY", field(added, "CITY", table), "Z\u00fcrich".encode("cp1252").ljust(20))
    expect("STATUS", field(added, "STATUS", table), b"NEW".ljust(8))
    expect("records in the header", dbfread.DBF(table, load=False).header.numrecords, count + 1)
    listing = subprocess.run([os.path.join(app.build, "tally"), "list", "clients.hdc"], cwd=app.folder,
                             check=True, stdin=subprocess.DEVNULL, capture_output=True).stdout
    first = listing.split(b"\n")[0]
    if not first.startswith(b"%d\t" % (count + 1)):
        raise Failure("C0500 is not first in the customer number index: %r" % first)


def comma_locale(work):
    """Environment for a German locale (a decimal comma) built into `work`,
    or None when localedef cannot build one here."""
    path = os.path.join(work, "locales")
    os.makedirs(path)
    built = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(path, "de_DE.UTF-8")],
                           stdin=subprocess.DEVNULL, capture_output=True)
    if built.returncode != 0 or not os.path.isdir(os.path.join(path, "de_DE.UTF-8")):
        return None
    return {"LOCPATH": path, "LC_ALL": "de_DE.UTF-8", "LANG": "de_DE.UTF-8"}


def calculator_with_history(app):
    """"&Calculator": the first prompt is the stock dialog; "1 + 2" shows
    3.000000 under "Result" (a point, though the desktop's locale writes a
    comma); the next prompt has "History", which offers "1 + 2" again."""
    app.start()
    app.menu("u", "c")  # &Utility, &Calculator
    app.wait_window("Input text")
    expect("first prompt", app.window_labels("Input text")[:1], ["Enter expression to evaluate:"])
    app.type("1 + 2")
    app.key("Return")
    app.wait_window("Result")
    message(app, "3.000000", "Result")

    app.wait_window("Input text")
    app.click_button("Input text", "History")
    app.wait_window("Earlier answers")
    app.key("Return")  # the one entry: 1 + 2
    app.wait_window("Input text")
    app.key("Return")  # "OK" is the default button
    app.wait_window("Result")
    message(app, "3.000000", "Result")

    prompt = app.wait_window("Input text")
    app.type("1 +")
    app.key("Return")
    text = app.alert_text()
    if not text.startswith("Syntax error"):
        raise Failure("a syntax error shows %r" % text)
    expect("caption of the syntax error", app.alert_caption(), MESSAGE_CAPTION)
    app.dismiss_alert()
    prompt = app.wait_window("Input text")
    app.key("Escape")
    app.wait_gone(prompt, "Input text")
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)


def load_through_file_chooser_and_reindex(app):
    """"&Load header" through the file dialog, from another folder whose
    name is not ASCII: its relative DBF= and INDEX= names are taken beside
    it (its folder becomes the working directory), the title names it; then
    "&Reindex": the status window shows the progress lines, and the index
    files rebuilt are those of that folder."""
    folder = os.path.join(app.folder, "D\u00e9p\u00f4t")
    os.mkdir(folder)
    for name in ("clients.hdc", "clients.dbf", "custno.idc", "name.idc"):
        shutil.copy(os.path.join(app.folder, name), folder)
    os.remove(os.path.join(folder, "custno.idc"))
    with open(os.path.join(app.folder, "custno.idc"), "rb") as f:
        untouched = f.read()
    app.start()
    app.menu("f", "l")  # &File, &Load header
    app.choose_path("Choose file", os.path.join(folder, "clients.hdc"))
    # The index missing there is reported; the definition loads.
    message(app, "Could not open index file custno.idc")
    app.wait_window(MAIN_TITLE + " - clients.hdc")
    app.menu("f", "r")  # &File, &Reindex
    app.wait_window("Tally message")
    shown = [""]

    def ok_line():
        shown[0] = app.window_text("Tally message")
        return shown[0].endswith("..OK\n")
    poll("the status window's '..OK'", ok_line)
    expect("status window", shown[0], "Rebuilding indices...\n..OK\n")
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)
    with open(os.path.join(app.folder, "custno.idc"), "rb") as f:
        expect("the index of the folder the program started in", f.read(), untouched)
    rebuilt = os.path.getsize(os.path.join(folder, "custno.idc"))
    if rebuilt < 16 + 60 * 20:
        raise Failure("the index beside the definition was not rebuilt: %d bytes" % rebuilt)


GUIDE_TITLE = "Tallywin user's guide: "


def users_guide_in_a_window(app):
    """Help > "&User's guide" opens the guide in a help window of the
    program (no browser, no message): its contents page first; a link
    opens the page it names; stepping down its contents opens the pages it
    lists, in their order. "&Quit" ends the program with the guide open."""
    app.start()
    app.menu("h", "u")  # &Help, &User's guide
    guide = app.wait_window(GUIDE_TITLE + "The user's guide")
    app.focus(guide)
    frame = app.find("the guide on the bus", lambda a: a.get_role() == Atspi.Role.FRAME
                     and a.get_name() == GUIDE_TITLE + "The user's guide" and showing(a))
    if walk(app.application(), lambda a: a.get_role() == Atspi.Role.ALERT and showing(a)) is not None:
        raise Failure("a message box came with the guide: %r" % app.alert_text())
    tab = walk(frame, lambda a: a.get_role() == Atspi.Role.PAGE_TAB and a.get_name() == "Contents")
    if tab is None:
        raise Failure("the guide's window has no contents")
    # A link of the contents page: the first entry of its list, where the
    # page draws it (the window's size and fonts are fixed under Xvfb).
    page = walk(frame, lambda a: a.get_role() == Atspi.Role.SCROLL_PANE and showing(a))
    box = page.get_extents(Atspi.CoordType.SCREEN)
    # The page lays its text out once it shows: a click before that finds
    # no link, and is made again.
    for _ in range(5):
        app.click(box.x + 120, box.y + 69)
        try:
            poll("the tutorial", lambda: app.visible(GUIDE_TITLE + "Tutorial: a database from nothing"), timeout=2)
            break
        except Failure:
            app.check_running()
    app.wait_window(GUIDE_TITLE + "Tutorial: a database from nothing")
    # The contents tree: the book, opened, lists the pages in the guide's
    # order (the contents page, then the tutorial, the definition file...).
    tree = walk(tab, lambda a: a.get_role() == Atspi.Role.SCROLL_PANE)
    box = tree.get_extents(Atspi.CoordType.SCREEN)
    app.click(box.x + 60, box.y + 8)
    app.key("Right")
    # Each step down shows the next entry's page: the contents page (and its
    # section), then the tutorial, then the definition file.
    seen = []
    for _ in range(8):
        before = app.xdotool("getwindowname", guide)
        app.key("Down")
        try:
            poll("the next entry's page", lambda: app.xdotool("getwindowname", guide) != before, timeout=1.5)
        except Failure:
            app.check_running()
        title = app.xdotool("getwindowname", guide)[len(GUIDE_TITLE):]
        if not seen or seen[-1] != title:
            seen.append(title)
        if title == "The definition file (.hdc)":
            break
    expect("the pages the contents open, in order", seen[-2:],
           ["Tutorial: a database from nothing", "The definition file (.hdc)"])
    app.send_close_request(guide)
    app.wait_gone(guide, GUIDE_TITLE + "The definition file (.hdc)")
    # Opened again, and left open when the program ends.
    app.menu("h", "u")
    app.wait_window_matching(re.escape(GUIDE_TITLE) + ".*")
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)


def menu_items(app, menu_name):
    """The labels of the items of the menu `menu_name` on the bus."""
    menu = app.find("menu %r" % menu_name, lambda a: a.get_role() == Atspi.Role.MENU
                    and a.get_name() == menu_name)
    items = []
    collect(menu, lambda a: a.get_role() == Atspi.Role.MENU_ITEM, items)
    return [item.get_name() for item in items]


def open_recent(app, label):
    """File > "Recent &files", the entry `label`: the submenu opens on its
    first entry; Down until the entry is selected, then Return."""
    app.menu("f", "f")  # &File, Recent &files
    item = app.find("recent file %r" % label, lambda a: a.get_role() == Atspi.Role.MENU_ITEM
                    and a.get_name() == label and showing(a))
    for _ in range(10):
        try:
            poll("recent file %r selected" % label,
                 lambda: item.get_state_set().contains(Atspi.StateType.SELECTED), timeout=1)
            break
        except Failure:
            app.key("Down")
    app.key("Return")


def recent_files_and_tables(app):
    """"&Load header" offers tables too: a .dbf opens through a definition
    written beside it. What was opened goes to "Recent &files", kept for the
    next run; one that is gone is said so and taken off the list."""
    shutil.copy(os.path.join(app.folder, "clients.dbf"), os.path.join(app.folder, "plain.dbf"))
    clients, plain = (os.path.join(app.folder, n) for n in ("clients.hdc", "plain.dbf"))
    one, two = "1 " + clients, "2 " + plain
    app.start()
    app.menu("f", "l")  # &File, &Load header
    app.wait_window("Choose file")

    def files_listed():
        cells = []
        collect(app.application(), lambda a: a.get_role() == Atspi.Role.TABLE_CELL and showing(a), cells)
        return {c.get_name() for c in cells} >= {"clients.hdc", "plain.dbf", "cities.dbf"} and cells
    cells = poll("the definitions and tables listed", files_listed)
    if any(c.get_name().endswith(".rep") for c in cells):
        raise Failure("the dialog lists other files too: %r" % sorted(c.get_name() for c in cells))
    app.choose_path("Choose file", os.path.join(app.folder, "plain.dbf"))
    app.wait_window(MAIN_TITLE + " - plain.hdc")
    if not os.path.exists(os.path.join(app.folder, "plain.hdc")):
        raise Failure("no definition was written beside plain.dbf")
    app.menu("f", "l")
    app.choose_path("Choose file", os.path.join(app.folder, "clients.hdc"))
    app.wait_window(MAIN_TITLE + " - clients.hdc")
    expect("recent files", menu_items(app, "Recent files"), [one, two])
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)

    # The next run, with the same user: the list is there; the first entry
    # opens the table again.
    again = App(app.process.args[0], app.display, app.folder, (), {"HOME": app.home})
    try:
        again.start()
        expect("recent files of the next run", menu_items(again, "Recent files"), [one, two])
        open_recent(again, two)
        again.wait_window(MAIN_TITLE + " - plain.hdc")
        expect("recent files", menu_items(again, "Recent files"), ["1 " + plain, "2 " + clients])
        os.remove(os.path.join(app.folder, "clients.hdc"))
        open_recent(again, "2 " + clients)
        message(again, os.path.join(app.folder, "clients.hdc") +
                " is no longer there: it is taken off the recent files", "Tallywin")
        expect("recent files", menu_items(again, "Recent files"), ["1 " + plain])
        again.wait_window(MAIN_TITLE + " - plain.hdc")
        again.menu("f", "q")
        expect("exit status", again.wait_exit(), 0)
    finally:
        again.close()


def report_pages(data):
    """The pages of a report's output as lists of lines: a form feed ends a
    page (66 lines do too, which these reports never reach)."""
    pages = data.split(b"\f")
    if len(pages) > 1 and pages[-1] in (b"", b"\r\n"):
        pages.pop()
    shown = []
    for page in pages:
        lines = page.split(b"\r\n")
        if lines and lines[-1] == b"":
            lines.pop()
        shown.append("\n".join(line.decode("cp1252") for line in lines))
    return shown


def wait_preview_page(app, title, text, label):
    """Waits until the preview `title` shows `text` as its page and `label`."""
    seen = [None]

    def probe():
        seen[0] = (app.window_fields(title), app.window_labels(title))
        return seen[0][0] and seen[0][0][0] == text and label in seen[0][1]
    try:
        poll("the preview's %s" % label, probe, timeout=10)
    except Failure:
        raise Failure("the preview shows %r, expected %r and %r" % (seen[0], text, label))


def report_all_records(app):
    """"Re&ports", "&All records": the report file is read through the open
    dialog and the output named in the save dialog; the output holds the
    same bytes as tally's run of the same report; the status window says
    where it went, and the preview shows it; Escape closes the preview."""
    app.start()
    app.menu("p", "a")  # Re&ports, &All records
    app.choose_path("Select file containing report commands:", os.path.join(app.folder, "listing.rep"))
    output = os.path.join(app.folder, "listing.txt")
    app.choose_path("Select file to write output to:", output, save=True)
    preview = app.wait_window("Report preview - listing.txt")
    expect("status window", app.window_text("Tally message"),
           "Generating report...\n..OK\nReport written to %s\n" % output)
    with open(output, "rb") as f:
        written = f.read()
    wait_preview_page(app, "Report preview - listing.txt", report_pages(written)[0], "Page 1 of 1")
    app.focus(preview)
    app.key("Escape")
    app.wait_gone(preview, "Report preview - listing.txt")
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)

    subprocess.run([os.path.join(app.build, "tally"), "report", "clients.hdc", "listing.rep", "expected.txt"],
                   cwd=app.folder, check=True, stdin=subprocess.DEVNULL, capture_output=True)
    with open(os.path.join(app.folder, "expected.txt"), "rb") as f:
        expected = f.read()
    if b"\r\n" not in written:
        raise Failure("the report has no DOS line ends: %r" % written[:80])
    expect("report bytes", written, expected)


PAGED_REPORT = ":DETAIL\nCUSTNO\n=8\nNAME\n/1\nA 12\n"


def preview_pages_and_save_as(app):
    """A report that ends a page after every record: the preview shows page
    1 of 29, "Next" and "Last" (and the mnemonics of "Previous" and
    "First") move between the pages,
    each the text of that page of the output; "Save as" writes the output's
    bytes under the name chosen and says so; "Print..." prints through the
    desktop's dialog, here to a PDF file of 29 sheets."""
    with open(os.path.join(app.folder, "paged.rep"), "w") as f:
        f.write(PAGED_REPORT)
    app.start()
    app.menu("p", "a")  # Re&ports, &All records
    app.choose_path("Select file containing report commands:", os.path.join(app.folder, "paged.rep"))
    output = os.path.join(app.folder, "paged.txt")
    app.choose_path("Select file to write output to:", output, save=True)
    title = "Report preview - paged.txt"
    preview = app.wait_window(title)
    with open(output, "rb") as f:
        written = f.read()
    pages = report_pages(written)
    expect("pages of the output", len(pages), 29)
    wait_preview_page(app, title, pages[0], "Page 1 of 29")
    app.click_button(title, "Next")
    wait_preview_page(app, title, pages[1], "Page 2 of 29")
    app.click_button(title, "Last")
    wait_preview_page(app, title, pages[28], "Page 29 of 29")
    app.focus(preview)
    app.key("alt+p")
    wait_preview_page(app, title, pages[27], "Page 28 of 29")
    app.key("alt+f")
    wait_preview_page(app, title, pages[0], "Page 1 of 29")

    copy = os.path.join(app.folder, "copy.txt")
    app.click_button(title, "Save as...")
    app.choose_path("Save the report as", copy, save=True)
    poll("the preview to say it saved", lambda: ("Saved as " + copy) in app.window_labels(title))
    with open(copy, "rb") as f:
        expect("the saved copy", f.read(), written)

    # "Print...": the desktop's print dialog, here to its PDF file printer;
    # each report page is a sheet.
    app.click_button(title, "Print...")
    printing = app.wait_window("Print")
    cell = app.find("the file printer", lambda a: a.get_role() == Atspi.Role.TABLE_CELL
                    and a.get_name() == "Print to File" and showing(a))
    box = cell.get_extents(Atspi.CoordType.SCREEN)
    app.click(box.x + box.width // 2, box.y + box.height // 2)
    pdf = os.path.join(app.folder, "output.pdf")
    app.find("the PDF file named", lambda a: a.get_role() == Atspi.Role.PUSH_BUTTON
             and (a.get_name() or "").endswith("output.pdf") and showing(a))
    app.click_button("Print", "Print")
    app.wait_gone(printing, "Print")
    poll("the PDF written", lambda: os.path.exists(pdf) and os.path.getsize(pdf) > 0 and open(pdf, "rb").read().rstrip().endswith(b"%%EOF"))
    with open(pdf, "rb") as f:
        document = f.read()
    import re as _re
    expect("PDF", document[:5], b"%PDF-")
    expect("sheets printed", len(_re.findall(rb"/Type\s*/Page[^s]", document)), 29)

    app.click_button(title, "Close")
    app.wait_gone(preview, title)
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)


def export_and_import_csv(app):
    """"Export CS&V" writes the bytes tally export-csv writes; "Im&port CSV"
    of that file into the emptied table ("Overwrite old records", asked
    twice; the separator as found, UTF-8) gives the live records back byte for byte."""
    table = os.path.join(app.folder, "clients.dbf")
    live = [r for r in tally_dump(app, "clients.dbf") if not r.startswith(b"*")]
    app.start()
    app.menu("u", "v")  # &Utility, Export CS&V
    output = os.path.join(app.folder, "clients.csv")
    app.choose_path("Select name of CSV file to export:", output, save=True)
    app.wait_window("Input text")
    app.key("Return")  # No criterion: every record.
    poll("the export's '..OK'", lambda: app.window_text("Tally message").endswith("..OK\n"))
    subprocess.run([os.path.join(app.build, "tally"), "export-csv", "clients.hdc", "expected.csv"],
                   cwd=app.folder, check=True, stdin=subprocess.DEVNULL, capture_output=True)
    with open(output, "rb") as f:
        written = f.read()
    with open(os.path.join(app.folder, "expected.csv"), "rb") as f:
        expect("CSV bytes", written, f.read())

    app.menu("u", "p")  # &Utility, Im&port CSV
    app.choose_path("Select CSV file to import from:", output)
    for title, answer in (("Import records", "Overwrite old records"), ("Overwrite records", "Yes, really overwrite!")):
        chooser = app.wait_window(title)
        app.focus(chooser)
        app.key("Down", "Return")  # The second choice, `answer`.
        app.wait_gone(chooser, title)
    # The separator as the header row shows it; the text in UTF-8.
    for answer in ("Separator as the header row shows", "Text in UTF-8"):
        chooser = app.wait_window("Import CSV")
        app.focus(chooser)
        app.key("Return")  # The first choice, `answer`.
        app.wait_gone(chooser, "Import CSV")
    poll("the rebuild's '..OK'",
         lambda: app.window_text("Tally message").endswith("Rebuilding indices...\n..OK\n"))
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)
    expect("records after the import", tally_dump(app, "clients.dbf"), live)


def export_sql_and_xlsx(app):
    """"Export S&QL" with "SQLite" chosen writes the bytes tally export-sql
    --dialect sqlite --create-indexes writes; "Expor&t XLSX spreadsheet" a
    workbook whose cells are those of tally export-xlsx."""
    import openpyxl
    app.start()
    app.menu("u", "q")  # &Utility, Export S&QL
    script = os.path.join(app.folder, "clients.sql")
    app.choose_path("Select name of SQL file to export:", script, save=True)
    choose(app, "SQLite")
    app.wait_window("Input text")
    app.key("Return")  # No criterion: every record.
    poll("the export's '..OK'", lambda: app.window_text("Tally message").endswith("..OK\n"))
    app.menu("u", "t")  # &Utility, Expor&t XLSX spreadsheet
    workbook = os.path.join(app.folder, "clients.xlsx")
    app.choose_path("Select name of XLSX file to export:", workbook, save=True)
    app.wait_window("Input text")
    app.key("Return")
    poll("the second export's '..OK'",
         lambda: app.window_text("Tally message").endswith("Exporting records...\n..OK\n")
         and os.path.exists(workbook))
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)
    tally = os.path.join(app.build, "tally")
    for command in (["export-sql", "clients.hdc", "expected.sql", "--dialect", "sqlite", "--create-indexes"],
                    ["export-xlsx", "clients.hdc", "expected.xlsx"]):
        subprocess.run([tally] + command, cwd=app.folder, check=True, stdin=subprocess.DEVNULL, capture_output=True)
    with open(script, "rb") as f:
        written = f.read()
    with open(os.path.join(app.folder, "expected.sql"), "rb") as f:
        expect("SQL bytes", written, f.read())

    def cells(path):
        return [[c.value for c in row] for row in openpyxl.load_workbook(path).active.iter_rows()]
    expect("workbook cells", cells(workbook), cells(os.path.join(app.folder, "expected.xlsx")))


def tally_dump(app, table):
    done = subprocess.run([os.path.join(app.build, "tally"), "dump", table], cwd=app.folder, check=True,
                          stdin=subprocess.DEVNULL, capture_output=True)
    return done.stdout.splitlines()


def long_message_is_cut(app):
    """A definition name of 250 characters on the command line is taken
    whole; the file is not there, and the message box that says so holds
    the first 199 characters of the message."""
    name = "n" * 246 + ".hdc"
    message(app, ("Could not open file " + name)[:199])
    app.start()
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)


# --- the browse grid, the status line, the choosers, the files


def status_line(app):
    """The four fields of the main window's status line."""
    labels = app.window_labels(app.xdotool("getwindowname", app.main))
    return labels[2:6]


def wait_status(app, expected):
    shown = [None]

    def probe():
        shown[0] = status_line(app)
        return shown[0] == expected
    try:
        poll("the status line %r" % (expected,), probe, timeout=5)
    except Failure:
        raise Failure("status line: expected %r, got %r" % (expected, shown[0]))


def window_geometry(app, window_id):
    geometry = {}
    for line in app.xdotool("getwindowgeometry", "--shell", window_id).splitlines():
        key, _, value = line.partition("=")
        geometry[key] = int(value) if value.isdigit() else value
    return geometry


# The titles of the choosers: each says what it chooses.
MODIFY = "Modify records"
SELECT = "Select a record"
CHOOSERS = ("Modify records", "Select a record", "Change index", "Import records", "Overwrite records",
            "Import CSV", "Export SQL", "Pack table", "Earlier answers", "Undelete records", "Index out of date",
            "Table in use", "Record changed", "Modify structure")


def choose(app, label):
    """Picks `label` in the showing chooser with the arrow keys, once its
    list has the keyboard, and confirms it."""
    window = app.wait_window_matching("|".join(re.escape(c) for c in CHOOSERS))
    app.focus(window)
    title = app.xdotool("getwindowname", window)

    def cell(state):
        frame = app.find("the chooser on the bus", lambda a: a.get_name() == title and showing(a))
        return walk(frame, lambda a: a.get_role() == Atspi.Role.TABLE_CELL
                    and a.get_state_set().contains(state))
    for _ in range(20):
        selected = cell(Atspi.StateType.SELECTED)
        if selected is not None and selected.get_name() == label:
            app.key("Return")
            return
        app.key("Down")
        poll("the selection to move", lambda: cell(Atspi.StateType.SELECTED) is not selected, timeout=2)
    raise Failure("no choice %r" % label)


def status_line_follows_commands(app):
    """The title names the definition and the status line follows Load,
    Add, Delete and Change index. The choice list is 200 x 150 pixels (read
    off the accessibility bus); a record page stands at (left x w, top x h)
    of the definition (TOP=2, LEFT=1), measured against the status window at
    its cell (column 6, row 7) of the same grid."""
    app.start()
    expect("title", app.xdotool("getwindowname", app.main), MAIN_TITLE + " - clients.hdc")
    wait_status(app, ["clients.dbf", "30 records (1 deleted)", "Index custno.idc", "Record 1 of 30"])

    app.menu("r", "a")  # &Records, &Add new records
    page = app.wait_window(PAGE1)
    app.type("C0001")
    app.key("Return")  # "OK" is the default button
    app.wait_gone(page, PAGE1)
    page = app.wait_window(PAGE1)
    app.key("Escape")
    app.wait_gone(page, PAGE1)
    wait_status(app, ["clients.dbf", "31 records (1 deleted)", "Index custno.idc", "Record 31 of 31"])

    app.menu("r", "m")  # &Records, &Modify records
    app.wait_window(MODIFY)
    chooser = app.find("the chooser on the bus", lambda a: a.get_name() == MODIFY and showing(a))
    lists = []
    collect(chooser, lambda a: a.get_role() == Atspi.Role.SCROLL_PANE, lists)
    sizes = [(e.width, e.height) for e in (a.get_extents(Atspi.CoordType.SCREEN) for a in lists)]
    if len(sizes) != 1 or sizes[0][0] < 200 or sizes[0][1] < 150:
        raise Failure("the choice list is smaller than 200 x 150: %r" % sizes)
    app.key("Return")  # First: C0001, the new record
    page = app.wait_window(PAGE1)
    # The page is moved to its place once it shows (GTK maps it where it
    # likes first): its place is read once it has moved off the origin.
    at = poll("the page at its place", lambda: (lambda g: g if g["X"] > 0 and g["Y"] > 0 else None)(
        window_geometry(app, page)), timeout=5)
    app.key("Escape")
    app.wait_gone(page, PAGE1)
    choose(app, "Delete")  # the current record: C0001
    title = "Delete this record: " + PAGE1
    page = app.wait_window(title)
    app.focus(page)
    app.key("Return")
    app.wait_gone(page, title)
    app.focus(app.wait_window(MODIFY))
    app.key("Escape")
    wait_status(app, ["clients.dbf", "31 records (2 deleted)", "Index custno.idc", "Record 1 of 31"])

    app.menu("f", "i")  # &File, Change &index
    choose(app, "NO INDEX")
    wait_status(app, ["clients.dbf", "31 records (2 deleted)", "No index", "Record 1 of 31"])

    app.menu("f", "r")  # &File, &Reindex: the status window at its cell
    status = app.wait_window("Tally message")
    shown = window_geometry(app, status)
    width, height = at["X"] // 1, at["Y"] // 2
    expect("page position against the status window's (column 6, row 7)",
           (shown["X"], shown["Y"]), (6 * width, 7 * height))
    if width < 4 or height < 8:
        raise Failure("the page stands at %r" % ((at["X"], at["Y"]),))
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)


def selected_cell(app, title):
    frame = app.find("window '%s' on the bus" % title, lambda a: a.get_name() == title and showing(a))
    cell = walk(frame, lambda a: a.get_role() == Atspi.Role.TABLE_CELL
                and a.get_state_set().contains(Atspi.StateType.SELECTED))
    return cell.get_name() if cell is not None else None


def status_fields_whole(app):
    """Each field of the main window's status line shows its whole text:
    its last character ends inside the field, and inside the window."""
    window = window_geometry(app, app.main)
    for label in status_line(app):
        if not label:
            continue
        field = app.find("status field %r" % label, lambda a: a.get_role() == Atspi.Role.LABEL
                         and a.get_name() == label and showing(a))
        box = field.get_extents(Atspi.CoordType.SCREEN)
        last = Atspi.Text.get_character_extents(field, len(label) - 1, Atspi.CoordType.SCREEN)
        end = last.x + last.width
        if end > box.x + box.width or end > window["X"] + window["WIDTH"]:
            raise Failure("the status field %r is cut: it ends at %d, its field at %d, the window at %d"
                          % (label, end, box.x + box.width, window["X"] + window["WIDTH"]))


def keyboard_and_reading(app):
    """The Modify chooser says what it chooses and shows its ten choices
    whole; typed letters select a choice. On the form, Alt and a button's
    letter press it, PageDown and PageUp turn its pages and past the last
    page go on to the next record; dates show four-digit years. Select lists
    each key with its record. The status line shows each field whole."""
    app.start()
    status_fields_whole(app)

    app.menu("r", "m")
    app.focus(app.wait_window(MODIFY))
    chooser = app.find("the chooser on the bus", lambda a: a.get_name() == MODIFY and showing(a))
    labels = []
    collect(chooser, lambda a: a.get_role() == Atspi.Role.LABEL, labels)
    expect("the chooser's prompt", [l.get_name() for l in labels],
           ["Find the record to edit, or choose Current or Delete:"])
    view = walk(chooser, lambda a: a.get_role() == Atspi.Role.SCROLL_PANE).get_extents(Atspi.CoordType.SCREEN)
    cells = []
    collect(chooser, lambda a: a.get_role() == Atspi.Role.TABLE_CELL, cells)
    expect("the choices", [c.get_name() for c in cells],
           ["First", "Last", "Previous", "Next", "Match", "Search", "Again", "Select", "Current", "Delete"])
    for cell in cells:
        e = cell.get_extents(Atspi.CoordType.SCREEN)
        if e.y < view.y or e.y + e.height > view.y + view.height:
            raise Failure("%r is not in sight: %r in %r" % (cell.get_name(), (e.y, e.height), (view.y, view.height)))
    app.type("d")
    poll("Delete selected by its letter", lambda: selected_cell(app, MODIFY) == "Delete")
    app.type("f")
    poll("First selected by its letter", lambda: selected_cell(app, MODIFY) == "First")
    app.key("Return")

    page = app.wait_window(PAGE1)
    fields = app.window_fields(PAGE1)
    expect("the record shown", fields[:1], ["C1001"])
    if not any(re.fullmatch(r"\d\d/\d\d/\d{4}", f) for f in fields):
        raise Failure("no date with four digits of year on page 1: %r" % fields)
    app.focus(page)
    app.key("Next")  # PageDown
    page = app.wait_window(PAGE2)
    app.focus(page)
    app.key("alt+u")  # "Page &up"
    page = app.wait_window(PAGE1)
    app.focus(page)
    app.key("Next")
    page = app.wait_window(PAGE2)
    app.focus(page)
    app.key("Next")  # Past the last page: "OK+Next", the next record on page 2
    app.wait_gone(page, PAGE2)
    page = app.wait_window(PAGE2)
    app.focus(page)
    app.key("Prior")  # PageUp
    page = app.wait_window(PAGE1)
    expect("the next record", app.window_fields(PAGE1)[:1], ["C1002"])
    app.focus(page)
    app.key("alt+c")  # "&Cancel"
    app.wait_gone(page, PAGE1)

    app.focus(app.wait_window(MODIFY))
    app.type("sel")
    poll("Select selected by its letters", lambda: selected_cell(app, MODIFY) == "Select")
    app.key("Return")
    keys = app.wait_window(SELECT)
    frame = app.find("the Select chooser", lambda a: a.get_name() == SELECT and showing(a))
    cells = []
    collect(frame, lambda a: a.get_role() == Atspi.Role.TABLE_CELL, cells)
    if not cells or not re.match(r"C1001   #1   C1001   \S", cells[0].get_name()):
        raise Failure("the first key is listed as %r" % (cells[0].get_name() if cells else None))
    labels = []
    collect(frame, lambda a: a.get_role() == Atspi.Role.LABEL, labels)
    if "Records by their key in custno.idc:" not in [l.get_name() for l in labels]:
        raise Failure("the Select chooser's prompt: %r" % [l.get_name() for l in labels])
    app.focus(keys)
    app.key("Escape")
    app.focus(app.wait_window(MODIFY))
    app.key("Escape")
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)


CLIENTS_BROWSE = "Browse clients.dbf"


def message_over_the_browse_window(app):
    """A message raised from the browse window stands over it, and the
    keyboard goes back there once it is read."""
    app.start()
    app.menu("r", "b")  # &Records, &Browse records
    browse = app.wait_window(CLIENTS_BROWSE)
    app.focus(browse)
    app.click_button(CLIENTS_BROWSE, "Undelete")  # the first record, which is live
    text = app.alert_text()
    if not re.fullmatch(r"Record \d+ is not deleted", text):
        raise Failure("the message: %r" % text)
    alert = app.find("a message box", lambda a: a.get_role() == Atspi.Role.ALERT and showing(a))
    box = alert.get_extents(Atspi.CoordType.SCREEN)
    under = window_geometry(app, browse)
    middle = (box.x + box.width // 2, box.y + box.height // 2)
    if not (under["X"] <= middle[0] <= under["X"] + under["WIDTH"] and
            under["Y"] <= middle[1] <= under["Y"] + under["HEIGHT"]):
        raise Failure("the message stands at %r, the browse window at %r" % (middle, under))
    expect("the message's caption", app.alert_caption(), MESSAGE_CAPTION)
    app.dismiss_alert()
    poll("the keyboard back in the browse window", lambda: app.xdotool("getwindowfocus", check=False) == browse)
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)


def overwrite_question(app):
    """"&Export SDF" to a file that exists: the save dialog asks first;
    "Cancel" keeps the file and the dialog, "Replace" writes it."""
    target = os.path.join(app.folder, "out.sdf")
    with open(target, "wb") as f:
        f.write(b"precious")
    app.start()
    for answer, expected in (("Cancel", b"precious"), ("Replace", None)):
        app.menu("u", "e")  # &Utility, &Export SDF
        title = "Select name of SDF file to export:"
        chooser = app.wait_window(title)
        app.key("ctrl+a")
        app.type(target)
        app.wait_field_text(target)

        def asked():
            app.key("Return")
            try:
                return app.find("the question", lambda a: a.get_role() == Atspi.Role.ALERT and showing(a))
            except Failure:
                return None
        question = poll("the overwrite question", lambda: asked(), timeout=10)
        labels = []
        collect(question, lambda a: a.get_role() == Atspi.Role.LABEL, labels)
        text = " ".join(label.get_name() for label in labels)
        if "already exists" not in text:
            raise Failure("the question says %r" % text)
        app.dismiss_alert(answer)
        if answer == "Cancel":
            # Back in the dialog, which the user leaves.
            expect("the dialog after Cancel", app.visible(title), [chooser])
            app.key("Escape")
            app.wait_gone(chooser, title)
        else:
            app.wait_gone(chooser, title)
            app.wait_window("Input text")
            app.key("Return")  # every record
            poll("the export", lambda: os.path.getsize(target) > 100)
        if expected is not None:
            with open(target, "rb") as f:
                expect("the file after " + answer, f.read(), expected)
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)
    with open(target, "rb") as f:
        if not f.read().startswith(b"C1001 "):
            raise Failure("the export did not replace the file")


DEEP = os.path.join("a" * 40, "b" * 40, "c" * 40, "d" * 20)


def deep_folder(work):
    """A copy of the example database in a folder whose path is over 150
    characters long, and a definition beside the examples whose table is
    missing."""
    folder = os.path.join(work, "examples", DEEP)
    os.makedirs(folder)
    for name in ("clients.hdc", "clients.dbf", "custno.idc", "name.idc"):
        shutil.copy(os.path.join(EXAMPLES, name), folder)
    with open(os.path.join(work, "examples", "bad.hdc"), "w") as f:
        f.write("DBF=missing.dbf\nNNAME\nTC\nL10\nR3\n")
    return {}


def definition_in_a_deep_folder(app):
    """A definition named on the command line by a path of more than 150
    characters loads, with its table beside it; a definition that fails to
    load through the chooser leaves it loaded (title, status line, its
    records)."""
    folder = os.path.join(app.folder, DEEP)
    if len(folder) < 150:
        raise Failure("the folder is only %d characters long" % len(folder))
    app.start()
    expect("title", app.xdotool("getwindowname", app.main), MAIN_TITLE + " - clients.hdc")
    wait_status(app, ["clients.dbf", "30 records (1 deleted)", "Index custno.idc", "Record 1 of 30"])
    app.menu("f", "l")  # &File, &Load header
    app.choose_path("Choose file", os.path.join(app.folder, "bad.hdc"))
    message(app, "Could not open file missing.dbf\n")
    wait_status(app, ["clients.dbf", "30 records (1 deleted)", "Index custno.idc", "Record 1 of 30"])
    expect("title after the failed load", app.xdotool("getwindowname", app.main), MAIN_TITLE + " - clients.hdc")
    app.menu("r", "m")
    app.wait_window(MODIFY)
    app.key("Return")
    app.wait_window(PAGE1)
    expect("the record shown", app.window_fields(PAGE1)[:1], ["C1001"])
    app.key("Escape")
    app.wait_window(MODIFY)
    app.key("Escape")
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)


BIG_DEFINITION = ("DBF=big.dbf\nINDEX=name.idc [NAME]\nNNAME\nPName\nTC\nL20\nC10\nR3\nNCITY\nPCity\nL15\nR4\n"
                  "NAMOUNT\nPAmount\nL10\nR5\nNBORN\nPBorn\nTD\nL8\nR6\n")
BIG_RECORDS = 1000000


def million_records(work):
    """The benchmark table of a million records in the examples' copy, with
    a definition and its index on NAME."""
    folder = os.path.join(work, "examples")
    build = sys.argv[1]
    subprocess.run([os.path.join(build, "bench_make_table"), os.path.join(folder, "big.dbf"), str(BIG_RECORDS)],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True)
    with open(os.path.join(folder, "big.hdc"), "w") as f:
        f.write(BIG_DEFINITION)
    subprocess.run([os.path.join(build, "tally"), "reindex", "big.hdc"], cwd=folder, check=True,
                   stdin=subprocess.DEVNULL, capture_output=True)
    return {}


def key_order(app, *where):
    """(record, NAME) of every live record in key order, as tally lists them."""
    out = subprocess.run([os.path.join(app.build, "tally"), "list", "big.hdc", *where], cwd=app.folder,
                         check=True, stdin=subprocess.DEVNULL, capture_output=True).stdout
    rows = []
    for line in out.split(b"\n"):
        if line:
            number, _, rest = line.partition(b"\t")
            rows.append((int(number), rest[:20].decode("latin-1")))
    return rows


BROWSE = "Browse big.dbf"


def browse_state(app):
    """(row count, filtered, row, record) from the browse window's count line."""
    import re as _re
    for label in app.window_labels(BROWSE):
        m = _re.match(r"(\d+) records?( selected by the filter)? (?:in the order of|sorted by) \S+(?: descending)?"
                      r"(?:; row (\d+) is record (\d+))?$", label)
        if m:
            return (int(m.group(1)), bool(m.group(2)), int(m.group(3) or 0), int(m.group(4) or 0))
    return None


def wait_browse(app, what, test, timeout=10):
    state = [None]

    def probe():
        state[0] = browse_state(app)
        return state[0] is not None and test(state[0])
    try:
        poll(what, probe, timeout=timeout)
    except Failure:
        raise Failure("%s: the browse window says %r" % (what, state[0]))
    return state[0]


def click_text_field(app, title, index):
    frame = app.find("window '%s' on the bus" % title,
                     lambda a: a.get_role() == Atspi.Role.FRAME and a.get_name() == title and showing(a))
    fields = []
    collect(frame, lambda a: a.get_role() == Atspi.Role.TEXT and showing(a), fields)
    box = fields[index].get_extents(Atspi.CoordType.SCREEN)
    app.click(box.x + box.width // 2, box.y + box.height // 2)


def browse_a_million_records(app):
    """"&Browse records" on a million records in NAME order: the grid opens
    at once; Ctrl+End reaches the last row; typing a key jumps to its first
    row; a filter shows the records it selects and their count; Return
    opens the row's record in the form, where a new name is typed and Return
    confirms; the grid shows the record at its new place, and the table
    holds the new name."""
    order = key_order(app)
    app.start()
    expect("title", app.xdotool("getwindowname", app.main), MAIN_TITLE + " - big.hdc")
    started = time.monotonic()
    app.menu("r", "b")  # &Records, &Browse records
    window = app.wait_window(BROWSE)
    state = wait_browse(app, "the grid open", lambda s: s[0] == len(order))
    print("     browse window with its rows shown %.2f s after the menu key" % (time.monotonic() - started))
    # The current record (the first, after the load) is selected when it is
    # within 20,000 keys of an end; otherwise the grid opens at its first row.
    current = next(i for i, (number, _) in enumerate(order) if number == 1)
    near = min(current, len(order) - 1 - current) <= 20000
    expect("row at opening", state[2:], (current + 1, 1) if near else (1, order[0][0]))

    # A click on the grid gives it the keyboard; Ctrl+End goes to the end.
    geometry = window_geometry(app, window)
    app.click(geometry["X"] + 300, geometry["Y"] + 160)
    wait_browse(app, "a row clicked", lambda s: s[2] > 1)
    app.key("ctrl+End")
    wait_browse(app, "the last row", lambda s: s[2:] == (len(order), order[-1][0]))

    key = "Lukas M"
    first = next(i for i, (_, name) in enumerate(order) if name >= key)
    click_text_field(app, BROWSE, 0)
    app.type(key)
    wait_browse(app, "the jump to %r" % key, lambda s: s[2:] == (first + 1, order[first][0]))

    selected = key_order(app, "--where", '[CITY] = "Riga"')
    click_text_field(app, BROWSE, 1)
    app.type('[CITY] = "Riga"')
    app.key("Return")
    wait_browse(app, "the filter", lambda s: s[:2] == (len(selected), True) and s[3] == selected[0][0])

    # The first selected record, opened in the form and renamed: it moves to
    # the top of NAME order.
    record = selected[0][0]
    app.click(geometry["X"] + 300, geometry["Y"] + 160)
    wait_browse(app, "a row clicked", lambda s: s[2] > 1)
    app.key("ctrl+Home")
    wait_browse(app, "the first selected row", lambda s: s[2:] == (1, record))
    app.key("Return")
    page = app.wait_window("big.dbf")
    app.key("ctrl+a")
    app.type("Aaron Aardvark")
    app.key("Return")
    app.wait_gone(page, "big.dbf")
    wait_browse(app, "the renamed record at the top", lambda s: s[2:] == (1, record))

    # "Select" on a million keys: a window of keys with a box for the start
    # of a key, not one list of every key.
    app.menu("r", "m")  # &Records, &Modify records
    choose(app, "Select")
    keys = app.wait_window(SELECT)
    click_text_field(app, SELECT, 0)
    app.type(key)
    app.wait_field_text(key)
    app.key("Return")
    app.wait_gone(keys, SELECT)
    keys = app.wait_window(SELECT)
    app.focus(keys)
    app.key("Return")  # the first key at or after "Lukas M"
    page = app.wait_window("big.dbf")
    expect("the record selected by its key", app.window_fields("big.dbf")[:1], [order[first][1].rstrip()])
    app.focus(page)
    app.key("Escape")
    app.focus(app.wait_window(MODIFY))
    app.key("Escape")
    # "Record 689125 of 1000000" whole in the status line.
    shown = [None]

    def on_a_record():
        shown[0] = status_line(app)
        return len(shown[0]) == 4 and re.fullmatch(r"Record \d+ of 1000000", shown[0][3])
    try:
        poll("the status line on the selected record", on_a_record, timeout=5)
    except Failure:
        raise Failure("the status line: %r" % shown[0])
    status_fields_whole(app)
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)
    table = os.path.join(app.folder, "big.dbf")
    expect("NAME on disk", field(record_bytes(table, record), "NAME", table), b"Aaron Aardvark".ljust(20))
    expect("the new key order", key_order(app)[0][0], record)


def browse_label(app):
    """The browse window's count line."""
    for label in app.window_labels(BROWSE):
        if " records" in label or "..." in label:
            return label
    return ""


def wait_label(app, what, pattern, timeout=20):
    state = [None]

    def probe():
        state[0] = browse_label(app)
        return re.match(pattern, state[0])
    try:
        return poll(what, probe, timeout=timeout)
    except Failure:
        raise Failure("%s: the browse window says %r" % (what, state[0]))


def live_records(path, field_name):
    """(value bytes, record) of every live record of the table at `path`."""
    spans, header, size = field_spans(path)
    start, length = spans[field_name]
    with open(path, "rb") as f:
        data = f.read()
    count = int.from_bytes(data[4:8], "little")
    out = []
    for n in range(count):
        at = header + n * size
        if data[at:at + 1] != b"*":
            out.append((data[at + start:at + start + length], n + 1))
    return out


def column_header_box(app):
    """(x, y, width, height) of the grid's column headers: the panel at the
    top of the grid's scroll pane, right of the row labels."""
    frame = app.find("the browse window on the bus",
                     lambda a: a.get_role() == Atspi.Role.FRAME and a.get_name() == BROWSE and showing(a))
    pane = walk(frame, lambda a: a.get_role() == Atspi.Role.SCROLL_PANE)
    panels = []
    collect(pane, lambda a: a.get_role() == Atspi.Role.PANEL, panels)
    top = pane.get_extents(Atspi.CoordType.SCREEN)
    for panel in panels:
        box = panel.get_extents(Atspi.CoordType.SCREEN)
        if box.y == top.y and box.x > top.x and box.height < 60:
            return box.x, box.y, box.width, box.height
    raise Failure("no column headers in the browse window")


def clipboard(app):
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=app.env, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=10).stdout.decode("utf-8")


def grid_at_scale(app):
    """The browse grid on a large table as a user drives it: a key typed in
    "Key" lands on its row; a click on the City header sorts by CITY in
    memory (the order and its ties by record number as a peer computes
    them), again for descending, a third time back to the index order; a
    filter cancelled by Escape leaves the rows and the filter box; the
    Name header sorts through the index on NAME, descending from its last
    key; Ctrl+C copies the selected row with a header line; F2 edits a cell
    by the form's rules, a refused amount shows the form's message and
    changes nothing. Prints the times a user waits, through the window."""
    table = os.path.join(app.folder, "big.dbf")
    order = key_order(app)
    app.start()
    app.menu("r", "b")  # &Records, &Browse records
    window = app.wait_window(BROWSE)
    wait_browse(app, "the grid open", lambda s: s[0] == len(order))

    key = "Lukas M"
    first = next(i for i, (_, name) in enumerate(order) if name >= key)
    click_text_field(app, BROWSE, 0)
    app.type(key)
    typed = time.monotonic()
    wait_browse(app, "the jump to %r" % key, lambda s: s[2:] == (first + 1, order[first][0]))
    print("     key jump shown %.3f s after the last key" % (time.monotonic() - typed))

    # A filter cancelled by Escape as soon as it starts: the rows and the
    # filter box as they were.
    click_text_field(app, BROWSE, 1)
    app.type('[CITY] = "Riga"')
    app.key("Return", "Escape")
    wait_browse(app, "the filter cancelled", lambda s: s[:2] == (len(order), False))
    expect("the filter box after Cancel", app.window_fields(BROWSE)[1], "")

    x, y, width, height = column_header_box(app)
    cities = sorted(live_records(table, "CITY"))
    started = time.monotonic()
    app.click(x + int(width * 0.45), y + height // 2)  # City
    wait_label(app, "the sort by CITY", r"\d+ records sorted by CITY; row \d+ is record \d+$")
    print("     sorted by City %.2f s after the click" % (time.monotonic() - started))
    geometry = window_geometry(app, window)
    app.click(geometry["X"] + 300, geometry["Y"] + 200)
    app.key("ctrl+Home")
    wait_browse(app, "the first row by CITY", lambda s: s[2:] == (1, cities[0][1]))
    app.click(x + int(width * 0.45), y + height // 2)
    wait_label(app, "the sort by CITY descending", r"\d+ records sorted by CITY descending; row \d+ is record \d+$")
    app.click(geometry["X"] + 300, geometry["Y"] + 200)
    app.key("ctrl+Home")
    wait_browse(app, "the first row by CITY descending", lambda s: s[2:] == (1, cities[-1][1]))
    app.click(x + int(width * 0.45), y + height // 2)
    wait_label(app, "the index order again", r"\d+ records in the order of name.idc; row \d+ is record \d+$")
    app.click(x + int(width * 0.05), y + height // 2)  # Name: through its index
    app.click(x + int(width * 0.05), y + height // 2)
    wait_label(app, "the sort by NAME descending", r"\d+ records in the order of name.idc descending; row \d+ is "
               r"record \d+$")

    # Copy: the row under the cursor, with its header line.
    app.click(geometry["X"] + 300, geometry["Y"] + 200)
    app.key("ctrl+Home")
    wait_browse(app, "the first row", lambda s: s[2:] == (1, order[-1][0]))
    app.key("ctrl+c")
    lines = poll("the clipboard", lambda: clipboard(app).split("\n"))
    expect("copied header", lines[0], "Record\tName\tCity\tAmount\tBorn")
    expect("copied row", lines[1].split("\t")[:2], [str(order[-1][0]), order[-1][1].rstrip()])

    # Edit: back to CITY order, where row 1 is an early record.
    app.click(x + int(width * 0.45), y + height // 2)
    wait_label(app, "the sort by CITY", r"\d+ records sorted by CITY; row \d+ is record \d+$")
    app.click(geometry["X"] + 300, geometry["Y"] + 200)
    app.key("ctrl+Home", "Home")
    record = cities[0][1]
    wait_browse(app, "the first row by CITY", lambda s: s[2:] == (1, record))
    app.key("F2")
    app.key("ctrl+a")
    app.type("Aaron Aardvark")
    app.key("Return")
    poll("the new name in the table",
         lambda: field(record_bytes(table, record), "NAME", table) == b"Aaron Aardvark".ljust(20))
    import itertools
    row = next(itertools.islice(dbfread.DBF(table, encoding="cp1252", ignore_missing_memofile=True),
                                record - 1, None))
    expect("dbfread NAME", row["NAME"], "Aaron Aardvark")
    wait_label(app, "the rows sorted again", r"\d+ records sorted by CITY; row \d+ is record \d+$")

    # A refused amount: the form's message, the record as stored.
    before = record_bytes(table, record)
    refusal = subprocess.run([os.path.join(app.build, "tally"), "modify", "big.hdc", str(record), "AMOUNT=abc"],
                             cwd=app.folder, stdin=subprocess.DEVNULL, capture_output=True, text=True).stderr.strip()
    app.click(geometry["X"] + 300, geometry["Y"] + 200)
    app.key("ctrl+Home", "Home", "Right", "Right")
    wait_browse(app, "the first row by CITY", lambda s: s[2:] == (1, record))
    app.key("F2")
    app.key("ctrl+a")
    app.type("abc")
    app.key("Return")
    expect("the refusal", app.alert_text(), refusal)
    app.dismiss_alert()
    expect("the record as stored", record_bytes(table, record), before)


def grid_and_delete(app):
    """The browse window's grid and its Delete button on the bus."""
    frame = app.find("the browse window on the bus",
                     lambda a: a.get_role() == Atspi.Role.FRAME and a.get_name() == BROWSE and showing(a))
    pane = walk(frame, lambda a: a.get_role() == Atspi.Role.SCROLL_PANE)
    button = walk(frame, lambda a: a.get_role() == Atspi.Role.PUSH_BUTTON and a.get_name() == "Delete")
    return pane, button


def sensitive(accessibles):
    """Whether each takes the pointer and keys, as the bus says."""
    return tuple(a.get_state_set().contains(Atspi.StateType.SENSITIVE) for a in accessibles)


# A criterion tested on the window's thread (a lookup reads beyond its
# record), long enough per record that a million take seconds.
SLOW_PART = " STRCAT ".join(["[NAME] STRCAT [CITY]"] * 96)
SLOW_RIGA = 'LU_DBF "big.dbf", %s, [CITY] = "Riga"' % SLOW_PART


def stale_rows_while_filtering(app):
    """While a filter runs the old rows are stale: the grid and the record
    buttons are greyed, the count line says how many are found so far, and
    a click on a row and the Delete key sent meanwhile act on nothing (no
    confirmation, the table as it was; the new rows open on their first
    row, not on the row clicked, as they did when the window froze and
    handled the click afterwards)."""
    table = os.path.join(app.folder, "big.dbf")
    order = key_order(app)
    riga = key_order(app, "--where", '[CITY] = "Riga"')
    app.start()
    app.menu("r", "b")  # &Records, &Browse records
    window = app.wait_window(BROWSE)
    wait_browse(app, "the grid open", lambda s: s[0] == len(order))
    widgets = grid_and_delete(app)
    expect("grid and Delete before the filter", sensitive(widgets), (True, True))
    with open(table, "rb") as f:
        before = f.read()
    geometry = window_geometry(app, window)
    # The long text put in the Filter box through the bus (typing it would
    # take half a minute).
    frame = app.find("the browse window on the bus",
                     lambda a: a.get_role() == Atspi.Role.FRAME and a.get_name() == BROWSE and showing(a))
    fields = []
    collect(frame, lambda a: a.get_role() == Atspi.Role.TEXT and showing(a), fields)
    Atspi.EditableText.set_text_contents(fields[1], SLOW_RIGA)
    click_text_field(app, BROWSE, 1)
    poll("the filter text", lambda: app.window_fields(BROWSE)[1] == SLOW_RIGA)
    # Return starts the filter; the click on a row and Delete come right
    # after it, in one go.
    app.xdotool("key", "--clearmodifiers", "Return", "mousemove", str(geometry["X"] + 300),
                str(geometry["Y"] + 260), "click", "1", "key", "--clearmodifiers", "Delete")
    wait_label(app, "the filter's progress", r"Filtering\.\.\. \d+ found so far$")
    expect("grid and Delete while filtering", sensitive(widgets), (False, False))
    wait_browse(app, "the filter's rows", lambda s: s[:2] == (len(riga), True), timeout=120)
    state = browse_state(app)
    expect("the row after the filter", state[2:], (1, riga[0][0]))
    expect("grid and Delete after the filter", sensitive(widgets), (True, True))
    application = app.application()
    expect("no confirmation", walk(application, lambda a: a.get_role() in (Atspi.Role.ALERT, Atspi.Role.DIALOG)
                                   and showing(a)), None)
    with open(table, "rb") as f:
        expect("the table after the filter", f.read() == before, True)


# (index chosen, typed text, customer number of the record the form opens)
MATCH_CASES = [
    ("custno.idc", "C1012", "C1012"),
    ("custno.idc", "C1011", "C1011"),
    ("custno.idc", "C1029", "C1029"),
    ("custno.idc", "C1020", "C1021"),  # deleted: the next higher key
    ("name.idc", "jarvis", "C1012"),
    ("name.idc", "Jarvis", "C1012"),
    ("name.idc", "MC", "C1006"),
    ("name.idc", "de v", "C1003"),
]


def match_lands_on_the_typed_key(app):
    """"&Modify records", "Match": the form opens on the first record whose
    key starts with the typed text, or else on the next higher key, never
    on the record before it; on the case-folded name index the typed case
    does not matter. Without an index, "Match" says so before asking."""
    app.start()
    current = "custno.idc"
    for index, typed, custno in MATCH_CASES:
        if index != current:
            app.menu("f", "i")  # &File, Change &index
            choose(app, index)
            poll("the status line naming " + index, lambda: status_line(app)[2] == "Index " + index, timeout=5)
            current = index
        app.menu("r", "m")
        choose(app, "Match")
        prompt = app.wait_window("Input text")
        app.type(typed)
        app.wait_field_text(typed)
        app.key("Return")
        app.wait_gone(prompt, "Input text")
        page = app.wait_window(PAGE1)
        expect("record opened by %r on %s" % (typed, index), app.window_fields(PAGE1)[:1], [custno])
        app.focus(page)
        app.key("Escape")
        app.wait_gone(page, PAGE1)
        app.focus(app.wait_window(MODIFY))
        app.key("Escape")
    app.menu("f", "i")
    choose(app, "NO INDEX")
    app.menu("r", "m")
    choose(app, "Match")
    message(app, "Must specify an index first")
    app.focus(app.wait_window(MODIFY))
    expect("no prompt after the message", app.visible("Input text"), [])
    app.key("Escape")
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)


def save_over(app, title, path, proposed=None):
    """In the save dialog `title`, which proposes a real file name (the one
    chosen before, or `proposed` when given), chooses the existing file
    `path` and confirms the question whether to replace it."""
    chooser = app.wait_window(title)
    shown = [None]

    def shown_texts():
        dialog = app.find("the file dialog on the bus",
                          lambda a: a.get_role() == Atspi.Role.FILE_CHOOSER and showing(a))
        texts = []
        collect(dialog, lambda a: a.get_role() == Atspi.Role.TEXT and showing(a), texts)
        return [t for t in (Atspi.Text.get_text(f, 0, -1) for f in texts) if t]

    def name_field():
        fields = shown_texts()
        shown[0] = fields
        return fields and (fields[0] == proposed if proposed else "*" not in fields[0])
    try:
        poll("the name proposed by '%s'" % title, name_field, timeout=5)
    except Failure:
        raise Failure("the dialog '%s' proposes %r" % (title, shown[0]))
    # Keys typed into this dialog lose a doubled letter now and then, so the
    # name field's text is set through the accessibility bus (a text, not a
    # press: nothing modal opens from it).
    dialog = app.find("the file dialog on the bus", lambda a: a.get_role() == Atspi.Role.FILE_CHOOSER and showing(a))
    fields = []
    collect(dialog, lambda a: a.get_role() == Atspi.Role.TEXT and showing(a)
            and a.get_state_set().contains(Atspi.StateType.EDITABLE), fields)
    if not fields:
        raise Failure("the dialog '%s' has no name field" % title)
    Atspi.EditableText.set_text_contents(fields[0], path)
    poll("the name set", lambda: path in shown_texts(), timeout=5)

    def asked():
        app.key("Return")
        try:
            return app.find("the question", lambda a: a.get_role() == Atspi.Role.ALERT and showing(a))
        except Failure:
            return None
    poll("the question whether to replace %s" % path, asked, timeout=10)
    app.dismiss_alert("Replace")
    app.wait_gone(chooser, title)


def report_output(app, path, proposed):
    """Re&ports, &All records with `path` as its output."""
    app.menu("p", "a")  # Re&ports, &All records
    app.choose_path("Select file containing report commands:", os.path.join(app.folder, "listing.rep"))
    save_over(app, "Select file to write output to:", path, proposed)


def export_output(menu_key, title):
    def command(app, path, proposed):
        app.menu("u", menu_key)
        save_over(app, title, path, proposed)
        app.wait_window("Input text")
        app.key("Return")  # every record
    return command


def header_output(app, path, proposed):
    app.menu("f", "h")  # &File, &Header from DBF
    app.choose_path("DBF file to create header from", os.path.join(app.folder, "clients.dbf"))
    save_over(app, "Provide file name for new header", path, proposed)


CSV_EXPORT = export_output("v", "Select name of CSV file to export:")

SDF_EXPORT = export_output("e", "Select name of SDF file to export:")
DBF_EXPORT = export_output("x", "Select name of DBF file to export:")
# How each command's refusal names the writing.
PURPOSES = {report_output: "write the report to", CSV_EXPORT: "export to", SDF_EXPORT: "export to",
            DBF_EXPORT: "export to", header_output: "write the header to"}

# (command, the name its save dialog proposes (None: the name chosen
# before), the file chosen as its output, what the refusal calls it)
PROTECTED_OUTPUTS = [
    (report_output, "clients.txt", "clients.hdc", "definition file"),
    (report_output, None, "clients.dbf", "table"),
    (report_output, None, "custno.idc", "index file"),
    (report_output, None, "listing.rep", "report file"),
    (CSV_EXPORT, "clients.csv", "clients.hdc", "definition file"),
    (CSV_EXPORT, "clients.csv", "name.idc", "index file"),
    (SDF_EXPORT, "clients.sdf", "clients.dbf", "table"),
    (DBF_EXPORT, "clients_copy.dbf", "clients.hdc", "definition file"),
    (header_output, "clients.hdc", "clients.hdc", "definition file"),
    (header_output, "clients.hdc", "clients.dbf", "table"),
]


def outputs_never_replace_files_in_use(app):
    """Every command that writes a file refuses, in one wording, a file the
    loaded database or the command itself uses (the definition, the table,
    an index, the report), even after the user confirmed replacing it, and
    leaves it byte for byte; each save dialog proposes a real file name. A
    criterion that does not parse leaves an existing output as it was."""
    names = ("clients.hdc", "clients.dbf", "custno.idc", "name.idc", "listing.rep")
    before = {}
    for name in names:
        with open(os.path.join(app.folder, name), "rb") as f:
            before[name] = f.read()
    app.start()
    for command, proposed, name, what in PROTECTED_OUTPUTS:
        path = os.path.join(app.folder, name)
        purpose = PURPOSES[command]
        command(app, path, proposed)
        text = app.alert_text()
        if not text.startswith("Cannot %s %s: that file is the %s " % (purpose, path, what)):
            raise Failure("%s over %s says %r" % (command.__name__, name, text))
        app.dismiss_alert()
        for other in names:
            with open(os.path.join(app.folder, other), "rb") as f:
                expect("%s after %s over %s" % (other, command.__name__, name), f.read(), before[other])

    output = os.path.join(app.folder, "old.txt")
    with open(output, "wb") as f:
        f.write(b"kept\r\n")
    app.menu("p", "c")  # Re&ports, Input selection &criterion
    app.choose_path("Select file containing report commands:", os.path.join(app.folder, "listing.rep"))
    prompt = app.wait_window("Input text")
    app.type("BALANCE > 1000 AND")
    app.wait_field_text("BALANCE > 1000 AND")
    app.key("Return")
    app.wait_gone(prompt, "Input text")
    save_over(app, "Select file to write output to:", output)
    text = app.alert_text()
    if not text.startswith("Syntax error"):
        raise Failure("the criterion's error says %r" % text)
    app.dismiss_alert()
    with open(output, "rb") as f:
        expect("the output after a criterion that does not parse", f.read(), b"kept\r\n")
    if app.window_text("Tally message").endswith("..OK\n"):
        raise Failure("the failed report is followed by '..OK'")
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)


def page_fields_editable(app, title):
    frame = app.find("window '%s' on the bus" % title, lambda a: a.get_name() == title and showing(a))
    fields = []
    collect(frame, lambda a: a.get_role() == Atspi.Role.TEXT, fields)
    return [f.get_state_set().contains(Atspi.StateType.EDITABLE) for f in fields]


def forms_open_where_they_should(app):
    """After "&Modify records" ended on page 2, "&Add new records" opens on
    page 1; the Delete confirmation shows the record read-only and the
    deletion changes its flag alone; a date the form refuses is named by its
    prompt and the form opens again on its page."""
    table = os.path.join(app.folder, "clients.dbf")
    first_before = record_bytes(table, 1)
    app.start()
    app.menu("r", "m")
    app.wait_window(MODIFY)
    app.key("Return")  # First
    app.wait_window(PAGE1)
    app.click_button(PAGE1, "Page down")
    app.wait_window(PAGE2)
    app.click_button(PAGE2, "OK")
    app.focus(app.wait_window(MODIFY))
    app.key("Escape")

    app.menu("r", "a")  # &Records, &Add new records: page 1, not 2
    page = app.wait_window(PAGE1)
    # A date the form refuses: named by its prompt; after "OK" on page 2
    # the form opens again on page 1, where the field is.
    app.type("C0900")
    for _ in range(4):
        app.key("Tab")
    app.type("31/02/2026")
    app.wait_field_text("31/02/2026")
    app.click_button(PAGE1, "Page down")
    app.wait_window(PAGE2)
    app.click_button(PAGE2, "OK")
    message(app, "Date 31/02/2026 is not a valid date for \"Customer since\" (field JOINED)", "Data editor message")
    page = app.wait_window(PAGE1)
    # The keyboard is in the refused field (once the window has it: there
    # is no window manager to give it back after the message box).
    app.focus(page)
    app.find("the refused date focused", lambda a: a.get_role() == Atspi.Role.TEXT and showing(a)
             and a.get_state_set().contains(Atspi.StateType.FOCUSED)
             and Atspi.Text.get_text(a, 0, -1) == "31/02/2026")
    app.focus(page)
    app.key("Escape")
    app.wait_gone(page, PAGE1)

    app.menu("r", "m")
    choose(app, "Delete")  # the first record
    title = "Delete this record: " + PAGE1
    page = app.wait_window(title)
    expect("editable fields of the Delete confirmation", set(page_fields_editable(app, title)), {False})
    app.click_button(title, "OK")
    app.wait_gone(page, title)
    app.focus(app.wait_window(MODIFY))
    app.key("Escape")
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)
    expect("record 1 after the deletion", record_bytes(table, 1), b"*" + first_before[1:])


def close_boxes(app):
    """The close box of every window does what its "Cancel" or "&Quit"
    does: a record page is cancelled (the typed text is not kept), the
    chooser and the prompt are cancelled, the message window hides until
    the next line, and the main window ends the program as "&Quit" does."""
    table = os.path.join(app.folder, "clients.dbf")
    before = record_bytes(table, 1)
    app.start()
    app.menu("r", "m")
    app.wait_window(MODIFY)
    app.key("Return")  # First
    page = app.wait_window(PAGE1)
    app.key("Tab", "Tab")
    app.type("Nowhere")
    app.send_close_request(page)
    app.wait_gone(page, PAGE1)
    chooser = app.wait_window(MODIFY)
    app.send_close_request(chooser)
    app.wait_gone(chooser, MODIFY)
    expect("record 1 after the page's close box", record_bytes(table, 1), before)

    app.menu("u", "c")  # &Utility, &Calculator
    prompt = app.wait_window("Input text")
    app.send_close_request(prompt)
    app.wait_gone(prompt, "Input text")

    app.menu("f", "r")  # &File, &Reindex: the message window
    status = app.wait_window("Tally message")
    poll("the reindex's '..OK'", lambda: app.window_text("Tally message").endswith("..OK\n"))
    app.send_close_request(status)
    app.wait_gone(status, "Tally message")
    app.menu("f", "r")
    app.wait_window("Tally message")

    app.send_close_request(app.main)
    expect("exit status after the main window's close box", app.wait_exit(), 0)


def follows_other_programs(app):
    """While tallywin waits between commands, a record added by tally from
    a shell shows in the status line and the browse grid's count within a
    few seconds, without a command; the record is then found by Match."""
    app.start()
    wait_status(app, ["clients.dbf", "30 records (1 deleted)", "Index custno.idc", "Record 1 of 30"])
    app.menu("r", "b")  # &Records, &Browse records
    app.wait_window("Browse clients.dbf")
    subprocess.run([os.path.join(app.build, "tally"), "add", "clients.hdc", "CUSTNO=C0100", "NAME=Outside Ltd"],
                   cwd=app.folder, check=True, stdin=subprocess.DEVNULL, capture_output=True)
    poll("the status line after tally add", lambda: status_line(app)[1] == "31 records (1 deleted)", timeout=5)

    def grid_count():
        # The index has the live records alone: 29, then 30.
        return any(label.startswith("30 records in the order of custno.idc")
                   for label in app.window_labels("Browse clients.dbf"))
    try:
        poll("the grid's count after tally add", grid_count, timeout=5)
    except Failure:
        raise Failure("the browse window says %r" % app.window_labels("Browse clients.dbf"))
    app.menu("r", "m")
    choose(app, "Match")
    app.wait_window("Input text")
    app.type("C0100")
    app.wait_field_text("C0100")
    app.key("Return")
    page = app.wait_window(PAGE1)
    expect("the record added outside", app.window_fields(PAGE1)[:2], ["C0100", "Outside Ltd"])
    app.focus(page)
    app.key("Escape")
    app.focus(app.wait_window(MODIFY))
    app.key("Escape")
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)


def dialogs_leave_the_table_free(app):
    """While a record form or a chooser waits for the user, tally lists the
    table from a shell (no "in use by another program"); a record tally
    changes while its form is shown makes the save ask first, and "Keep the
    other program's" keeps tally's change."""
    tally = os.path.join(app.build, "tally")

    def tally_list():
        return subprocess.run([tally, "list", "clients.hdc"], cwd=app.folder, stdin=subprocess.DEVNULL,
                              capture_output=True)
    app.start()
    app.menu("r", "m")
    app.wait_window(MODIFY)
    done = tally_list()
    expect("tally list beside the chooser", (done.returncode, done.stderr), (0, b""))
    app.key("Return")  # First
    page = app.wait_window(PAGE1)
    done = tally_list()
    expect("tally list beside the form", (done.returncode, done.stderr), (0, b""))
    subprocess.run([tally, "modify", "clients.hdc", "1", "CITY=Outside"], cwd=app.folder, check=True,
                   stdin=subprocess.DEVNULL, capture_output=True)
    app.key("Tab", "Tab")
    app.type("Inside")
    app.wait_field_text("Inside")
    app.click_button(PAGE1, "OK")
    app.wait_gone(page, PAGE1)
    question = app.wait_window("Record changed")
    labels = app.window_labels("Record changed")
    if "Record 1 was changed by another program while it was shown" not in labels:
        raise Failure("the question says %r" % labels)
    app.focus(question)
    app.key("Down", "Return")  # "Keep the other program's"
    app.wait_gone(question, "Record changed")
    app.focus(app.wait_window(MODIFY))
    app.key("Escape")
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)
    table = os.path.join(app.folder, "clients.dbf")
    expect("CITY kept from tally", field(record_bytes(table, 1), "CITY", table), b"Outside".ljust(20))


def no_alert(app):
    application = app.application()
    return application is not None and walk(
        application, lambda a: a.get_role() == Atspi.Role.ALERT and showing(a)) is None


def dismiss_by_keyboard(app):
    alert = app.find("a message box", lambda a: a.get_role() == Atspi.Role.ALERT and showing(a))
    box = alert.get_extents(Atspi.CoordType.SCREEN)
    for window_id in app.xdotool("search", "--onlyvisible", "--name", "", check=False).split():
        geometry = {}
        for line in app.xdotool("getwindowgeometry", "--shell", window_id, check=False).splitlines():
            key, _, value = line.partition("=")
            geometry[key] = value
        if (geometry.get("X"), geometry.get("Y"), geometry.get("WIDTH"), geometry.get("HEIGHT")) == (
                str(box.x), str(box.y), str(box.width), str(box.height)):
            app.focus(window_id)
            app.key("Return")
            poll("the message box to close", lambda: no_alert(app))
            return
    raise Failure("no window stands where the message box is")


def failures_said_once(app):
    """A folder that does not exist for "&Change working directory" is said
    so; a Reindex that fails is one message box, without "..OK"; a filter
    that does not parse is said with where it stopped, and the filter box
    shows again the filter the rows are chosen by."""
    app.start()
    app.menu("f", "c")  # &File, &Change working directory
    app.wait_window("Input text")
    missing = os.path.join(app.folder, "no such folder")
    app.type(missing)
    app.wait_field_text(missing)
    app.key("Return")
    message(app, "Could not change the working directory to %s: No such file or directory" % missing)

    index = os.path.join(app.folder, "custno.idc")
    with open(index, "rb") as f:
        before = f.read()
    os.mkdir(os.path.join(app.folder, "custno.idc.new"))
    app.menu("f", "r")  # &File, &Reindex
    text = app.alert_text()
    if "Index files left as they were" not in text or "\n" not in text:
        raise Failure("the failed Reindex says %r" % text)
    app.dismiss_alert()
    time.sleep(0.5)  # a second box would be up by now
    if not no_alert(app):
        raise Failure("a second message box follows the failed Reindex: %r" % app.alert_text())
    expect("status window after the failed Reindex", app.window_text("Tally message"), "Rebuilding indices...\n")
    with open(index, "rb") as f:
        expect("the index after the failed Reindex", f.read(), before)
    os.rmdir(os.path.join(app.folder, "custno.idc.new"))

    app.menu("r", "b")  # &Records, &Browse records
    title = "Browse clients.dbf"
    app.wait_window(title)
    click_text_field(app, title, 1)
    app.type("[CITY] =")
    app.wait_field_text("[CITY] =")
    app.key("Return")
    text = app.alert_text()
    if not text.startswith("Syntax error: nothing follows"):
        raise Failure("the filter's error says %r" % text)
    # The box may stand under the browse window (there is no window manager
    # to raise it), where a click would miss it: its window is given the
    # keyboard, and Return presses its OK.
    dismiss_by_keyboard(app)
    poll("the filter box back to the filter in force", lambda: app.window_fields(title)[1] == "", timeout=5)
    if not any(label.startswith("29 records in the order of") for label in app.window_labels(title)):
        raise Failure("the browse window says %r" % app.window_labels(title))
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)


CANCEL_RECORDS = 3000000
CANCEL_DEFINITION = "DBF=big.dbf\nINDEX=name.idc STRUPR [NAME]\nINDEX=city.idc [CITY] STRCAT [NAME]\nNNAME\n"


def table_to_cancel(work):
    """A table whose Reindex runs for seconds: three million records with
    two indices, built once by tally."""
    folder = os.path.join(work, "examples")
    build = sys.argv[1]
    subprocess.run([os.path.join(build, "bench_make_table"), os.path.join(folder, "big.dbf"),
                    str(CANCEL_RECORDS), "--realistic"], check=True, stdin=subprocess.DEVNULL,
                   capture_output=True)
    with open(os.path.join(folder, "big.hdc"), "w") as f:
        f.write(CANCEL_DEFINITION)
    subprocess.run([os.path.join(build, "tally"), "reindex", "big.hdc"], cwd=folder, check=True,
                   stdin=subprocess.DEVNULL, capture_output=True)
    return {}


def folder_digests(folder):
    import hashlib
    digests = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                digests[name] = hashlib.sha256(f.read()).hexdigest()
    return digests


def cancel_a_reindex(app):
    """"&Reindex" of three million records shows the progress dialog, which
    names the phase and the job's elapsed time; Escape cancels: one message
    "Cancelled", no "..OK", and every file of the folder (the index files
    above all) byte for byte as it was, nothing left beside them."""
    before = folder_digests(app.folder)
    app.start()
    app.menu("f", "r")  # &File, &Reindex
    dialog = app.wait_window("Tally progress")
    # The application answers the bus only at the job's updates, so the
    # dialog is looked up among the top-level windows alone, in few calls.
    def read_labels():
        try:
            application = app.application()
            for i in range(application.get_child_count() if application is not None else 0):
                window = application.get_child_at_index(i)
                if window is not None and window.get_name() == "Tally progress":
                    labels = []
                    collect(window, lambda a: a.get_role() == Atspi.Role.LABEL, labels)
                    return [label.get_name() for label in labels]
        except Exception as error:  # noqa: BLE001 - a label the dialog changed meanwhile
            if "does not exist" not in str(error):
                raise
        return None
    shown = time.monotonic()
    labels = poll("the progress dialog's labels", read_labels)
    print("     the progress dialog's labels read in %.2f s" % (time.monotonic() - shown))
    if not any(label in ("Rebuilding indices...", "Building index name.idc...", "Building index city.idc...")
               for label in labels):
        raise Failure("the progress dialog names no phase: %r" % labels)
    # The time of the whole job, with no "Remaining" that a phase's own bar
    # would make wrong.
    if "Elapsed time:" not in labels or "Remaining time:" in labels:
        raise Failure("the progress dialog's times: %r" % labels)
    # Escape presses the dialog's Cancel.
    app.focus(dialog)
    app.key("Escape")
    expect("message after the cancel", app.alert_text(), "Cancelled")
    dismiss_by_keyboard(app)
    expect("status window after the cancel", app.window_text("Tally message"), "Rebuilding indices...\n")
    expect("the progress dialog after the cancel", app.visible("Tally progress"), [])
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)
    expect("the folder's files after the cancel", folder_digests(app.folder), before)


# Tables other programs wrote, each with its code page said its own way:
# python3-dbf's language-driver marks for cp850 and cp1252, GDAL's .cpg file
# beside a UTF-8 table. (table, its text)
PEER_TABLES = [
    ("p850", "M\u00fcller \u00c6\u00f8"),
    ("p1252", "\u20acuro Z\u00fcrich"),
    ("gdal", "\u0416uk \u00e9t\u00e9"),
]


def modify_structure_adds_a_field(app):
    """Utility > "&Modify structure..." shows the table's fields in a grid;
    "Add field", a name and a length typed into the new row, "OK" and the
    confirmation give the table the field: dbfread reads it blank in every
    record, every other field as it was, and the definition places it on
    the form."""
    table = os.path.join(app.folder, "clients.dbf")
    before = dbfread.DBF(table, encoding="cp1252")
    old_rows = [dict(r) for r in before]
    old_fields = [(f.name, f.type, f.length, f.decimal_count) for f in before.fields]
    app.start()
    app.menu("u", "m")  # &Utility, &Modify structure...
    editor = app.wait_window("Modify structure")
    app.key("alt+a")  # &Add field: the cursor on the new row's name
    app.type("FAX")
    app.key("Tab", "Tab")  # Past the type, C, to the length
    app.type("12")
    app.key("Return")
    app.click_button("Modify structure", "OK")
    app.wait_gone(editor, "Modify structure")
    choose(app, "Change the structure")
    poll("the alter's '..OK'", lambda: app.window_text("Tally message").endswith("Altering records...\n..OK\n"))
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)
    after = dbfread.DBF(table, encoding="cp1252")
    expect("fields", [(f.name, f.type, f.length, f.decimal_count) for f in after.fields],
           old_fields + [("FAX", "C", 12, 0)])
    rows = [dict(r) for r in after]
    expect("the new field", [r.pop("FAX") for r in rows], [""] * len(old_rows))
    expect("the other fields", rows, old_rows)
    with open(os.path.join(app.folder, "clients.hdc"), "rb") as f:
        lines = f.read().replace(b"\r\n", b"\n").split(b"\n")
    at = lines.index(b"NFAX")
    expect("the definition's new lines", lines[at + 1:at + 3], [b"TC", b"L12"])


def write_peer_tables(work):
    """Writes the peers' tables and a starting definition for each into the
    scenario's folder, before tallywin starts."""
    folder = os.path.join(work, "examples")
    for codepage, (name, text) in zip(("cp850", "cp1252"), PEER_TABLES):
        subprocess.run(["/usr/bin/python3", "-c", """
import dbf, sys
t = dbf.Table(sys.argv[1] + '.dbf', 'NAME C(20)', dbf_type='db3', codepage=sys.argv[2])
t.open(dbf.READ_WRITE); t.append((sys.argv[3],)); t.close()
""", name, codepage, text], cwd=folder, check=True, stdin=subprocess.DEVNULL)
    name, text = PEER_TABLES[2]
    with open(os.path.join(folder, "gdal.csv"), "w", encoding="utf-8") as f:
        f.write("NAME,NUM\n%s,1\n" % text)
    subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", "-lco", "ENCODING=UTF-8", "gdal.dbf", "gdal.csv"],
                   cwd=folder, check=True,
                   stdin=subprocess.DEVNULL, capture_output=True)
    for name, _ in PEER_TABLES:
        subprocess.run([os.path.join(BUILD, "tally"), "make-header", name + ".dbf", name + ".hdc"], cwd=folder,
                       check=True, stdin=subprocess.DEVNULL, capture_output=True)
    return {}


def peer_table(name, text):
    def scenario(app):
        table = os.path.join(app.folder, name + ".dbf")
        with open(table, "rb") as f:
            before = f.read()
        app.start()
        app.menu("r", "m")
        app.wait_window(MODIFY)
        app.key("Return")  # First
        title = name + ".dbf"
        app.wait_window(title)
        expect("the text shown", app.window_fields(title)[:1], [text])
        app.click_button(title, "OK")
        app.wait_window(MODIFY)
        app.key("Escape")
        app.menu("f", "q")
        expect("exit status", app.wait_exit(), 0)
        with open(table, "rb") as f:
            expect("the table's bytes after OK on an unchanged record", f.read(), before)
    scenario.__name__ = "peer_table_" + name
    return scenario


def memo_table(work):
    """A table with a memo field, made and filled by tally, before tallywin
    starts: record 1's memo two lines long."""
    folder = os.path.join(work, "examples")
    with open(os.path.join(folder, "notes.hdc"), "w") as f:
        f.write("DBF=notes.dbf\nNTITLE\nL8\nR3\nNNOTES\nTM\nL10\nR4\nV30\n")
    tally = os.path.join(BUILD, "tally")
    subprocess.run([tally, "create", "notes.hdc"], cwd=folder, check=True, stdin=subprocess.DEVNULL)
    subprocess.run([tally, "add", "notes.hdc", "TITLE=one", "NOTES=first line\nsecond line"], cwd=folder,
                   check=True, stdin=subprocess.DEVNULL, capture_output=True)
    return {}


def memo_box(app):
    """A memo field on the form is a box of several lines showing the memo's
    text, not its block number; a line typed at its end is written as a new
    memo, CR LF between the lines, which dbfread reads."""
    table = os.path.join(app.folder, "notes.dbf")
    app.start()
    app.menu("r", "m")
    app.wait_window(MODIFY)
    app.key("Return")  # First
    title = "notes.dbf"
    app.wait_window(title)
    expect("the memo shown", app.window_fields(title)[1:2], ["first line\nsecond line"])
    box = app.find("the memo's box", lambda a: a.get_role() == Atspi.Role.TEXT and showing(a)
                   and a.get_state_set().contains(Atspi.StateType.MULTI_LINE))
    expect("the memo's box holds its text", Atspi.Text.get_text(box, 0, -1), "first line\nsecond line")
    app.key("Tab")  # Into the memo's box.
    app.key("ctrl+End")
    app.key("Return")
    app.type("third")
    app.wait_field_text("first line\nsecond line\nthird")
    app.click_button(title, "OK")
    app.wait_window(MODIFY)
    app.key("Escape")
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)
    rows = list(dbfread.DBF(table, encoding="cp1252"))
    expect("dbfread NOTES", rows[0]["NOTES"], "first line\r\nsecond line\r\nthird")


def undo_a_form_edit(app):
    """A record changed through the form is put back by Ctrl+Z in the main
    window: the "&Edit" menu names the change ("Undo modify record N"),
    and afterwards the table holds its old bytes and the item is greyed.
    A pack's backups are gone once the program quits."""
    table = os.path.join(app.folder, "clients.dbf")
    with open(table, "rb") as f:
        before = f.read()
    app.start()
    app.menu("r", "m")
    app.wait_window(MODIFY)
    app.key("Return")  # First
    app.wait_window(PAGE1)
    app.key("Tab", "Tab")
    app.type("York")
    app.click_button(PAGE1, "OK")
    app.focus(app.wait_window(MODIFY))
    app.key("Escape")

    def table_bytes():
        with open(table, "rb") as f:
            return f.read()
    poll("the change in the table", lambda: table_bytes() != before, timeout=5)

    def undo_item(prefix):
        return app.find("the Undo item", lambda a: a.get_role() == Atspi.Role.MENU_ITEM
                        and (a.get_name() or "").startswith(prefix))
    item = undo_item("Undo modify record")
    expect("the Undo item is enabled", item.get_state_set().contains(Atspi.StateType.SENSITIVE), True)
    app.focus(app.main)
    app.key("ctrl+z")
    poll("the table as it was", lambda: table_bytes() == before, timeout=5)
    item = undo_item("Undo")
    expect("the Undo item after the undo", item.get_name().split("\t")[0], "Undo")
    expect("the Undo item is greyed", item.get_state_set().contains(Atspi.StateType.SENSITIVE), False)
    # The browse window has its own "Edit" menu: a row deleted there is
    # brought back by Ctrl+Z in that window.
    app.menu("r", "b")
    browse_title = "Browse clients.dbf"
    browse = app.wait_window(browse_title)
    app.click_button(browse_title, "Delete")
    title = "Delete this record: " + PAGE1
    page = app.wait_window(title)
    app.click_button(title, "OK")
    app.wait_gone(page, title)
    poll("the deletion in the table", lambda: table_bytes() != before, timeout=5)
    undo_item("Undo delete record")
    app.focus(browse)
    app.key("ctrl+z")
    poll("the table as it was after the browse window's undo", lambda: table_bytes() == before, timeout=5)
    app.send_close_request(browse)
    app.wait_gone(browse, browse_title)
    # A pack keeps the old files under hidden backup names while its undo
    # is offered; quitting removes them.
    app.menu("u", "k")
    app.focus(app.wait_window("Pack table"))
    app.key("Down", "Return")
    backup = os.path.join(app.folder, ".clients.dbf.tally-undo")
    poll("the pack's backup", lambda: os.path.exists(backup), timeout=10)
    undo_item("Undo pack")
    app.menu("f", "q")
    expect("exit status", app.wait_exit(), 0)
    expect("backups left after quitting",
           sorted(name for name in os.listdir(app.folder) if name.endswith(".tally-undo")), [])


SCENARIOS = [
    (start_without_definition, []),
    (edit_record_across_pages, ["clients.hdc"]),
    (add_record, ["clients.hdc"]),
    (calculator_with_history, ["clients.hdc"], comma_locale),
    (load_through_file_chooser_and_reindex, []),
    (report_all_records, ["clients.hdc"]),
    (users_guide_in_a_window, ["clients.hdc"]),
    (recent_files_and_tables, []),
    (keyboard_and_reading, ["clients.hdc"]),
    (message_over_the_browse_window, ["clients.hdc"]),
    (preview_pages_and_save_as, ["clients.hdc"]),
    (long_message_is_cut, ["n" * 246 + ".hdc", "second.hdc"]),
    (status_line_follows_commands, ["clients.hdc"]),
    (overwrite_question, ["clients.hdc"]),
    (definition_in_a_deep_folder, [os.path.join(DEEP, "clients.hdc")], deep_folder),
    (browse_a_million_records, ["big.hdc"], million_records),
    (grid_at_scale, ["big.hdc"], million_records),
    (stale_rows_while_filtering, ["big.hdc"], million_records),
    (export_and_import_csv, ["clients.hdc"]),
    (export_sql_and_xlsx, ["clients.hdc"]),
    (match_lands_on_the_typed_key, ["clients.hdc"]),
    (outputs_never_replace_files_in_use, ["clients.hdc"]),
    (forms_open_where_they_should, ["clients.hdc"]),
    (close_boxes, ["clients.hdc"]),
    (follows_other_programs, ["clients.hdc"]),
    (dialogs_leave_the_table_free, ["clients.hdc"]),
    (failures_said_once, ["clients.hdc"]),
    (memo_box, ["notes.hdc"], memo_table),
    (modify_structure_adds_a_field, ["clients.hdc"]),
    (cancel_a_reindex, ["big.hdc"], table_to_cancel),
    (undo_a_form_edit, ["clients.hdc"]),
] + [(peer_table(name, text), [name + ".hdc"], write_peer_tables) for name, text in PEER_TABLES]

BUILD = None


def main():
    global BUILD
    build = BUILD = sys.argv[1]
    wanted = sys.argv[2:]
    binary = os.path.join(build, "tallywin")
    passed = failed = 0
    for scenario, args, *environment in SCENARIOS:
        if wanted and scenario.__name__ not in wanted:
            continue
        work = tempfile.mkdtemp(prefix="tallywin-gui-")
        folder = os.path.join(work, "examples")
        shutil.copytree(EXAMPLES, folder)
        env = environment[0](work) if environment else None
        if environment and env is None:
            print("note %s: runs in the C locale (no other locale can be built here)"
                  % scenario.__name__)
        display = Display()
        app = App(binary, display, folder, args, env)
        app.build = build
        started = time.monotonic()
        try:
            scenario(app)
            problems = [line for line in app.stderr_text().splitlines() if "wx check failed" in line]
            if problems:
                raise Failure("the library's checks failed: " + "; ".join(problems))
            print("ok   %s (%.1f s)" % (scenario.__name__, time.monotonic() - started), flush=True)
            passed += 1
        except Exception as error:  # noqa: BLE001 - every failure is reported
            print("FAIL %s: %s" % (scenario.__name__, error), flush=True)
            if not isinstance(error, Failure):
                traceback.print_exc()
            print("     tallywin stderr: " + app.stderr_text().strip().replace("\n", "\n     "))
            failed += 1
        finally:
            app.close()
            display.close()
            shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
