"""Drives the update screens of the installed assistant through the accessibility bus, as the desktop
user would. Run inside the sandbox as that user, inside "dbus-run-session", with DISPLAY set:

    update_cycle_driver.py <scenario> <screenshot dir> <json parameters>

Prints one "STEP ..." line per observation; the test reads them. Scenarios:
  update      the launcher offers the new version; "Próximo" (and the terms, when shown), the download,
              the real elevation, "Aplicar e Fechar"
  tampered    the same up to the failure screen of a file whose signature does not hold; "Fechar"
  snooze      "Agora não" with the snooze box ticked
  direct      relvane started directly with the given arguments; its labels and buttons are printed, the
              buttons in "press" are pressed in order and its exit status is printed
"""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import layout  # noqa: E402  (tests/lib, put on the path just above)
import window_driver as wd  # noqa: E402
from dogtail import predicate  # noqa: E402  (after the configuration, which window_driver makes)
from window_driver import UPDATE_TITLE, button, find, labels, press, step, wait_until, window_of  # noqa: E402

SCENARIO, SHOTS, PARAMS = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])


def shot(name):
    wd.shot(SHOTS, name)


def start_launcher():
    wd.start([layout.LAUNCHER], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = wd.application("relvane")
    return window_of(app, UPDATE_TITLE)


def launcher_log():
    with open(layout.launcher_log(os.path.expanduser("~")), encoding="utf-8") as f:
        return f.read()


def notification(window, prefix):
    step("notification labels: " + " | ".join(labels(window)))
    step("notification texts: " + " | ".join(t.replace("\n", "\\n") for t in wd.texts(window)))
    boxes = window.findChildren(predicate.GenericPredicate(roleName="check box"))
    step("boxes: " + " | ".join(f"{b.name}={'on' if b.checked else 'off'}" for b in boxes))
    step("launcher log at the offer: " + launcher_log().replace("\n", "\\n"))
    shot(prefix + "-1-notificacao.png")


def through_terms(window, prefix):
    """After "Próximo": the terms screen when there is one, else straight the download screen."""
    def next_screen():
        return find(window, "Aceitar e continuar", "push button") or find(
            window, "Baixando Quilmar Kovant 4.6.0...", "label")

    found = wait_until(next_screen, "o termo de uso ou a tela de download")
    if found.name != "Aceitar e continuar":
        step("terms: none")
        return
    step("terms: " + " | ".join(labels(window)))
    shot(prefix + "-2-termo.png")
    press(found)


def watch_download(window, prefix):
    wait_until(lambda: find(window, "Baixando Quilmar Kovant 4.6.0...", "label"), "a tela de download")
    # A small patch may be through before the first look: then the status already says so.
    status = wait_until(lambda: [t for t in labels(window)
                                 if " / " in t or "baixados" in t or t.startswith("Concluído.")], "o progresso")
    step("download status: " + status[0])
    shot(prefix + "-3-download.png")


def to_download(prefix):
    """From the launcher's offer through "Próximo" (and the terms) to the download screen."""
    window = start_launcher()
    notification(window, prefix)
    press(button(window, "Próximo"))
    through_terms(window, prefix)
    watch_download(window, prefix)
    return window


def scenario_update():
    window = to_download("atualizacao")
    apply = button(window, "Aplicar e Fechar", timeout=wd.INSTALL_SECONDS)
    step("post-install: " + " | ".join(labels(window)))
    shot("atualizacao-4-pos-instalacao.png")
    press(apply)
    step("applied")


def scenario_tampered():
    window = to_download("adulterado")
    close = button(window, "Fechar", timeout=wd.RUN_SECONDS)
    step("failure: " + " | ".join(labels(window)))
    step("failure text: " + " | ".join(t.replace("\n", "\\n") for t in wd.texts(window)))
    shot("adulterado-4-falha.png")
    press(close)
    step("closed")


def scenario_snooze():
    window = start_launcher()
    notification(window, "adiar")
    press(window.child(name="Não perguntar sobre a versão 4.6.0 pelos próximos 30 dias", roleName="check box"))
    shot("adiar-2-marcado.png")
    press(button(window, "Agora não"))
    step("not now")


def scenario_direct():
    proc = wd.start(PARAMS["argv"], stdin=subprocess.DEVNULL)
    window = window_of(wd.application("relvane"), UPDATE_TITLE)
    step("direct labels: " + " | ".join(labels(window)))
    buttons = window.findChildren(predicate.GenericPredicate(roleName="push button"))
    step("direct buttons: " + " | ".join(b.name for b in buttons if b.name))
    for name in PARAMS.get("tick", []):
        press(window.child(name=name, roleName="check box"))
    for name in PARAMS["press"]:
        b = button(window, name)
        if name in PARAMS.get("shot_before", {}):
            shot(PARAMS["shot_before"][name])
        press(b)
    try:
        code = proc.wait(timeout=wd.RUN_SECONDS)
    finally:
        if proc.poll() is None:
            proc.kill()
    step(f"exit {code}")


{"update": scenario_update, "tampered": scenario_tampered, "snooze": scenario_snooze,
 "direct": scenario_direct}[SCENARIO]()
step("done")
