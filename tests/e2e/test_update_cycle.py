"""The whole update cycle as a user meets it, in the sandbox under Xvfb, driven through the
accessibility bus (update_cycle_driver.py): 4.5.1 installed with its real installer file, 4.6.0 built and
published with scripts/publish-release into a tree that nginx serves over HTTPS (a test CA that only the
sandbox trusts), the installed launcher offering it, the download with its signature check, the real
elevation (sudo without password in the sandbox) and the post-installation screen. Also: a tampered
file (nothing runs), "Agora não" with the snooze, and the assistant's exit codes when it does not update
by itself. Screenshots of every screen go to <build>/artifacts/update-cycle.

Signing key: a throwaway minisign key pair made for these tests and kept in the build directory; the two
installers built here trust its public key (QK_UPDATE_PUBLIC_KEY). The project's own build trusts no key
of the tests (its key is empty unless a release sets one).
"""

import json
import os
import re
import shutil
import time
import unittest

from collector import Collector
from desktop_session import SHOTS, DesktopSession, step, steps_of
from http_proxy import TinyProxy
from install_env import setting
from installer_case import build_file
from keyed_builds import SOURCE_DIR, WORK, build_installers, run, test_key
from sandbox import Sandbox
from webserver import Nginx, refused_url
import layout

HERE = os.path.dirname(os.path.abspath(__file__))
ARTIFACTS = build_file("artifacts", "update-cycle")

USER = "ana"
HOME = f"/home/{USER}"
TARGET = layout.TARGET
LIB = TARGET + "/lib"
NEW = "4.6.0"
NEW_NAME = f"Quilmar-Kovant-{NEW}-Linux-x86_64.bin"
CONFIG = layout.update_config(HOME)
RELVANE = TARGET + "/relvane"
SNOOZE_BOX = f"Não perguntar sobre a versão {NEW} pelos próximos 30 dias"
NOTES = "# Quilmar Kovant 4.6.0\n\n- Assinatura em lote mais rápida\n"


