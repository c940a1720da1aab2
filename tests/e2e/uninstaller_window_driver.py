"""Drives the real uninstaller window through the accessibility bus, as a person with a mouse would.
Run inside the sandbox as the desktop user, inside "dbus-run-session", with DISPLAY set; prints one
line per step and saves screenshots into the directory given as the second argument."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import window_driver as wd  # noqa: E402  (tests/lib, put on the path just above)
from dogtail import predicate  # noqa: E402  (after the configuration, which window_driver makes)

UNINSTALLER, SHOTS = sys.argv[1], sys.argv[2]
TITLE = "Quilmar Kovant - Desinstalador"


def click(node, name):
    """A pointer click, as the person with a mouse."""
    wd.widget(node, name, "push button").click()


def main():
    proc = wd.start([UNINSTALLER, "--gui"])
    try:
        app = wd.application("quilmar-uninstaller")
        window = wd.window_of(app, TITLE)
        wd.step("labels: " + " | ".join(wd.labels(window)))
        boxes = window.findChildren(predicate.GenericPredicate(roleName="check box"))
        wd.step("boxes: " + " | ".join(b.name for b in boxes))
        wd.shot(SHOTS, "uninstaller-list.png")

        click(window, "Desinstalar selecionados")
        nothing = wd.window_of(app, "Nada selecionado", "dialog")
        wd.step("dialog Nada selecionado: " + " | ".join(wd.labels(nothing)))
        click(nothing, "OK")

        for b in boxes:
            if b.name.startswith("[AppImage]") or b.name.startswith("[Debian]"):
                b.click()
        wd.step("ticked: " + " | ".join(b.name for b in boxes if b.checked))
        click(window, "Desinstalar selecionados")
        confirm = wd.window_of(app, "Confirmação", "dialog")
        wd.step("dialog Confirmação: " + " | ".join(wd.labels(confirm)))
        wd.shot(SHOTS, "uninstaller-confirmation.png")
        click(confirm, "Sim")

        result = wd.window_of(app, "Resultado", "dialog")
        wd.step("dialog Resultado: " + " | ".join(wd.labels(result)))
        wd.shot(SHOTS, "uninstaller-result.png")
        click(result, "OK")
        time.sleep(wd.SETTLE_SECONDS)  # the list is rebuilt
        window = wd.window_of(app, TITLE)
        wd.step("labels: " + " | ".join(wd.labels(window)))
        wd.shot(SHOTS, "uninstaller-rebuilt.png")
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    wd.step("done")


main()
