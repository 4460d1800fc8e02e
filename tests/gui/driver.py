"""Drives tallywin on a virtual display, the way a user would.

Keys and pointer clicks go through xdotool; windows are found by polling
their titles; texts on the screen (message boxes, the status window, the
labels of a dialog) are read through the accessibility bus with
gi.repository.Atspi, read-only. Nothing is pressed through the bus: a
modal dialog opened from inside a bus call would stall the next step.

Every wait polls with a deadline; there are no fixed sleeps.
"""

import ctypes
import os
import re
import shutil
import subprocess
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

TIMEOUT = 15.0
POLL = 0.05


class Failure(Exception):
    pass


def poll(what, probe, timeout=TIMEOUT):
    """Calls probe until it answers something true; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(POLL)


class Display:
    """An Xvfb server on a free display, ended by close()."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    raise Failure("Xvfb ended before it named its display")
                number += chunk
        self.name = ":" + number.decode().strip()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


class App:
    """One run of tallywin in `folder` with `args`."""

    def __init__(self, binary, display, folder, args=(), env=None):
        self.display = display
        self.folder = folder
        self.home = tempfile.mkdtemp(prefix="tallywin-home-")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": display.name,
            "LANG": "C.UTF-8",
            "HOME": self.home,
            "GSETTINGS_BACKEND": "memory",
            "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""),
        }
        self.env.update(env or {})
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([binary, *args], cwd=folder, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr)
        self.main = None

    # --- windows

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env=self.env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True)
        if check and result.returncode != 0:
            raise Failure("xdotool %s: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout.strip()

    def visible(self, title):
        """Ids of the visible windows named exactly `title`."""
        out = self.xdotool("search", "--onlyvisible", "--name", "^" + re.escape(title) + "$",
                           check=False)
        return [w for w in out.split() if w]

    def wait_window(self, title):
        def probe():
            self.check_running()
            found = self.visible(title)
            return found[0] if found else None
        return poll("window '%s'" % title, probe)

    def wait_gone(self, window_id, title):
        poll("window '%s' to close" % title, lambda: window_id not in self.visible(title))

    def focus(self, window_id):
        """Gives a top-level window the keyboard (there is no window manager)."""
        def probe():
            self.xdotool("windowfocus", window_id, check=False)
            return self.xdotool("getwindowfocus", check=False) == window_id
        poll("focus on window " + window_id, probe)

    def wait_window_matching(self, pattern):
        """The first visible window whose whole title matches the regular
        expression `pattern`."""
        def probe():
            self.check_running()
            out = self.xdotool("search", "--onlyvisible", "--name", "^(" + pattern + ")$", check=False)
            found = [w for w in out.split() if w]
            return found[0] if found else None
        return poll("a window titled like '%s'" % pattern, probe)

    def start(self):
        """Waits for the main window (its title names the definition once
        one is loaded) and gives it the keyboard."""
        self.main = self.wait_window_matching(re.escape("Tallywin v1.6e") + "( - .*)?")
        self.focus(self.main)
        return self.main

    def menu(self, menu_key, *item_keys):
        """Opens a menu by its mnemonic and chooses an item by its own. A
        mnemonic that two items of the menu share only selects the first:
        "Return" then activates it."""
        self.focus(self.main)
        self.key("alt+" + menu_key)
        # GTK shows the pull-down as a window named after the program.
        self.wait_window("tallywin")
        self.key(*item_keys)

    def key(self, *keys):
        self.xdotool("key", "--clearmodifiers", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "15", text)

    def click(self, x, y):
        # One connection keeps the move before the click; --sync would wait
        # forever when the pointer already stands there.
        self.xdotool("mousemove", str(x), str(y), "click", "1")

    def send_close_request(self, window_id):
        """What a window manager sends for the close box: WM_DELETE_WINDOW."""
        send_delete_window(self.env["DISPLAY"], int(window_id))

    # --- the process

    def check_running(self):
        if self.process.poll() is not None:
            raise Failure("tallywin ended with status %d; stderr: %s"
                          % (self.process.returncode, self.stderr_text()))

    def wait_exit(self):
        def probe():
            return self.process.poll() is not None
        poll("tallywin to end", probe)
        return self.process.returncode

    def stderr_text(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.stderr.close()
        shutil.rmtree(self.home, ignore_errors=True)

    # --- reading the screen through the accessibility bus

    def application(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.process.pid:
                return app
        return None

    def find(self, what, match):
        """Polls for the first showing accessible of the program that matches."""
        def probe():
            self.check_running()
            app = self.application()
            return walk(app, match) if app is not None else None
        return poll(what, probe)

    def alert_text(self):
        """The text of the showing message box, its labels joined by lines."""
        alert = self.find("a message box", lambda a: a.get_role() == Atspi.Role.ALERT and showing(a))
        labels = []
        collect(alert, lambda a: a.get_role() == Atspi.Role.LABEL, labels)
        return "\n".join(label.get_name() for label in labels if label.get_name())

    def alert_caption(self):
        """The title of the showing message box's window: the X window with
        the box's place and size."""
        alert = self.find("a message box", lambda a: a.get_role() == Atspi.Role.ALERT and showing(a))
        box = alert.get_extents(Atspi.CoordType.SCREEN)
        ids = self.xdotool("search", "--onlyvisible", "--name", "", check=False).split()
        for window_id in ids:
            geometry = {}
            for line in self.xdotool("getwindowgeometry", "--shell", window_id, check=False).splitlines():
                key, _, value = line.partition("=")
                geometry[key] = value
            if (geometry.get("X"), geometry.get("Y"), geometry.get("WIDTH"), geometry.get("HEIGHT")) == (
                    str(box.x), str(box.y), str(box.width), str(box.height)):
                return self.xdotool("getwindowname", window_id, check=False)
        raise Failure("no window stands where the message box is")

    def dismiss_alert(self, caption="OK"):
        """Clicks the button `caption` of the showing message box and waits
        until the box is gone. A click needs no keyboard focus, which a box
        shown before the main window does not get without a window
        manager."""
        alert = self.find("a message box", lambda a: a.get_role() == Atspi.Role.ALERT and showing(a))
        button = walk(alert, lambda a: a.get_role() == Atspi.Role.PUSH_BUTTON
                      and a.get_name() == caption)
        if button is None:
            raise Failure("the message box has no button '%s'" % caption)
        box = button.get_extents(Atspi.CoordType.SCREEN)
        self.click(box.x + box.width // 2, box.y + box.height // 2)

        def gone():
            self.check_running()
            app = self.application()
            return app is not None and walk(
                app, lambda a: a.get_role() == Atspi.Role.ALERT and showing(a)) is None
        poll("the message box to close", gone)

    def window_labels(self, title):
        """The label texts of the showing dialog or frame named `title`."""
        frame = self.find("window '%s' on the bus" % title,
                          lambda a: a.get_role() in (Atspi.Role.FRAME, Atspi.Role.DIALOG)
                          and a.get_name() == title and showing(a))
        labels = []
        collect(frame, lambda a: a.get_role() == Atspi.Role.LABEL, labels)
        return [label.get_name() for label in labels]

    def window_fields(self, title):
        """The texts of the text fields of the showing dialog `title`, in
        the order the bus lists them."""
        frame = self.find("window '%s' on the bus" % title,
                          lambda a: a.get_role() in (Atspi.Role.FRAME, Atspi.Role.DIALOG)
                          and a.get_name() == title and showing(a))
        fields = []
        collect(frame, lambda a: a.get_role() == Atspi.Role.TEXT, fields)
        return [Atspi.Text.get_text(f, 0, -1) for f in fields]

    def window_text(self, title):
        """The text of the first text widget in the showing window `title`."""
        frame = self.find("window '%s' on the bus" % title,
                          lambda a: a.get_role() == Atspi.Role.FRAME and a.get_name() == title
                          and showing(a))
        widget = walk(frame, lambda a: a.get_role() == Atspi.Role.TEXT)
        if widget is None:
            raise Failure("no text in window '%s'" % title)
        return Atspi.Text.get_text(widget, 0, -1)

    def wait_field_text(self, text):
        """Waits until some showing text field of the program holds `text`:
        the keys typed have all arrived (a completion popup may still hold
        back the last ones)."""
        def holds(a):
            return (a.get_role() == Atspi.Role.TEXT and showing(a)
                    and Atspi.Text.get_text(a, 0, -1) == text)
        return self.find("a text field holding %r" % text, holds)

    def choose_path(self, title, path, save=False):
        """Types `path` into the file dialog `title` and confirms it. A
        dialog for a file to be written has its name field focused, holding
        the pattern; one for a file to be read opens its location field with
        ctrl+L.

        GTK's file dialog drops a Return that comes within a moment of the
        last typed character (it is still completing the name), and says
        nothing about when it is ready. So Return is pressed again while the
        dialog still shows with the whole path typed, long after an accepted
        Return would have closed it (about half a second)."""
        chooser = self.wait_window(title)
        self.key("ctrl+a" if save else "ctrl+l")
        self.type(path)
        # On a loaded machine a typed character (most often one outside the
        # keyboard map, which xdotool maps in for the moment) can be lost:
        # the field is then cleared and the path typed again.
        for _ in range(2):
            try:
                self.wait_field_text(path)
                break
            except Failure:
                self.check_running()
                self.key("ctrl+a")
                self.type(path)
        else:
            self.wait_field_text(path)
        for _ in range(5):
            self.key("Return")
            try:
                poll("file dialog '%s' to close" % title,
                     lambda: chooser not in self.visible(title), timeout=1.5)
                return
            except Failure:
                self.check_running()
                self.wait_field_text(path)
        raise Failure("the file dialog '%s' did not take %s" % (title, path))

    def click_button(self, title, caption):
        """A real pointer click on the button `caption` of the window `title`."""
        frame = self.find("window '%s' on the bus" % title,
                          lambda a: a.get_role() in (Atspi.Role.FRAME, Atspi.Role.DIALOG)
                          and a.get_name() == title and showing(a))
        button = walk(frame, lambda a: a.get_role() == Atspi.Role.PUSH_BUTTON
                      and a.get_name() == caption)
        if button is None:
            raise Failure("no button '%s' in window '%s'" % (caption, title))
        box = button.get_extents(Atspi.CoordType.SCREEN)
        self.click(box.x + box.width // 2, box.y + box.height // 2)


def showing(accessible):
    return accessible.get_state_set().contains(Atspi.StateType.SHOWING)


def walk(accessible, match, depth=0):
    if accessible is None or depth > 40:
        return None
    try:
        if match(accessible):
            return accessible
        for i in range(accessible.get_child_count()):
            found = walk(accessible.get_child_at_index(i), match, depth + 1)
            if found is not None:
                return found
    except gi.repository.GLib.Error:
        return None
    return None


def collect(accessible, match, out, depth=0):
    if accessible is None or depth > 40:
        return
    try:
        if match(accessible):
            out.append(accessible)
        for i in range(accessible.get_child_count()):
            collect(accessible.get_child_at_index(i), match, out, depth + 1)
    except gi.repository.GLib.Error:
        return


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 24)]


def send_delete_window(display_name, window):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display_name.encode())
    if not dpy:
        raise Failure("cannot open display " + display_name)
    event = _ClientMessage()
    event.type = 33  # ClientMessage
    event.window = window
    event.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    event.data[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)
