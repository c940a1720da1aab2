"""quilmar-kovant --relatorio, end to end: a user of the sandbox with logs, preferences, a desktop proxy
with a password, an administrator's policy and files of their own makes the support report; it holds
each item the help desk needs and nothing else of the home."""

import json
import os
import stat
import unittest

from launcher_app import LauncherApp
from sandbox import Sandbox

USER = "carol"
HOST = "local.quilmar-kovant.com.br"
KDE = {"XDG_CURRENT_DESKTOP": "KDE", "DESKTOP_SESSION": "plasma", "KDE_FULL_SESSION": "true"}


def tree(root):
    """Every path below `root` with its size, links not followed."""
    out = {}
    for d, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(d, name)
            out[os.path.relpath(p, root)] = os.lstat(p).st_size
    return out


class SupportReport(unittest.TestCase):
    def setUp(self):
        self.sb = Sandbox()
        self.sb.start()
        self.addCleanup(self.sb.close)
        self.home = self.sb.add_user(USER)
        self.app = self.enterContext(LauncherApp())

        self.sb.write("/etc/kovant/politica.json", json.dumps({"atualizacoes": "somente_avisar", "telemetria": False}))
        with open(self.sb.host_path("/etc/hosts"), "a") as f:
            f.write(f"\n127.0.0.1\t{HOST}\n")
        self.sb.write("/etc/pkcs11/modules/opensc.module", "module: opensc-pkcs11.so\n")

        h = self.home
        self.sb.write(f"{h}/.config/kioslaverc", "[Proxy Settings]\nProxyType=1\n"
                      "httpsProxy=http://ana:segredo-do-proxy@127.0.0.1 3128\n", owner=USER)
        self.sb.write(f"{h}/.ssh/id_ed25519", "SEGREDO-DA-CHAVE\n", mode=0o600, owner=USER)
        self.sb.write(f"{h}/Documentos/contrato.txt", "CONTRATO-SIGILOSO\n", owner=USER)
        self.sb.write(f"{h}/.kovant/quilmar-launcher.log", "[2026-12-17 08:00:00] Verificando atualizações...\n",
                      owner=USER)
        big = "INICIO-ANTIGO\n" + "x" * 300 * 1024 + "\nFIM-RECENTE\n"
        self.sb.write(f"{h}/.kovant/update.log", big, owner=USER)
        self.sb.write(f"{h}/.kovant/install.log", "=== instalação ===\nok\n", owner=USER)
        self.sb.write(f"{h}/.kovant/update_config.json",
                      '{\n  "always_update": false,\n  "snoozed_versions": {\n    "4.6.0": "2026-12-01T10:00:00Z"\n  }\n}',
                      owner=USER)
        # A log name planted as a link to a secret of the home: not followed.
        os.symlink(f"{h}/.ssh/id_ed25519", self.sb.host_path(f"{h}/.kovant/roubado.log"))
        for d in (".kovant", ".ssh", "Documentos", ".config"):
            uid, gid = self.sb.user_ids(USER)
            os.chown(self.sb.host_path(f"{h}/{d}"), uid, gid)

    def test_the_report_holds_each_item_and_nothing_else_of_the_home(self):
        home = self.sb.host_path(self.home)
        before = tree(home)
        r = self.sb.run([self.app.launcher, "--relatorio"], user=USER, env={"PATH": self.app.bin, **KDE},
                        cwd=self.app.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        path = f"{self.home}/relatorio-kovant.txt"
        self.assertIn(f"Relatório gravado em {path}", r.stdout)

        after = tree(home)
        self.assertEqual(set(after) - set(before), {"relatorio-kovant.txt"})
        self.assertEqual({k: v for k, v in after.items() if k != "relatorio-kovant.txt"}, before,
                         "the report run changed the home, the launcher's log included")
        st = os.stat(self.sb.host_path(path))
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid), (0o600, self.sb.user_ids(USER)[0]))

        report = self.sb.read(path)
        expected = [
            f"diretório: {self.app.dir}",
            f"versão 4.5.1 ({self.app.dir}/lib/kovant-signer-4.5.1.jar)",
            "distribuição: ", "glibc: ",
            "libgtk-3.so.0: ", "libcurl: carrega",
            "atualizacoes: somente_avisar", "telemetria: false",
            "http://127.0.0.1:3128 (KDE (kioslaverc))",
            f"presente: {HOST}",
            "MiB livres",
            "pcscd: parado",
            "/etc/pkcs11/modules/opensc.module -> opensc-pkcs11.so",
            '"4.6.0": "2026-12-01T10:00:00Z"',
            "[2026-12-17 08:00:00] Verificando atualizações...",
            "=== instalação ===",
            "FIM-RECENTE",
        ]
        for item in expected:
            self.assertIn(item, report)
        # /etc/os-release is a link to ../usr/lib/os-release on most systems: the system's own, followed.
        os_release = self.sb.run(["cat", "/etc/os-release"], check=True).stdout
        pretty = next(line.split("=", 1)[1].strip('"') for line in os_release.splitlines()
                      if line.startswith("PRETTY_NAME="))
        self.assertIn(f"distribuição: {pretty}\n", report)
        for secret in ("segredo-do-proxy", "ana:", "SEGREDO-DA-CHAVE", "CONTRATO-SIGILOSO", "INICIO-ANTIGO"):
            self.assertNotIn(secret, report)
        self.assertIn("roubado.log", report)  # named, with the reason it was not read


if __name__ == "__main__":
    unittest.main()
