"""The administrator's policy "/etc/kovant/politica.json", end to end: the launcher in the sandbox (whose
/etc is a scratch copy) against a mirror served over HTTPS by nginx with a test CA that only the
sandbox trusts, with a recording "relvane"."""

import json
import os
import unittest

from launcher_app import LauncherApp
from sandbox import Sandbox
from webserver import Nginx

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


if __name__ == "__main__":
    unittest.main()