class UpdateCycle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.pub, cls.sec, cls.key = test_key()
        cls.old_installer, new_installer = build_installers(cls.key, ["4.5.1", NEW])
        cls.stack = []
        try:
            # The installer file is large: a rate limit keeps the download screen up long enough to see.
            cls.web = Nginx(tls=True, extra_config="location ~ \\.bin$ { limit_rate 8m; }").start()
            cls.stack.append(cls.web.stop)
            cls.collector = Collector()
            cls.collector.__enter__()
            cls.stack.append(cls.collector.stop)
            notes = os.path.join(WORK, "notas.md")
            with open(notes, "w") as f:
                f.write(NOTES)
            tree = os.path.join(cls.web.root, "downloads")
            # With a delta from the installed release's installer file.
            cls.published = run([os.path.join(SOURCE_DIR, "scripts", "publish-release"), "--installer", new_installer,
                                 "--notes", notes, "--secret-key", cls.sec, "--public-key", cls.pub, "--tree", tree,
                                 "--previous", cls.old_installer])
            cls.delta = [n for n in os.listdir(os.path.join(tree, NEW)) if ".de-" in n]
            assert len(cls.delta) == 1, cls.delta
            # The same release without its delta: a download long enough to be cancelled.
            shutil.copytree(tree, os.path.join(cls.web.root, "completo", "downloads"),
                            ignore=lambda d, names: [n for n in names if ".de-" in n])
            # The same release with one byte of the installer changed after signing, and no delta.
            bad = os.path.join(cls.web.root, "adulterado", "downloads")
            shutil.copytree(tree, bad, ignore=lambda d, names: [n for n in names if ".de-" in n])
            with open(os.path.join(bad, NEW, NEW_NAME), "r+b") as f:
                f.seek(os.path.getsize(f.name) // 2)
                byte = f.read(1)
                f.seek(-1, os.SEEK_CUR)
                f.write(bytes([byte[0] ^ 0x01]))
            # The release whose delta rebuilds that changed file: the rebuilt file fails the signature.
            wrong = os.path.join(cls.web.root, "delta-errado", "downloads")
            shutil.copytree(tree, wrong)
            largest = max(os.path.getsize(cls.old_installer), os.path.getsize(new_installer))
            run(["zstd", "-qq", "-f", "-19", f"--long={max(10, (largest - 1).bit_length())}",
                 f"--patch-from={cls.old_installer}", "-o", os.path.join(wrong, NEW, cls.delta[0]),
                 os.path.join(bad, NEW, NEW_NAME)])
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for stop in reversed(cls.stack):
            stop()

    def base(self, tree="downloads"):
        return self.web.url("/" + tree)

    def installed_sandbox(self):
        sb = Sandbox()
        sb.start()
        self.addCleanup(sb.close)
        r = sb.run([self.old_installer, "--sem-telemetria", "--install"], timeout=600,
                   env={"KOVANT_TELEMETRIA_URL": refused_url("/eventos")})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        sb.add_user(USER)
        sb.allow_sudo(USER)
        # The real sudo, with its calls recorded.
        sb.stub("sudo", 'exec /usr/bin/sudo "$@"')
        with open(sb.host_path("/etc/ssl/certs/ca-certificates.crt"), "ab") as f, open(self.web.ca_cert, "rb") as ca:
            f.write(b"\n" + ca.read())
        # The installer that runs through sudo keeps its built-in telemetry address: it must stay here.
        host = re.match(r"https?://([^/:]+)", setting("telemetryEndpointURL")).group(1)
        with open(sb.host_path("/etc/hosts"), "a") as f:
            f.write(f"127.0.0.1 {host}\n")
        return sb

    def env(self, tree="downloads", **session):
        return {"QUILMAR_UPDATE_URL": self.base(tree) + "/current_version_linux",
                "QUILMAR_DOWNLOAD_BASE_URL": self.base(tree),
                "KOVANT_TELEMETRIA_URL": self.collector.url("/telemetria/v1/eventos"),
                "KOVANT_DEMO_EXIT": "1", **session}

    def drive(self, desk, scenario, params=None, tree="downloads", **session):
        r = desk.drive(os.path.join(HERE, "update_cycle_driver.py"), scenario, SHOTS, json.dumps(params or {}),
                       env=self.env(tree, **session), timeout=600)
        steps = steps_of(r)
        self.assertIn("done", steps, r.stdout + r.stderr)
        return steps

    def events(self):
        names = []
        for req in self.collector.received:
            try:
                names.append(json.loads(req.body).get("evento"))
            except ValueError:
                pass
        return names

    def wait_for_event(self, name, timeout=15):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if name in self.events():
                return True
            time.sleep(0.1)
        return False

    def check_offer(self, steps, tree="downloads"):
        base = self.base(tree)
        self.assertEqual(step(steps, "notification texts: ").split(" | ")[0],
                         f"Quilmar Kovant {NEW} disponível\\n\\nVersão instalada: 4.5.1 → Nova versão: {NEW}")
        self.assertIn("Assinatura em lote mais rápida", step(steps, "notification texts: "))
        self.assertIn("Novidades desta versão:", step(steps, "notification labels: "))
        self.assertEqual(step(steps, "boxes: "), f"{SNOOZE_BOX}=off | Permitir o envio de dados anônimos=on")
        offer = (f"Iniciando relvane: {RELVANE} [--current-version=4.5.1 --new-version={NEW} "
                 f"--download-url={base}/{NEW}/{NEW_NAME} --output-dir={HOME}/Downloads --config-path={CONFIG} "
                 f"--installer-path={HOME}/Downloads/{NEW_NAME} --changelog-url={base}/{NEW}/RELEASE_NOTES_{NEW}.md]")
        lines = step(steps, "launcher log at the offer: ").split("\\n")
        self.assertTrue(any(re.fullmatch(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] " + re.escape(offer), l) for l in lines),
                        lines)

    def test_the_new_version_is_downloaded_checked_installed_and_opened(self):
        sb = self.installed_sandbox()
        seen = len(self.web.log())
        with DesktopSession(sb, USER, ARTIFACTS) as desk:
            steps = self.drive(desk, "update")
        requests = self.web.log()[seen:]
        self.check_offer(steps)
        self.assertEqual(step(steps, "terms: "), "none")  # the launcher hands over no terms file
        # The bytes of the patch, as they came, or already the end of the download.
        self.assertRegex(step(steps, "download status: "),
                         r"^([0-9.]+ [KM]?B / [0-9.]+ [KM]?B  ·  [0-9.]+ [KM]?B/s|Concluído\. Instalando\.\.\.)$")
        self.assertIn(f"✓  Quilmar Kovant {NEW} instalado!", step(steps, "post-install: "))
        self.assertIn("applied", steps)

        jars = sorted(n for n in os.listdir(sb.host_path(LIB)) if n.endswith(".jar"))
        self.assertIn(f"kovant-signer-{NEW}.jar", jars)
        self.assertNotIn("kovant-signer-4.5.1.jar", jars)
        log = sb.read(layout.update_log(HOME))
        self.assertRegex(log, rf"assinatura verificada \(chave [0-9A-F]{{16}}\): {HOME}/Downloads/{NEW_NAME}\n")
        self.assertIn("instalação concluída com sucesso", log)
        self.assertIn("lançando nova versão: " + layout.LAUNCHER, log)
        # Only the patch crossed the network; the file rebuilt from it is the one that was checked and ran.
        self.assertIn("instalador reconstruído a partir do delta", log)
        self.assertIn(f"GET /downloads/{NEW}/{self.delta[0]} ", requests)
        self.assertNotIn(f"GET /downloads/{NEW}/{NEW_NAME} ", requests)
        self.assertEqual(os.listdir(sb.host_path(layout.KEPT_INSTALLER_DIR)), [NEW_NAME])
        sudo = sb.calls("sudo")
        self.assertEqual(len(sudo), 1)
        self.assertEqual(sudo[0].args[:2], ["bash", "-c"])
        # Root runs the installed assistant, which runs only its own checked copy of the download.
        self.assertTrue(sudo[0].args[2].startswith(
            f"'{RELVANE}' --executar-verificado '{HOME}/Downloads/{NEW_NAME}' --source '{HOME}/Downloads/{NEW_NAME}' "
            "--install"), sudo[0].args[2])
        self.assertRegex(sb.read(layout.install_log(HOME)),
                         rf"assinatura verificada \(chave [0-9A-F]{{16}}\): {HOME}/Downloads/{NEW_NAME}\n")
        self.assertEqual([n for n in os.listdir(sb.host_path("/tmp")) if n.startswith("kovant-installer-")], [])
        self.assertEqual([n for n in os.listdir(sb.host_path(layout.TOOL_DIR))
                          if n.startswith(layout.VERIFIED_COPY_PREFIX)], [])
        # The launcher started again after the update: now it opens 4.6.0 and offers nothing.
        end = time.monotonic() + 30
        launcher_log = ""
        while time.monotonic() < end and f"kovant-signer-{NEW}.jar" not in launcher_log:
            time.sleep(0.2)
            launcher_log = sb.read(layout.launcher_log(HOME))
        self.assertIn(f"kovant-signer-{NEW}.jar", launcher_log)
        self.assertNotIn("Iniciando relvane", launcher_log)
        for event in ("atualizacao_notificada", "atualizacao_aceita", "instalacao_concluida"):
            self.assertTrue(self.wait_for_event(event), self.events())

    def test_in_a_kde_session_the_check_and_the_download_go_through_its_proxy(self):
        sb = self.installed_sandbox()
        proxy = self.enterContext(TinyProxy())
        sb.write(f"{HOME}/.config/kioslaverc",
                 f"[Proxy Settings]\nProxyType=1\nhttpsProxy=http://127.0.0.1 {proxy.port}\n", owner=USER)
        uid, gid = sb.user_ids(USER)
        os.chown(sb.host_path(f"{HOME}/.config"), uid, gid)
        with DesktopSession(sb, USER, ARTIFACTS) as desk:
            steps = self.drive(desk, "update", XDG_CURRENT_DESKTOP="KDE", KDE_FULL_SESSION="true")
        self.assertIn(f"✓  Quilmar Kovant {NEW} instalado!", step(steps, "post-install: "))
        used = f"proxy: {proxy.url} para https://127.0.0.1 (KDE (kioslaverc))"
        self.assertIn(used, step(steps, "launcher log at the offer: "))
        self.assertIn(used, sb.read(layout.update_log(HOME)))
        # The version file, the release notes, the installer and its signature: each a tunnel of its own.
        tunnels = [r for r in proxy.requests() if r == f"CONNECT 127.0.0.1:{self.web.port}"]
        self.assertGreaterEqual(len(tunnels), 4, proxy.requests())

    def test_an_unusable_delta_falls_back_to_the_full_download(self):
        kept = f"{layout.KEPT_INSTALLER_DIR}/Quilmar-Kovant-4.5.1-Linux-x86_64.bin"
        cases = [
            # name, the published tree, whether the kept file is changed, why the delta is not used
            ("kept file that does not match", "downloads", True, r"servidor retornou HTTP 404"),
            ("patch whose result fails the signature", "delta-errado/downloads", False,
             r"o arquivo reconstruído foi recusado: .*"),
        ]
        for name, tree, change_kept, reason in cases:
            with self.subTest(name):
                sb = self.installed_sandbox()
                if change_kept:
                    with open(sb.host_path(kept), "ab") as f:
                        f.write(b"alterado")
                with DesktopSession(sb, USER, ARTIFACTS) as desk:
                    steps = self.drive(desk, "update", tree=tree)
                self.assertIn("applied", steps)
                # The first look may catch the patch's own download, before the full one.
                self.assertRegex(step(steps, "download status: "),
                                 r"^[0-9.]+ [KM]?B / [0-9.]+ [KM]?B  ·  [0-9.]+ [KM]?B/s$")
                log = sb.read(layout.update_log(HOME))
                self.assertRegex(log, rf"delta não usado \({reason}\); baixando o instalador completo")
                self.assertIn(f"GET /{tree}/{NEW}/{NEW_NAME} ", self.web.log())
                self.assertIn("instalação concluída com sucesso", log)
                # One hand-over to root: the full file's, after its check; the rebuilt file never ran.
                self.assertEqual(len(sb.calls("sudo")), 1, sb.calls("sudo"))
                self.assertIn(f"kovant-signer-{NEW}.jar", os.listdir(sb.host_path(LIB)))

    def test_a_tampered_file_never_runs_and_the_choices_are_kept(self):
        sb = self.installed_sandbox()
        notes = f"{HOME}/notas.md"
        sb.write(notes, NOTES, owner=USER)
        with DesktopSession(sb, USER, ARTIFACTS) as desk:
            # 1. A file changed after signing: the failure screen, and nothing runs.
            steps = self.drive(desk, "tampered", tree="adulterado/downloads")
            self.check_offer(steps, tree="adulterado/downloads")
            self.assertIn("✗  Atualização falhou", step(steps, "failure: "))
            self.assertTrue(step(steps, "failure text: ").startswith(
                "A assinatura do instalador baixado não pôde ser verificada.\\n\\nO instalador não foi executado e o "
                "arquivo baixado foi removido.\\n\\nDetalhe técnico: a assinatura não confere com o arquivo"), steps)
            self.assertFalse(sb.exists(f"{HOME}/Downloads/{NEW_NAME}"), "nada com o nome do instalador")
            self.assertFalse(sb.exists(f"{HOME}/Downloads/{NEW_NAME}.tmp"))
            self.assertEqual(sb.calls("sudo"), [])
            self.assertEqual(sorted(n for n in os.listdir(sb.host_path(LIB)) if n.endswith(".jar")),
                             ["kovant-signer-4.5.1.jar"])
            self.assertEqual([n for n in os.listdir(sb.host_path("/tmp")) if n.startswith("kovant-installer-")], [])
            self.assertTrue(self.wait_for_event("erro_download"), self.events())
            print("\n  arquivos adulterados oferecidos: 1, executados: 0")

            # 2. "Agora não" with the snooze: the preferences file holds it, the next start offers nothing.
            steps = self.drive(desk, "snooze")
            self.check_offer(steps)
            self.assertIn("not now", steps)
            config = sb.read(CONFIG)
            self.assertRegex(config, r'^\{\n  "always_update": false,\n  "snoozed_versions": \{\n    "4\.6\.0": '
                                     r'"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"\n  \}\n\}$')
            r = sb.run([layout.LAUNCHER], user=USER, env=self.env(), timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            launcher_log = sb.read(layout.launcher_log(HOME))
            self.assertIn(f"Versão {NEW} em snooze.", launcher_log)
            self.assertNotIn("Iniciando relvane", launcher_log)

            # 3. Without a download address the assistant only answers through its exit status, and the
            # preferences file is left alone even with --config-path; the terms are shown when given.
            other_config = layout.kovant_file(HOME, "outra.json")
            common = [RELVANE, "--current-version=4.5.1", f"--new-version={NEW}", f"--changelog-file={notes}",
                      f"--config-path={other_config}"]
            terms = f"--terms-file={TARGET}/TermoDeUsoQuilmarKOVANT.md"
            cases = [
                ("not now", common, [], ["Agora não"], 1),
                ("not now, snoozed", common, [SNOOZE_BOX], ["Agora não"], 2),
                ("update, terms accepted", common + [terms], [], ["Próximo", "Aceitar e continuar"], 0),
                ("update, terms refused", common + [terms], [], ["Próximo", "Recusar"], 1),
                # Autonomous, but without a preferences path: nothing is written either.
                ("autonomous, snoozed, no config path",
                 [RELVANE, "--current-version=4.5.1", f"--new-version={NEW}", f"--changelog-file={notes}",
                  f"--download-url={self.base()}/{NEW}/{NEW_NAME}"], [SNOOZE_BOX], ["Agora não"], 0),
                # Autonomous, the download cancelled: the window closes, no file is left behind.
                ("autonomous, download cancelled",
                 [RELVANE, "--current-version=4.5.1", f"--new-version={NEW}", f"--changelog-file={notes}",
                  f"--download-url={self.base('completo/downloads')}/{NEW}/{NEW_NAME}", f"--output-dir={HOME}/cancelado",
                  f"--installer-path={HOME}/cancelado/{NEW_NAME}"], [], ["Próximo", "Cancelar"], 0),
            ]
            for name, argv, tick, press, code in cases:
                with self.subTest(name):
                    shots = {"Aceitar e continuar": "direto-termo.png"} if "Aceitar e continuar" in press else {}
                    steps = self.drive(desk, "direct",
                                       {"argv": argv, "tick": tick, "press": press, "shot_before": shots})
                    self.assertIn(f"exit {code}", steps)
            self.assertEqual(os.listdir(sb.host_path(f"{HOME}/cancelado")), [])
            self.assertFalse(sb.exists(other_config))
            self.assertEqual(sb.read(CONFIG), config)
            self.assertEqual(sb.calls("sudo"), [])


if __name__ == "__main__":
    unittest.main()
