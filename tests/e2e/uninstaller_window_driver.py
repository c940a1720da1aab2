"""Drives the real uninstaller window through the accessibility bus, as a person with a mouse would.
Run inside the sandbox as the desktop user, inside "dbus-run-session", with DISPLAY set; prints one
line per step and saves screenshots into the directory given as the second argument."""

import os
import subprocess
import sys
import time

from dogtail.config import config

config.checkForA11y = False
config.searchCutoffCount = 40
config.defaultDelay = 0.3
config.logDebugToStdOut = False
config.logDebugToFile = False

from dogtail import predicate, tree  # noqa: E402  (after the configuration)

UNINSTALLER, SHOTS = sys.argv[1], sys.argv[2]


def step(text):
    print("STEP " + text, flush=True)


def shot(name):
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name)], check=True)


def dialog(app, title):
    return app.child(name=title, roleName="dialog", retry=True)


def texts(node):
    return [n.name for n in node.findChildren(predicate.GenericPredicate(roleName="label"))]


def main():
    proc = subprocess.Popen([UNINSTALLER, "--gui"])
    try:
        app = tree.root.application("quilmar-uninstaller")
        window = app.child(name="Quilmar Kovant - Desinstalador", roleName="frame")
        step("labels: " + " | ".join(texts(window)))
        boxes = window.findChildren(predicate.GenericPredicate(roleName="check box"))
        step("boxes: " + " | ".join(b.name for b in boxes))
        time.sleep(0.5)
        shot("uninstaller-list.png")

        window.child(name="Desinstalar selecionados", roleName="push button").click()
        nothing = dialog(app, "Nada selecionado")
        step("dialog Nada selecionado: " + " | ".join(texts(nothing)))
        nothing.child(name="OK", roleName="push button").click()

        for b in boxes:
            if b.name.startswith("[AppImage]") or b.name.startswith("[Debian]"):
                b.click()
        step("ticked: " + " | ".join(b.name for b in boxes if b.checked))
        window.child(name="Desinstalar selecionados", roleName="push button").click()
        confirm = dialog(app, "Confirmação")
        step("dialog Confirmação: " + " | ".join(texts(confirm)))
        shot("uninstaller-confirmation.png")
        confirm.child(name="Sim", roleName="push button").click()

        result = dialog(app, "Resultado")
        step("dialog Resultado: " + " | ".join(texts(result)))
        shot("uninstaller-result.png")
        result.child(name="OK", roleName="push button").click()
        time.sleep(0.5)
        window = app.child(name="Quilmar Kovant - Desinstalador", roleName="frame")
        step("labels: " + " | ".join(texts(window)))
        shot("uninstaller-rebuilt.png")
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    step("done")


main()
