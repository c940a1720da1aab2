"""Hostile files met by the programs that run as root: a user with a normal account plants links, FIFOs
and files that are not what they claim in the places that the installer and a root assistant read or
write on the user's behalf. Each case runs in the sandbox with a test user; the sandbox's /etc/shadow
stands for any file the user must neither read nor change."""

import hashlib
import json
import os
import stat
import unittest

from desktop_session import SHOTS, DesktopSession, steps_of
from install_env import TARGET, UNINSTALL_ICON, install, stub_desktop_tools
from installer_case import build_file
from sandbox import Sandbox
from webserver import refused_url
import layout

HERE = os.path.dirname(os.path.abspath(__file__))
ARTIFACTS = build_file("artifacts", "hostile-files")
RELVANE = build_file("installers", "linux", "cmd", "relvane", "relvane")
USER = "bob"
PNG = b"\x89PNG\r\n\x1a\n"
APP_ICON = TARGET + "/kovant-signer.png"
ICON_LIMIT = 4 * 1024 * 1024


def digest(sb, path):
    with open(sb.host_path(path), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def holds_shadow(sb, shadow, top):
    """Files below `top` (links not followed) that hold the shadow file's content or its first line."""
    first = shadow.splitlines()[0]
    found = []
    for dirpath, _, filenames in os.walk(sb.host_path(top)):
        for name in filenames:
            p = os.path.join(dirpath, name)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            with open(p, "rb") as f:
                data = f.read()
            if data == shadow or first in data:
                found.append(p)
    return found


class IconSources(unittest.TestCase):
    """The icons that the assistant hands to the root installer live in /tmp, owned by the user, who can
    swap them for anything during the run."""

    def test_only_a_regular_png_file_within_the_limit_is_copied(self):
        with Sandbox() as sb:
            stub_desktop_tools(sb)
            sb.add_user(USER)
            with open(sb.host_path("/etc/shadow"), "rb") as f:
                shadow = f.read()
            plant = ("ln -s /etc/shadow /tmp/kovant-icon-link.png && mkfifo /tmp/kovant-icon-fifo.png && "
                     "printf 'não é PNG' > /tmp/kovant-icon-text.png && ln -s /tmp /tmp/kovant-icon-dir.png")
            sb.run(["sh", "-c", plant], user=USER, check=True)
            sb.write("/tmp/kovant-icon-big.png", PNG + b"\0" * (ICON_LIMIT - len(PNG) + 1), owner=USER)
            good = PNG + b"icone de teste"
            sb.write("/tmp/kovant-icon-good.png", good, owner=USER)
            shadow_before = digest(sb, "/etc/shadow")

            cases = [
                # icon source, uninstaller icon source, what the warnings say
                ("link.png", "fifo.png", ["é um link simbólico", "não é um arquivo comum"]),
                ("text.png", "big.png", ["não é uma imagem PNG", f"maior que {ICON_LIMIT} bytes"]),
                ("dir.png", "good.png", ["é um link simbólico"]),
            ]
            for icon, uninstaller_icon, reasons in cases:
                with self.subTest(icon=icon, uninstaller_icon=uninstaller_icon):
                    r = install(sb, user=USER, args=[f"--icon-source=/tmp/kovant-icon-{icon}",
                                                     f"--uninstaller-icon-source=/tmp/kovant-icon-{uninstaller_icon}"])
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    warnings = [line for line in r.stderr.splitlines()
                                if line.startswith("  Aviso: ícone não copiado: ")]
                    self.assertEqual(len(warnings), len(reasons), r.stderr)
                    for warning, reason in zip(warnings, reasons):
                        self.assertIn(reason, warning)
                    self.assertEqual(holds_shadow(sb, shadow, "/opt"), [])
                    self.assertEqual(holds_shadow(sb, shadow, layout.ICONS), [])
                    with open(sb.host_path(APP_ICON), "rb") as f:
                        self.assertTrue(f.read().startswith(PNG), "the bundle's own icon stays")
            with open(sb.host_path(UNINSTALL_ICON), "rb") as f:
                self.assertEqual(f.read(), good, "a good icon is still copied")
            self.assertEqual(digest(sb, "/etc/shadow"), shadow_before)
            print("\n  ícones hostis oferecidos: 5, copiados: 0")


class RootAssistantPreferences(unittest.TestCase):
    """The launcher run as root with the user's HOME (sudo keeping HOME) starts the assistant as root;
    "Agora não" with the snooze box then writes the preferences file in the user's home."""

    def test_snooze_through_a_link_or_a_fifo_writes_the_users_own_file(self):
        with Sandbox() as sb, DesktopSession(sb, "root", ARTIFACTS) as desk:
            home = sb.add_user(USER)
            plant = (f"mkdir {home}/.kovant && ln -s /etc/shadow {layout.kovant_file(home, 'link.json')} && "
                     f"mkfifo {layout.kovant_file(home, 'fifo.json')}")
            sb.run(["sh", "-c", plant], user=USER, check=True)
            sb.write("/tmp/notas.md", "# 4.6.0\n")
            shadow_before = digest(sb, "/etc/shadow")
            cases = [("link.json", "é um link simbólico"), ("fifo.json", "não é um arquivo comum")]
            for name, reason in cases:
                with self.subTest(name):
                    config = layout.kovant_file(home, name)
                    argv = ["env", f"HOME={home}", RELVANE, "--current-version=4.5.1", "--new-version=4.6.0",
                            "--changelog-file=/tmp/notas.md", f"--config-path={config}",
                            f"--download-url={refused_url('/4.6.0/Quilmar-Kovant-4.6.0-Linux-x86_64.bin')}",
                            f"--output-dir={home}/Downloads"]
                    params = {"argv": argv, "tick": ["Não perguntar sobre a versão 4.6.0 pelos próximos 30 dias"],
                              "press": ["Agora não"]}
                    # The driver's own time-outs bound a run that would hang on the FIFO.
                    r = desk.drive(os.path.join(HERE, "update_cycle_driver.py"), "direct", SHOTS,
                                   json.dumps(params), timeout=300)
                    self.assertIn("exit 0", steps_of(r), r.stdout + r.stderr)

                    self.assertEqual(digest(sb, "/etc/shadow"), shadow_before)
                    st = os.lstat(sb.host_path(config))
                    self.assertTrue(stat.S_ISREG(st.st_mode), "replaced by a regular file")
                    self.assertEqual(st.st_uid, sb.user_ids(USER)[0], "written as the user")
                    self.assertIn('"4.6.0": ', sb.read(config))
                    self.assertIn("preferências ignoradas: ", sb.read(layout.update_log(home)))
                    self.assertIn(reason, sb.read(layout.update_log(home)))
            print("\n  preferências hostis oferecidas ao relvane como root: 2, escritas através delas: 0")

if __name__ == "__main__":
    unittest.main()
