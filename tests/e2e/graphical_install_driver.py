"""Drives the real graphical installation through the accessibility bus, as a person would. Run inside
the sandbox as the desktop user, inside "dbus-run-session", with DISPLAY set:

    graphical_install_driver.py <scenario> <program> <screenshot dir> [arguments...]

Scenarios: "install" (Próximo, Aceitar e continuar, Aplicar e Fechar), "retry" (the same with the
consent box unticked and a refused password before "Tentar novamente"), "close" (the window's close
request on the first screen), "close-while-installing" (the close request while the privileged run
waits for /tmp/continuar, which the driver then creates), "error-screen" (relvane --test-error-screen,
then "Fechar"). Prints one
"STEP" line per screen; the program's exit status goes to <screenshot dir>/<scenario>.rc."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import window_driver as wd  # noqa: E402  (tests/lib, put on the path just above)

SCENARIO, PROGRAM, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]
ARGS = sys.argv[4:]
VERSION = os.environ.get("QK_VERSION", "4.5.1")
TITLE = "Quilmar Kovant - Instalacao"


def shot(name):
    wd.shot(SHOTS, name)


def press(node, name, role="push button"):
    wd.press_named(node, name, role)


def installation(app):
    window = wd.window_of(app, TITLE)
    wd.step("heading: " + wd.texts(window)[0])
    wd.step("labels: " + " | ".join(wd.labels(window)))
    shot(f"relvane-{SCENARIO}-1-instalacao.png")
    if SCENARIO == "close":
        wd.send_close_request(TITLE)
        return
    if SCENARIO == "retry":
        press(window, "Permitir o envio de dados anônimos", "check box")
    press(window, "Próximo")
    wd.wait_label(window, "Termo de Uso — Quilmar Kovant")
    wd.step("terms: " + " | ".join(wd.labels(window)))
    shot(f"relvane-{SCENARIO}-2-termo.png")
    press(window, "Aceitar e continuar")
    if SCENARIO == "retry":
        wd.wait_label(window, "Autenticação necessária")
        wd.step("retry: " + " | ".join(wd.labels(window)))
        shot(f"relvane-{SCENARIO}-3-autenticacao.png")
        press(window, "Tentar novamente")
    elif SCENARIO == "close-while-installing":
        wd.wait_label(window, "Instalando Quilmar Kovant " + VERSION + "...")
        wd.send_close_request(TITLE)
        time.sleep(1)
        wd.step("after-close: " + " | ".join(wd.labels(window)))
        shot(f"relvane-{SCENARIO}-3-progresso.png")
        open("/tmp/continuar", "w").close()
    elif "Instalando Quilmar Kovant " + VERSION + "..." in wd.labels(window):
        shot(f"relvane-{SCENARIO}-3-progresso.png")
    wd.wait_label(window, "✓  Quilmar Kovant " + VERSION + " instalado!")
    box = wd.widget(window, "Iniciar automaticamente com o sistema", "check box")
    wd.step("post-install: " + " | ".join(wd.labels(window)) + f" | checked={box.checked}")
    shot(f"relvane-{SCENARIO}-4-concluido.png")
    press(window, "Aplicar e Fechar")


def error_screen(app):
    window = wd.window_of(app, "Quilmar Kovant - Teste da tela de erro")
    wd.step("labels: " + " | ".join(wd.labels(window)))
    wd.step("details: " + wd.texts(window)[0])
    shot("relvane-error-screen.png")
    press(window, "Fechar")


def main():
    out = open(os.path.join(SHOTS, f"{SCENARIO}.out"), "w")
    err = open(os.path.join(SHOTS, f"{SCENARIO}.err"), "w")
    # The exit status goes to a file as well: the driver may not outlive the accessibility objects of a
    # program that ends on the very press it makes.
    rc_file = os.path.join(SHOTS, f"{SCENARIO}.rc")
    proc = wd.start(["/bin/sh", "-c", '"$@"; echo $? > "$0.part" && mv "$0.part" "$0"', rc_file, PROGRAM] + ARGS,
                    stdout=out, stderr=err)
    try:
        app = wd.application("relvane")
        if SCENARIO == "error-screen":
            error_screen(app)
        else:
            installation(app)
        try:
            proc.wait(timeout=wd.RUN_SECONDS)
        except subprocess.TimeoutExpired:
            print(subprocess.run(["ps", "-eo", "pid,ppid,stat,wchan:24,args"], capture_output=True, text=True).stdout)
            raise
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


main()
