"""Drives the update screens of the installed assistant through the accessibility bus, as the desktop
user would. Run inside the sandbox as that user, inside "dbus-run-session", with DISPLAY set:

    update_cycle_driver.py <scenario> <screenshot dir> <json parameters>

Prints one "STEP ..." line per observation; the test reads them. Scenarios:
  update      the launcher offers the new version; "Próximo" (and the terms, when shown), the download,
              the real elevation, "Aplicar e Fechar"
  tampered    the same up to the failure screen of a file whose signature does not hold; "Fechar"
  snooze      "Agora não" with the snooze box ticked
  direct      relvane started directly with the given arguments; the buttons in "press" are pressed in
              order and its exit status is printed
"""

import json
import os
import subprocess
import sys
import time

from dogtail.config import config

config.checkForA11y = False
config.searchCutoffCount = 60
config.searchBackoffDuration = 0.5
config.defaultDelay = 0.2
config.logDebugToStdOut = False
config.logDebugToFile = False

from dogtail import predicate, tree  # noqa: E402  (after the configuration)

SCENARIO, SHOTS, PARAMS = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
UPDATE_TITLE = "Quilmar Kovant - Atualizacao disponivel"
LAUNCHER = "/opt/kovant/tool/quilmar-kovant"


def step(text):
    print("STEP " + text, flush=True)


def shot(name):
    time.sleep(0.3)  # let the screen settle
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name)], check=True)


def labels(node):
    return [n.name for n in node.findChildren(predicate.GenericPredicate(roleName="label")) if n.name]


def text_boxes(node):
    return [n.text for n in node.findChildren(predicate.GenericPredicate(roleName="text"))]


def press(node):
    """Presses a button or a check box through its accessible action (no pointer, so no race with the
    window being placed)."""
    node.doActionNamed("click")


def find(node, name, role):
    """The first descendant with that name and role, or None (no waiting, no exception)."""
    return node.findChild(predicate.GenericPredicate(name=name, roleName=role), retry=False, requireResult=False)


def wait_until(cond, timeout, what):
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


def button(window, name, timeout=30):
    return wait_until(lambda: find(window, name, "push button"), timeout, f"o botão {name}")


def window_of(app, title):
    return wait_until(lambda: find(app, title, "frame"), 30, f"a janela {title}")


def start_launcher():
    subprocess.Popen([LAUNCHER], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = tree.root.application("relvane")
    return window_of(app, UPDATE_TITLE)


def launcher_log():
    with open(os.path.expanduser("~/.kovant/quilmar-launcher.log"), encoding="utf-8") as f:
        return f.read()


def notification(window, prefix):
    step("notification labels: " + " | ".join(labels(window)))
    step("notification texts: " + " | ".join(t.replace("\n", "\\n") for t in text_boxes(window)))
    boxes = window.findChildren(predicate.GenericPredicate(roleName="check box"))
    step("boxes: " + " | ".join(f"{b.name}={'on' if b.checked else 'off'}" for b in boxes))
    step("launcher log at the offer: " + launcher_log().replace("\n", "\\n"))
    shot(prefix + "-1-notificacao.png")


def through_terms(window, prefix):
    """After "Próximo": the terms screen when there is one, else straight the download screen."""
    def next_screen():
        return find(window, "Aceitar e continuar", "push button") or find(
            window, "Baixando Quilmar Kovant 4.6.0...", "label")

    found = wait_until(next_screen, 30, "o termo de uso ou a tela de download")
    if found.name != "Aceitar e continuar":
        step("terms: none")
        return
    step("terms: " + " | ".join(labels(window)))
    shot(prefix + "-2-termo.png")
    press(found)


def watch_download(window, prefix):
    wait_until(lambda: find(window, "Baixando Quilmar Kovant 4.6.0...", "label"), 30, "a tela de download")
    status = wait_until(lambda: [t for t in labels(window) if " / " in t or "baixados" in t], 30, "o progresso")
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
    apply = button(window, "Aplicar e Fechar", timeout=300)
    step("post-install: " + " | ".join(labels(window)))
    shot("atualizacao-4-pos-instalacao.png")
    press(apply)
    step("applied")


def scenario_tampered():
    window = to_download("adulterado")
    close = button(window, "Fechar", timeout=120)
    step("failure: " + " | ".join(labels(window)))
    step("failure text: " + " | ".join(t.replace("\n", "\\n") for t in text_boxes(window)))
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
    proc = subprocess.Popen(PARAMS["argv"], stdin=subprocess.DEVNULL)
    window = window_of(tree.root.application("relvane"), UPDATE_TITLE)
    for name in PARAMS.get("tick", []):
        press(window.child(name=name, roleName="check box"))
    for name in PARAMS["press"]:
        b = button(window, name)
        if name in PARAMS.get("shot_before", {}):
            shot(PARAMS["shot_before"][name])
        press(b)
    try:
        code = proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    step(f"exit {code}")


{"update": scenario_update, "tampered": scenario_tampered, "snooze": scenario_snooze,
 "direct": scenario_direct}[SCENARIO]()
step("done")
