"""The administrator's policy "/etc/kovant/politica.json", end to end: the launcher in the sandbox (whose
/etc is a scratch copy) against a mirror served over HTTPS by nginx with a test CA that only the
sandbox trusts, with a recording "relvane"; and the real relvane's notification window under Xvfb,
driven through the accessibility bus (update_cycle_driver.py), with a recording telemetry collector."""

import json
import os
import unittest

from collector import Collector
from desktop_session import SHOTS, DesktopSession, steps_of
from installer_case import build_file
from launcher_app import LauncherApp
from sandbox import Sandbox
from webserver import Nginx, refused_url

HERE = os.path.dirname(os.path.abspath(__file__))
RELVANE = build_file("installers", "linux", "cmd", "relvane", "relvane")
ARTIFACTS = build_file("artifacts", "admin-policy")

POLICY = "/etc/kovant/politica.json"
MIRROR = "/espelho/downloads"
OFF_LINE = "Verificação de atualizações desligada pela política do administrador."


class AdminPolicy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.sb.start()
        cls.web = Nginx(tls=True).start()
        with open(cls.web.ca_cert) as ca, open(cls.sb.host_path("/etc/ssl/certs/ca-certificates.crt"), "a") as f:
            f.write("\n" + ca.read())
        cls.web.put(f"{MIRROR}/current_version_linux", "4.6.0\n")
        cls.sb.add_user("bruno")

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()
        cls.sb.close()

    def tearDown(self):
        self.remove_policy()

    def remove_policy(self):
        if self.sb.exists(POLICY):
            os.unlink(self.sb.host_path(POLICY))

    def version_requests(self):
        return self.web.log().count(f"GET {MIRROR}/current_version_linux ")

    def launch(self, policy, mode=0o644, owner=None, **env):
        """Runs the launcher as root under `policy` (a dict, or None for no file); returns the app,
        its log lines and how many version requests reached the mirror."""
        if policy is not None:
            self.remove_policy()  # a fresh file: rewriting one would keep its owner
            self.sb.write(POLICY, json.dumps(policy), mode=mode, owner=owner)
        app = self.enterContext(LauncherApp(relvane=True))
        before = self.version_requests()
        variables = {"QUILMAR_UPDATE_URL": None, "QUILMAR_DOWNLOAD_BASE_URL": None, **env}
        self.sb.run([app.launcher], env=app.env(**variables), cwd=app.dir, check=True)
        app.calls("java", wait_for=1)
        return app, app.log_lines(), self.version_requests() - before

    def test_mirror_takes_the_version_file_and_the_download_addresses(self):
        mirror = self.web.url(MIRROR)
        app, log, requests = self.launch({"url_base_download": mirror})
        self.assertEqual(requests, 1)
        [call] = app.calls("relvane", wait_for=1)
        self.assertIn(f"--download-url={mirror}/4.6.0/Quilmar-Kovant-4.6.0-Linux-x86_64.bin", call["argv"])
        self.assertIn(f"--changelog-url={mirror}/4.6.0/RELEASE_NOTES_4.6.0.md", call["argv"])
        self.assertIn(f"política do administrador em vigor: {POLICY}", log)

    def test_a_mirror_over_plain_http_is_refused(self):
        app, log, requests = self.launch({"url_base_download": "http://127.0.0.1:1/downloads",
                                          "atualizacoes": "desligadas"})
        self.assertTrue(any("url_base_download ignorado" in line for line in log), log)
        self.assertIn(OFF_LINE, log)  # the rest of the file still holds

    def test_update_modes(self):
        mirror = self.web.url(MIRROR)
        for mode, asks, offers in [("desligadas", 0, False), ("somente_avisar", 1, True), ("ligadas", 1, True)]:
            with self.subTest(mode=mode):
                app, log, requests = self.launch({"url_base_download": mirror, "atualizacoes": mode})
                self.assertEqual(requests, asks)
                self.assertEqual(OFF_LINE in log, not asks)
                self.assertEqual(len(app.calls("relvane", wait_for=1 if offers else 0)), 1 if offers else 0)
                self.assertEqual(len(app.calls("java")), 1)

    def test_a_file_that_a_user_could_change_is_ignored_and_logged(self):
        version_file = self.web.url(f"{MIRROR}/current_version_linux")
        policy = {"atualizacoes": "desligadas"}
        cases = [
            ("owned by a user", dict(owner="bruno"), "pertence ao uid"),
            ("world-writable", dict(mode=0o666), "modo 0666"),
            ("group-writable", dict(mode=0o664), "modo 0664"),
        ]
        for name, how, reason in cases:
            with self.subTest(name):
                app, log, requests = self.launch(policy, QUILMAR_UPDATE_URL=version_file, **how)
                self.assertTrue(any(line.startswith(f"política {POLICY} ignorada: ") and reason in line
                                    for line in log), log)
                # Ignored as a whole: the check is made and the offer comes.
                self.assertEqual(requests, 1)
                self.assertEqual(len(app.calls("relvane", wait_for=1)), 1)

    def test_a_link_in_the_files_place_is_ignored(self):
        real = "/etc/kovant-real.json"
        self.sb.write(real, json.dumps({"atualizacoes": "desligadas"}))
        os.makedirs(os.path.dirname(self.sb.host_path(POLICY)), exist_ok=True)
        os.symlink(real, self.sb.host_path(POLICY))
        version_file = self.web.url(f"{MIRROR}/current_version_linux")
        app, log, requests = self.launch(None, QUILMAR_UPDATE_URL=version_file)
        self.assertIn(f"política {POLICY} ignorada: é um link simbólico", log)
        self.assertEqual(requests, 1)


