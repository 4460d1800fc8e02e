"""The installed tallywin finds the installed user's guide: its About box
names the guide's HTML beside the program, wherever the prefix is, and the
project's licence; Help > "&User's guide" shows it in the help window.

    installed_guide.py PREFIX   (run under dbus-run-session, as
                                 tests/install_tree.sh does)
"""
import os
import sys

import scenarios
from driver import Failure


def about_names_the_installed_guide(app):
    app.start()
    app.menu("h", "a")  # &Help, &About
    text = app.alert_text()
    guide = "User's guide: " + os.path.join(PREFIX, "share", "doc", "tallywin", "html")
    for line in ("Licence: MIT", guide):
        if line not in text.split("\n"):
            raise Failure("the About box lacks %r: %r" % (line, text))
    app.dismiss_alert()
    app.menu("h", "u")  # &Help, &User's guide
    app.wait_window(scenarios.GUIDE_TITLE + "The user's guide")
    app.menu("f", "q")  # &File, &Quit


if __name__ == "__main__":
    PREFIX = os.path.abspath(sys.argv[1])
    scenarios.SCENARIOS = [(about_names_the_installed_guide, ())]
    sys.argv = [sys.argv[0], os.path.join(PREFIX, "bin")]
    sys.exit(scenarios.main())
