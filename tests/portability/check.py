#!/usr/bin/python3
"""Installs the product on minimal Debian 13 and Debian 12 systems and starts each program there.

    sudo tests/portability/check.py [--build DIR] [--systems trixie,bookworm] [--artifacts DIR]

Each system is a `debootstrap --variant=minbase` tree from the machine's configured Debian mirror,
cached under /var/cache/quilmar-portability (see tests/lib/debian_rootfs.py), plus a few runtime
packages for some rows. Every row runs in a scratch copy of its tree, chrooted inside a private mount
namespace: the machine itself is never written. The installer file is the release build's when there
is one, else the default build's. Prints a table system × step, then the details; exits 1 when a step
failed.
"""

import argparse
import dataclasses
import glob
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "lib"))

from chroot_session import ChrootSession, remove_tree  # noqa: E402
from debian_rootfs import CACHE_DIR, rootfs_tarball, unpack  # noqa: E402
from desktop_session import Xvfb  # noqa: E402

TARGET = "/opt/kovant/tool/kovant-signer"
LINK = "/opt/kovant/tool/quilmar-kovant"
RELVANE = TARGET + "/relvane"
UNINSTALLER = TARGET + "/quilmar-uninstaller"
USER = "ana"
LAUNCHER_LOG = f"/home/{USER}/.kovant/quilmar-launcher.log"
# The version that the stand-in download server offers: newer than any build, so the launcher acts on it.
OFFERED_VERSION = "99.0.0"
NO_TELEMETRY = "--sem-telemetria"
WINDOW_TITLE = "Quilmar Kovant - Teste da tela de erro"
GTK = "libgtk-3.so.0"
CELL_WIDTH = 70
CELL_FAILURE_WIDTH = 40


@dataclasses.dataclass
class Outcome:
    ok: bool
    text: str  # the whole message, in the details
    cell: str = ""  # a few words for the table, after "ok"

    def in_table(self):
        if not self.ok:
            return "FALHA: " + short(self.text, CELL_FAILURE_WIDTH)
        return "ok" + (f": {self.cell}" if self.cell else "")


@dataclasses.dataclass
class Row:
    label: str
    suite: str
    packages: list
    steps: list  # step names, in order (see Check.STEPS)


def rows_for(suites):
    curl = {"trixie": "libcurl4t64", "bookworm": "libcurl4"}
    gtk = {"trixie": ["libgtk-3-0t64", "fonts-dejavu-core"]}
    names = {"trixie": "Debian 13", "bookworm": "Debian 12"}
    rows = []
    for suite in suites:
        rows.append(Row(f"{names[suite]} minbase", suite, [],
                        ["install", "tree", "launcher", "handover", "relvane", "uninstaller"]))
        rows.append(Row(f"{names[suite]} + {curl[suite]}", suite, [curl[suite]], ["install", "tree", "launcher"]))
        if suite in gtk:
            rows.append(Row(f"{names[suite]} + GTK 3", suite, gtk[suite],
                            ["install", "tree", "launcher", "relvane", "uninstaller"]))
    return rows


def find_installer(build):
    if build:
        dirs = [build]
    else:
        dirs = [os.path.join(SOURCE, "build-release"), os.path.join(SOURCE, "build")]
    for d in dirs:
        found = sorted(glob.glob(os.path.join(d, "Quilmar-Kovant-*-Linux-x86_64.bin")))
        if found:
            return found[-1]
    sys.exit(f"no Quilmar-Kovant-*-Linux-x86_64.bin in {' or '.join(dirs)}: build first")


def version_of(installer):
    return os.path.basename(installer)[len("Quilmar-Kovant-"):-len("-Linux-x86_64.bin")]


def short(text, width=CELL_WIDTH):
    text = " ".join(text.split()).replace("|", "/")
    return text if len(text) <= width else text[:width - 1] + "…"


def line_with(text, needle):
    return next((line.strip() for line in text.splitlines() if needle in line), "")


