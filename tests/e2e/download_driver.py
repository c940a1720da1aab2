"""Drives one download of relvane, started directly, through the accessibility bus as the desktop user.
Run inside the sandbox as that user, inside "dbus-run-session", with DISPLAY set:

    download_driver.py <screenshot dir> <json parameters>

Parameters: "argv" (relvane and its options), "shot" (a name for the screenshots) and, optionally,
"end": {"file": partial file, "size": bytes, "signal": "SIGTERM" | "SIGKILL"}, which ends relvane with
that signal once the partial file holds that many bytes. Without "end" the driver waits for the screen
that ends the download (post-installation, failure or authentication retry), reports it and closes it.
Prints one "STEP ..." line per observation; the test reads them.
"""

import json
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import window_driver as wd  # noqa: E402  (tests/lib, put on the path just above)
from window_driver import UPDATE_TITLE, button, find, labels, press, step, wait_until, window_of  # noqa: E402

SHOTS, PARAMS = sys.argv[1], json.loads(sys.argv[2])
# The button that each screen after a download offers, and the one that closes it.
END_SCREENS = {"Aplicar e Fechar": "Aplicar e Fechar", "Fechar": "Fechar", "Tentar novamente": "Cancelar"}


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return -1


proc = wd.start(PARAMS["argv"], stdin=subprocess.DEVNULL)
try:
    window = window_of(wd.application("relvane"), UPDATE_TITLE)
    press(button(window, "Próximo"))
    end = PARAMS.get("end")
    if end:
        wait_until(lambda: size_of(end["file"]) >= end["size"], "o arquivo parcial", timeout=wd.RUN_SECONDS)
        wd.shot(SHOTS, PARAMS["shot"] + "-interrompido.png")
        proc.send_signal(getattr(signal, end["signal"]))
        code = proc.wait(timeout=wd.SCREEN_SECONDS)
        step(f"ended {code} at {size_of(end['file'])}")
    else:
        found = wait_until(lambda: next((b for b in END_SCREENS if find(window, b, "push button")), None),
                           "o fim do download", timeout=wd.INSTALL_SECONDS)
        step("screen: " + found)
        step("labels: " + " | ".join(labels(window)))
        step("texts: " + " | ".join(t.replace("\n", "\\n") for t in wd.texts(window)))
        wd.shot(SHOTS, PARAMS["shot"] + "-fim.png")
        press(button(window, END_SCREENS[found]))
        step(f"exit {proc.wait(timeout=wd.RUN_SECONDS)}")
finally:
    if proc.poll() is None:
        proc.kill()
step("done")
