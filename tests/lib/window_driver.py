"""What the window drivers share: dogtail set up for a sandboxed Xvfb, the searches with their time-outs,
presses through the accessible action, screenshots and the "STEP" lines that the tests read.

A driver runs as the desktop user under /usr/bin/python3 (Debian's dogtail) and imports this module
with tests/lib put on its path (see use_shared_driver in each driver)."""

import ctypes
import os
import subprocess
import time

from dogtail.config import config

# Every search's time-out, in one place. dogtail's own searches (application, child) try this many
# times, waiting the back-off between tries.
config.checkForA11y = False
config.searchCutoffCount = 60
config.searchBackoffDuration = 0.5
config.defaultDelay = 0.3
config.logDebugToStdOut = False
config.logDebugToFile = False

SCREEN_SECONDS = 30  # a window, screen or button that follows a press
RUN_SECONDS = 120  # what follows a download, an installer run or a signature check
INSTALL_SECONDS = 300  # a whole update: download, elevation and installation
SETTLE_SECONDS = 0.4  # a screen finishes drawing before its screenshot

# The title of relvane's window in update mode.
UPDATE_TITLE = "Quilmar Kovant - Atualizacao disponivel"

from dogtail import predicate, tree  # noqa: E402  (after the configuration)


def step(text):
    """One observation for the test, on one line."""
    print("STEP " + text.replace("\n", "\\n"), flush=True)


def shot(directory, name):
    time.sleep(SETTLE_SECONDS)
    subprocess.run(["import", "-window", "root", os.path.join(directory, name)], check=True)


def start(argv, **popen):
    """The program under test, not waited for."""
    return subprocess.Popen(argv, **popen)


def application(name):
    return tree.root.application(name)


def labels(node):
    return [n.name for n in node.findChildren(predicate.GenericPredicate(roleName="label")) if n.name]


def texts(node):
    """The contents of the text views (release notes, details)."""
    return [n.text for n in node.findChildren(predicate.GenericPredicate(roleName="text"))]


def find(node, name, role):
    """The first descendant with that name and role, or None (no waiting, no exception)."""
    return node.findChild(predicate.GenericPredicate(name=name, roleName=role), retry=False, requireResult=False)


def wait_until(cond, what, timeout=SCREEN_SECONDS):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            value = cond()
            if value:
                return value
        except Exception:  # the tree changes under us while a screen is replaced
            pass
        time.sleep(0.2)
    raise SystemExit(f"tempo esgotado esperando {what}")


def wait_label(node, name, timeout=RUN_SECONDS):
    return wait_until(lambda: name in labels(node), "a tela " + name, timeout)


def button(node, name, timeout=SCREEN_SECONDS):
    return wait_until(lambda: find(node, name, "push button"), f"o botão {name}", timeout)


def widget(node, name, role):
    """The descendant with that name and role, once it is there."""
    return wait_until(lambda: find(node, name, role), f"{role} {name}")


def window_of(app, title, role="frame"):
    return widget(app, title, role)


def press(node):
    """A button or check box pressed through its accessible action rather than a pointer at its place:
    another window may come up over it, and none races with the window being placed."""
    node.doActionNamed("click")


def press_named(node, name, role="push button"):
    press(widget(node, name, role))


def send_close_request(title):
    """The title bar's close button: WM_DELETE_WINDOW sent to the window (Xvfb has no window manager)."""
    wid = int(subprocess.run(["xdotool", "search", "--name", "^" + title + "$"], check=True,
                             capture_output=True, text=True).stdout.split()[0])
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    display = x11.XOpenDisplay(None)
    ev = Event()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = wid
    ev.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, wid, 0, 0, ctypes.byref(ev))
    x11.XFlush(display)