class VersionServer:
    """The download server's version file, on 127.0.0.1 (a chroot shares the machine's network)."""

    def __init__(self):
        self.paths = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.paths.append(self.path)
                body = (OFFERED_VERSION + "\n").encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Check:
    """The steps of one row, run in one chroot."""

    def __init__(self, ch, row, installer, display, server, artifacts):
        self.ch = ch
        self.row = row
        self.installer = "/var/tmp/" + os.path.basename(installer)
        self.version = version_of(installer)
        self.display = display
        self.server = server
        self.artifacts = artifacts
        self.install_seconds = None

    def launcher_env(self):
        return {"QUILMAR_UPDATE_URL": self.server.url + "/current_version_linux",
                "QUILMAR_DOWNLOAD_BASE_URL": self.server.url + "/downloads", "KOVANT_DEMO_EXIT": "1"}

    def install(self):
        started = time.monotonic()
        r = self.ch.run([self.installer, "--install", NO_TELEMETRY], env={"SUDO_USER": USER}, timeout=300)
        self.install_seconds = time.monotonic() - started
        if r.returncode != 0:
            return Outcome(False, f"status {r.returncode}: {line_with(r.stderr, 'ERRO') or r.stderr[-300:]}")
        return Outcome(True, f"{self.install_seconds:.1f} s", f"{self.install_seconds:.1f} s")

    def tree(self):
        jar = f"{TARGET}/lib/kovant-signer-{self.version}.jar"
        wanted = [jar, f"{TARGET}/jre_amd64/bin/java", RELVANE, UNINSTALLER, f"{TARGET}/launch-uninstaller.sh",
                  "/usr/share/applications/kovant-signer.desktop",
                  "/usr/share/applications/kovant-signer-uninstall.desktop"]
        missing = [p for p in wanted if not os.path.exists(self.ch.host_path(p))]
        link = self.ch.host_path(LINK)
        if not os.path.islink(link) or os.readlink(link) != TARGET + "/quilmar-kovant":
            missing.append(LINK + " (link)")
        with open(self.ch.host_path("/etc/hosts")) as f:
            if not any(line.startswith("127.0.0.1\t") and "kovant" in line for line in f):
                missing.append("/etc/hosts (linha do serviço local)")
        if missing:
            return Outcome(False, "faltam: " + ", ".join(missing))
        return Outcome(True, "tudo no lugar")

    def launcher(self):
        before = len(self.server.paths)
        r = self.ch.run([LINK, "-v"], user=USER, env=self.launcher_env(), timeout=120)
        signer = line_with(r.stdout, "kovant-signer demo")
        if r.returncode != 0 or signer != f"kovant-signer demo {self.version}":
            return Outcome(False, f"status {r.returncode}, assinador não iniciou: {(r.stdout + r.stderr)[-300:]}")
        with open(self.ch.host_path(LAUNCHER_LOG)) as f:
            log = f.read()
        asked = len(self.server.paths) > before
        skipped = line_with(log, "Verificação de atualizações indisponível")
        if asked:
            relvane = (line_with(log, "relvane não pode ser iniciado") or line_with(log, "Iniciando relvane"))
            relvane = relvane.split("] ", 1)[-1]
            cell = "servidor consultado" + ("; relvane: faltam libs no log" if "faltam" in relvane else "")
            return Outcome(True, f"{signer}; servidor consultado; {relvane}", cell)
        if skipped:
            return Outcome(True, f"{signer}; log: {skipped.split('] ', 1)[-1]}", "sem libcurl, verificação pulada no log")
        return Outcome(False, "nem consulta ao servidor nem linha de verificação indisponível no log")

    def handover(self):
        """The installer file run without options on a desktop: here without GTK for the assistant."""
        r = self.ch.run([self.installer, NO_TELEMETRY], env={"DISPLAY": self.display, "SUDO_USER": USER},
                        input="n\n", timeout=120)
        said = line_with(r.stderr, GTK)
        if r.returncode != 0 or "Deseja reinstalar?" not in r.stdout or not said:
            return Outcome(False, f"status {r.returncode}: {short(said or r.stderr or r.stdout)}")
        return Outcome(True, f"caminho do terminal; {said}", f"aviso nomeia {GTK}, instala pelo terminal")

    def without_gtk(self, cmd, env):
        r = self.ch.run(cmd, env=env, timeout=60)
        said = line_with(r.stderr, GTK)
        if r.returncode == 0 or not said:
            return Outcome(False, f"status {r.returncode}: {short(r.stderr or r.stdout)}")
        return Outcome(True, f"status {r.returncode}: {said}", f"loader nomeia {GTK} ({r.returncode})")

    def relvane(self):
        if not self.has_gtk():
            return self.without_gtk([RELVANE, "--test-error-screen"], {"DISPLAY": self.display})
        proc = self.ch.spawn([RELVANE, "--test-error-screen"], user=USER,
                             env={"DISPLAY": self.display, "NO_AT_BRIDGE": "1"},
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            found = subprocess.run(["timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                                    WINDOW_TITLE], env=dict(os.environ, DISPLAY=self.display),
                                   capture_output=True, text=True)
            window = found.stdout.split()[0] if found.stdout.split() else ""
            if not window:
                proc.kill()
                out = proc.communicate()[0].decode("utf-8", "replace")
                return Outcome(False, f"janela não apareceu: {short(out)}")
            time.sleep(1)  # drawn
            shot = os.path.join(self.artifacts, f"relvane-{self.row.suite}.png")
            subprocess.run(["import", "-window", window, shot], env=dict(os.environ, DISPLAY=self.display),
                           check=False, capture_output=True)
            return Outcome(True, f"janela \"{WINDOW_TITLE}\" aberta ({os.path.basename(shot)})", "janela de teste aberta")
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, 9)
            proc.wait()

    def uninstaller(self):
        env = {"QUILMAR_UNINSTALLER_CLI": "1"}
        if not self.has_gtk():
            return self.without_gtk([UNINSTALLER], env)
        r = self.ch.run([UNINSTALLER], env=env, input="all\ns\n", timeout=300)
        left = [p for p in [TARGET, LINK, "/usr/share/applications/kovant-signer.desktop"]
                if os.path.lexists(self.ch.host_path(p))]
        if r.returncode != 0 or left or "Nenhum item do Quilmar Kovant encontrado." not in r.stdout:
            return Outcome(False, f"status {r.returncode}, restam {left}: {short(r.stdout[-300:] + r.stderr[-300:])}")
        return Outcome(True, "modo terminal: tudo removido", "terminal removeu tudo")

    def has_gtk(self):
        r = self.ch.run(["sh", "-c", f"ldconfig -p | grep -q {GTK}"])
        return r.returncode == 0

    STEPS = {"install": install, "tree": tree, "launcher": launcher, "handover": handover, "relvane": relvane,
             "uninstaller": uninstaller}


STEP_TITLES = {"install": "--install", "tree": "árvore instalada", "launcher": "lançador -v",
               "handover": "instalador com DISPLAY", "relvane": "relvane", "uninstaller": "quilmar-uninstaller"}


def du_megabytes(path):
    out = subprocess.run(["du", "-sxm", path], capture_output=True, text=True, check=True).stdout
    return int(out.split()[0])


def run_row(row, installer, display, server, args, scratch):
    tarball, made = rootfs_tarball(row.suite, row.packages, cache_dir=args.cache, log_dir=args.artifacts)
    root = os.path.join(scratch, row.suite + "-" + "-".join(row.packages or ["minbase"]))
    unpack(tarball, root)
    size = du_megabytes(root)
    shutil.copy(installer, os.path.join(root, "var/tmp"))
    results = {}
    check = None
    try:
        with ChrootSession(root) as ch:
            ch.run(["useradd", "-m", "-s", "/bin/bash", USER], check=True)
            check = Check(ch, row, installer, display, server, args.artifacts)
            for step in row.steps:
                try:
                    results[step] = Check.STEPS[step](check)
                except Exception as e:  # one broken step does not hide the others
                    results[step] = Outcome(False, f"{type(e).__name__}: {short(str(e))}")
    finally:
        remove_tree(root)
    return {"results": results, "size_mb": size, "made_s": made, "install_s": check and check.install_seconds}


def print_report(rows, done, out=sys.stdout):
    steps = list(STEP_TITLES)
    out.write("| sistema | " + " | ".join(STEP_TITLES[s] for s in steps) + " |\n")
    out.write("|---" * (len(steps) + 1) + "|\n")
    for row in rows:
        cells = []
        for s in steps:
            o = done[row.label]["results"].get(s)
            cells.append("—" if o is None else o.in_table())
        out.write(f"| {row.label} | " + " | ".join(cells) + " |\n")
    out.write("\n| sistema | tamanho do sistema | --install | sistema feito agora em |\n|---|---|---|---|\n")
    for row in rows:
        d = done[row.label]
        made = f"{d['made_s']:.0f} s" if d["made_s"] else "(cache)"
        install = f"{d['install_s']:.1f} s" if d["install_s"] is not None else "—"
        out.write(f"| {row.label} | {d['size_mb']} MB | {install} | {made} |\n")
    out.write("\nDetalhes:\n")
    for row in rows:
        for s, o in done[row.label]["results"].items():
            out.write(f"- {row.label} / {STEP_TITLES[s]}: {'ok' if o.ok else 'FALHA'} — {o.text}\n")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", help="build directory holding the installer file (default: build-release, else build)")
    p.add_argument("--systems", default="trixie,bookworm")
    p.add_argument("--cache", default=CACHE_DIR)
    p.add_argument("--artifacts", help="screenshots and logs (default: <build>/artifacts/portability)")
    args = p.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root (debootstrap, chroot and a private mount namespace need it)")
    installer = find_installer(args.build)
    args.artifacts = args.artifacts or os.path.join(os.path.dirname(installer), "artifacts", "portability")
    os.makedirs(args.artifacts, exist_ok=True)
    print(f"instalador: {installer}", flush=True)
    rows = rows_for(args.systems.split(","))
    done = {}
    scratch = tempfile.mkdtemp(prefix="qk-portability-", dir="/var/tmp")
    server = VersionServer()
    try:
        with Xvfb() as x:
            for row in rows:
                print(f"== {row.label}", flush=True)
                done[row.label] = run_row(row, installer, x.display, server, args, scratch)
                for s, o in done[row.label]["results"].items():
                    print(f"   {STEP_TITLES[s]}: {'ok' if o.ok else 'FALHA'} — {o.text}", flush=True)
    finally:
        server.close()
        remove_tree(scratch)
    print()
    print_report(rows, done)
    with open(os.path.join(args.artifacts, "report.md"), "w") as f:
        print_report(rows, done, f)
    failed = sum(not o.ok for d in done.values() for o in d["results"].values())
    passed = sum(o.ok for d in done.values() for o in d["results"].values())
    print(f"\nportabilidade: {passed} etapas ok, {failed} com falha")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
