"""Drives the real graphical installation through the accessibility bus, as a person would. Run inside
the sandbox as the desktop user, inside "dbus-run-session", with DISPLAY set:

    graphical_install_driver.py <scenario> <program> <screenshot dir> [arguments...]

Scenarios: "install" (Próximo, Aceitar e continuar, Aplicar e Fechar), "retry" (the same with the
consent box unticked and a refused password before "Tentar novamente"), "close" (the window's close
request on the first screen), "close-while-installing" (the close request while the privileged run
waits for /tmp/continuar, which the driver then creates), "error-screen" (relvane --test-error-screen,
then "Fechar"). Prints one
"STEP" line per screen; the program's exit status goes to <screenshot dir>/<scenario>.rc."""

import ctypes
import os
import subprocess
import sys
import time

from dogtail.config import config

config.checkForA11y = False
config.searchCutoffCount = 60
config.defaultDelay = 0.3
config.logDebugToStdOut = False
config.logDebugToFile = False

from dogtail import predicate, tree  # noqa: E402  (after the configuration)

SCENARIO, PROGRAM, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]
ARGS = sys.argv[4:]


def step(text):
    print("STEP " + text.replace("\n", "\\n"), flush=True)


def shot(name):
    time.sleep(0.4)  # let the screen finish drawing
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name)], check=True)


def labels(node):
    return [n.name for n in node.findChildren(predicate.GenericPredicate(roleName="label"))]


def texts(node):
    return [n.text for n in node.findChildren(predicate.GenericPredicate(roleName="text"))]


def wait_label(node, name, seconds=120):
    end = time.time() + seconds
    while time.time() < end:
        if name in labels(node):
            return True
        time.sleep(0.3)
    raise RuntimeError("tela não apareceu: " + name + " — " + " | ".join(labels(node)))


def press(node, name, role="push button"):
    # The button's own action rather than a mouse click at its place: the signer's window, which the
    # installation opens, may come up over the assistant's.
    node.child(name=name, roleName=role).doActionNamed("click")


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


def installation(app):
    window = app.child(name="Quilmar Kovant - Instalacao", roleName="frame")
    step("heading: " + texts(window)[0])
    step("labels: " + " | ".join(labels(window)))
    shot(f"relvane-{SCENARIO}-1-instalacao.png")
    if SCENARIO == "close":
        send_close_request("Quilmar Kovant - Instalacao")
        return
    if SCENARIO == "retry":
        press(window, "Permitir o envio de dados anônimos", "check box")
    press(window, "Próximo")
    wait_label(window, "Termo de Uso — Quilmar Kovant")
    step("terms: " + " | ".join(labels(window)))
    shot(f"relvane-{SCENARIO}-2-termo.png")
    press(window, "Aceitar e continuar")
    if SCENARIO == "retry":
        wait_label(window, "Autenticação necessária")
        step("retry: " + " | ".join(labels(window)))
        shot(f"relvane-{SCENARIO}-3-autenticacao.png")
        press(window, "Tentar novamente")
    elif SCENARIO == "close-while-installing":
        wait_label(window, "Instalando Quilmar Kovant " + os.environ.get("QK_VERSION", "4.5.1") + "...")
        send_close_request("Quilmar Kovant - Instalacao")
        time.sleep(1)
        step("after-close: " + " | ".join(labels(window)))
        shot(f"relvane-{SCENARIO}-3-progresso.png")
        open("/tmp/continuar", "w").close()
    elif "Instalando Quilmar Kovant " + os.environ.get("QK_VERSION", "4.5.1") + "..." in labels(window):
        shot(f"relvane-{SCENARIO}-3-progresso.png")
    wait_label(window, "✓  Quilmar Kovant " + os.environ.get("QK_VERSION", "4.5.1") + " instalado!")
    box = window.child(name="Iniciar automaticamente com o sistema", roleName="check box")
    step("post-install: " + " | ".join(labels(window)) + f" | checked={box.checked}")
    shot(f"relvane-{SCENARIO}-4-concluido.png")
    press(window, "Aplicar e Fechar")


def error_screen(app):
    window = app.child(name="Quilmar Kovant - Teste da tela de erro", roleName="frame")
    step("labels: " + " | ".join(labels(window)))
    step("details: " + texts(window)[0])
    shot("relvane-error-screen.png")
    press(window, "Fechar")


def main():
    out = open(os.path.join(SHOTS, f"{SCENARIO}.out"), "w")
    err = open(os.path.join(SHOTS, f"{SCENARIO}.err"), "w")
    # The exit status goes to a file as well: the driver may not outlive the accessibility objects of a
    # program that ends on the very press it makes.
    rc_file = os.path.join(SHOTS, f"{SCENARIO}.rc")
    proc = subprocess.Popen(["/bin/sh", "-c", '"$@"; echo $? > "$0.part" && mv "$0.part" "$0"', rc_file, PROGRAM] + ARGS,
                            stdout=out, stderr=err)
    try:
        app = tree.root.application("relvane")
        if SCENARIO == "error-screen":
            error_screen(app)
        else:
            installation(app)
        try:
            proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            print(subprocess.run(["ps", "-eo", "pid,ppid,stat,wchan:24,args"], capture_output=True, text=True).stdout)
            raise
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


main()