class RelvaneUnderPolicy(unittest.TestCase):
    USER = "clara"
    ADMIN_NOTICE = "As atualizações deste computador são gerenciadas pelo administrador. Peça a ele a nova versão."

    def notification(self, policy):
        """relvane offers 4.6.0 under `policy`; the user reads the window and presses "Agora não".
        Returns the driver's steps, what the collector received and relvane's update log."""
        with Sandbox() as sb, Collector() as collector, DesktopSession(sb, self.USER, ARTIFACTS) as desk:
            sb.write(POLICY, json.dumps(policy))
            home = sb.add_user(self.USER)
            argv = [RELVANE, "--current-version=4.5.1", "--new-version=4.6.0",
                    f"--download-url={refused_url('/4.6.0/Quilmar-Kovant-4.6.0-Linux-x86_64.bin')}",
                    f"--output-dir={home}/Downloads", f"--config-path={home}/.kovant/update_config.json",
                    f"--installer-path={home}/Downloads/Quilmar-Kovant-4.6.0-Linux-x86_64.bin",
                    f"--changelog-url={refused_url('/4.6.0/RELEASE_NOTES_4.6.0.md')}"]
            r = desk.drive(os.path.join(HERE, "update_cycle_driver.py"), "direct", SHOTS,
                           json.dumps({"argv": argv, "press": ["Agora não"]}),
                           env={"KOVANT_TELEMETRIA_URL": collector.url("/telemetria/v1/eventos")})
            steps = steps_of(r)
            self.assertTrue(any(s.startswith("exit ") for s in steps), r.stdout + r.stderr)
            # relvane has ended: whatever it was going to send has been sent or lost with it.
            received = [json.loads(req.body)["evento"] for req in collector.received]
            return steps, received, sb.read(f"{home}/.kovant/update.log")

    def test_the_window_and_the_telemetry_follow_the_policy(self):
        cases = [
            # policy, the way to install is there, the notice is shown, events are sent
            ({"atualizacoes": "somente_avisar"}, False, True, True),
            ({"telemetria": False}, True, False, False),
        ]
        for policy, installs, notice, sends in cases:
            with self.subTest(policy=policy):
                steps, received, log = self.notification(policy)
                [labels] = [s for s in steps if s.startswith("direct labels: ")]
                [buttons] = [s[len("direct buttons: "):].split(" | ") for s in steps
                             if s.startswith("direct buttons: ")]
                self.assertIn("Agora não", buttons)
                self.assertEqual("Próximo" in buttons, installs, buttons)
                self.assertEqual(self.ADMIN_NOTICE in labels, notice, labels)
                self.assertIn(f"política do administrador em vigor: {POLICY}", log)
                sent = [line for line in log.splitlines() if "telemetria: enviado" in line]
                if sends:
                    self.assertIn("atualizacao_notificada", received)
                else:
                    self.assertEqual((received, sent), ([], []))


if __name__ == "__main__":
    unittest.main()
