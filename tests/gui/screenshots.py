"""Pictures of tallywin for the README and the guide: the main window, the
record form, a report's preview, the browse window and the guide's help
window, each taken from a virtual display (Xvfb) with ImageMagick's `import -window`.

    screenshots.py BUILD_DIR OUT_DIR   (run by scripts/screenshots.sh)
"""
import os
import shutil
import subprocess
import sys
import tempfile

from driver import App, Display

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.normpath(os.path.join(HERE, "..", "..", "examples"))


def shoot(app, window, path):
    # The window as drawn: wait for nothing pending, then copy its pixels.
    app.xdotool("sync", check=False)
    subprocess.run(["import", "-window", window, path], env=app.env, check=True)
    print("wrote " + path)


def main():
    build, out = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tallywin-shots-")
    folder = os.path.join(work, "examples")
    shutil.copytree(EXAMPLES, folder)
    display = Display()
    app = App(os.path.join(build, "tallywin"), display, folder, ["clients.hdc"])
    try:
        main_window = app.start()
        shoot(app, main_window, os.path.join(out, "main-window.png"))

        app.menu("r", "m")  # &Records, &Modify records
        app.focus(app.wait_window("Modify records"))
        app.key("Return")  # First
        page = app.wait_window("clients.dbf (page 1 of 2)")
        app.focus(page)
        shoot(app, page, os.path.join(out, "record-form.png"))
        app.key("Escape")
        app.wait_gone(page, "clients.dbf (page 1 of 2)")
        app.focus(app.wait_window("Modify records"))
        app.key("Escape")

        app.menu("p", "a")  # Re&ports, &All records
        app.choose_path("Select file containing report commands:", os.path.join(folder, "listing.rep"))
        app.choose_path("Select file to write output to:", os.path.join(folder, "listing.txt"), save=True)
        preview = app.wait_window("Report preview - listing.txt")
        app.focus(preview)
        shoot(app, preview, os.path.join(out, "report-preview.png"))
        app.key("Escape")
        app.wait_gone(preview, "Report preview - listing.txt")

        app.menu("r", "b")  # &Records, &Browse records
        browse = app.wait_window("Browse clients.dbf")
        app.focus(browse)
        shoot(app, browse, os.path.join(out, "browse.png"))

        app.menu("h", "u")  # &Help, &User's guide
        guide = app.wait_window("Tallywin user's guide: The user's guide")
        app.focus(guide)
        shoot(app, guide, os.path.join(out, "guide.png"))
        app.menu("f", "q")
        app.wait_exit()
    finally:
        app.close()
        display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
