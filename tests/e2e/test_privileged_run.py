"""The privileged installer run of relvane (runInstaller), through a command-line probe as the
desktop user inside the sandbox: the script handed to "pkexec" (else "sudo") compared byte for byte
(the random parts of the temporary copies aside), earlier Debian packages installed for real with
dpkg, the outcomes (success, refused password, failure with output), the installation log, and no
temporary copy left behind."""

import os
import re
import tempfile
import unittest

from debian_package import build_deb, deb_state
from install_env import TARGET, install, launcher_version, stub_desktop_tools
from installer_case import BUILD_DIR, INSTALLER, VERSION, build_file
from sandbox import Sandbox
from uninstaller_env import sandbox_apt
import layout

PROBE = build_file("installers", "linux", "cmd", "relvane", "run-installer-probe")
HOME = "/home/ana"
COPY = "(/tmp/kovant-installer-[A-Za-z0-9]{6})"
ICON = "(/tmp/kovant-icon-[A-Za-z0-9]{6}\\.png)"
# A stand-in installer file: prints its arguments, one per line.
FAKE_INSTALLER = '#!/bin/sh\nfor a in "$@"; do echo "arg: $a"; done\n'

MIGRATION_HEAD = """REAL_HOME="$HOME"
REAL_USER=""
if [ -n "$SUDO_USER" ]; then
  REAL_USER="$SUDO_USER"
elif [ -n "$PKEXEC_UID" ]; then
  REAL_USER=$(getent passwd "$PKEXEC_UID" 2>/dev/null | cut -d: -f1 || true)
fi
[ -n "$REAL_USER" ] && REAL_HOME=$(getent passwd "$REAL_USER" 2>/dev/null | cut -d: -f6 || echo "/home/$REAL_USER")
as_real_user() {
  if [ -n "$REAL_USER" ] && [ "$REAL_USER" != root ]; then
    setpriv --reuid="$REAL_USER" --regid="$(id -g -- "$REAL_USER")" --init-groups -- "$@"
  else
    "$@"
  fi
}
sync_tree() {
  as_real_user find "$1/" \\( -type f -o -type d \\) -exec sync -- {} + && as_real_user sync -- "$REAL_HOME"
}
KOVANT_DIR="$REAL_HOME/.kovant"
KOVANT_BAK=""
as_real_user find "$REAL_HOME/" -maxdepth 1 -name '.kovant-copia.*' -type d -printf 'Cópia da configuração de uma migração anterior mantida em %p\\n' 2>/dev/null
if [ -e "$KOVANT_DIR" ] || [ -L "$KOVANT_DIR" ]; then
  if ! KOVANT_BAK=$(as_real_user mktemp -d "$REAL_HOME/.kovant-copia.XXXXXX") ||
    ! as_real_user cp -a "$KOVANT_DIR/." "$KOVANT_BAK/" || ! sync_tree "$KOVANT_BAK"; then
    echo "Falha ao preservar a configuração de $KOVANT_DIR: nada foi instalado nem removido" >&2
    [ -n "$KOVANT_BAK" ] && as_real_user rm -rf "$KOVANT_BAK"
    exit 1
  fi
  echo "Configuracao do quilmar preservada antes da migracao"
fi
"""
MIGRATION_MIDDLE = """STATUS=$?
if [ "$STATUS" -eq 0 ]; then
"""
MIGRATION_TAIL = """  STATUS=$?
  [ "$STATUS" -eq 0 ] || echo "Falha ao remover a versão anterior (código $STATUS)" >&2
else
  echo "O instalador falhou (código $STATUS): versões anteriores mantidas" >&2
fi
if [ -n "$KOVANT_BAK" ]; then
  if as_real_user mkdir -p "$KOVANT_DIR" && as_real_user cp -a "$KOVANT_BAK/." "$KOVANT_DIR/" && sync_tree "$KOVANT_DIR"; then
    as_real_user rm -rf "$KOVANT_BAK"
    echo "Configuracao restaurada em $KOVANT_DIR"
  else
    echo "Falha ao restaurar a configuração em $KOVANT_DIR; cópia mantida em $KOVANT_BAK" >&2
    [ "$STATUS" -eq 0 ] && STATUS=1
  fi
fi
exit "$STATUS"
"""
DEB_REMOVAL = "(echo 'Removendo versao anterior: kovant-signer (deb 4.0.0-1)...' && apt-get remove -y 'kovant-signer')"
RPM_REMOVAL = ("(echo 'Removendo versao anterior: quilmar-kovant (rpm 3.8.0)...' && "
               "(command -v dnf >/dev/null 2>&1 && dnf remove -y 'quilmar-kovant') || "
               "(command -v yum >/dev/null 2>&1 && yum remove -y 'quilmar-kovant') || rpm -e 'quilmar-kovant')")


def pattern(template):
    """The template as a regular expression: <COPY> and <ICON> stand for the random temporary names."""
    out = re.escape(template)
    return out.replace(re.escape("<COPY>"), COPY).replace(re.escape("<ICON>"), ICON)


class ProbeRun:
    """Runs the probe as ana in self.sb and reads back what the run left."""

    def start(self, extra_dirs=()):
        self.sb = Sandbox(extra_dirs=list(extra_dirs))
        self.sb.start()
        self.addCleanup(self.sb.close)
        self.sb.add_user("ana")
        self.sb.allow_sudo("ana")

    def probe(self, installer, source, icons="", consent=True, path_prepend=(), env=None):
        r = self.sb.run([PROBE, installer, source, icons, "1" if consent else "0"], user="ana", timeout=300,
                        path_prepend=path_prepend, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        head, _, message = r.stdout.rpartition("@@PROBE@@\n")[2].partition("MESSAGE\n")
        fields = dict(line.split(" ", 1) for line in head.splitlines())
        return fields["KIND"], int(fields["STATUS"]), message, r

    def script(self, tool="pkexec", index=-1):
        call = self.sb.calls(tool)[index]
        self.assertEqual(call.args[:2], ["bash", "-c"])
        return call.args[2]

    def leftovers(self):
        return [n for n in os.listdir(self.sb.host_path("/tmp"))
                if n.startswith("kovant-installer-") or n.startswith("kovant-icon-")]

    def install_log(self):
        path = layout.install_log(HOME)
        return self.sb.read(path) if self.sb.exists(path) else ""


class PrivilegedRun(ProbeRun, unittest.TestCase):
    def test_scripts_without_earlier_packages(self):
        self.start()
        self.sb.stub("pkexec", "exit 0")
        inst = f"{HOME}/Quilmar-Kovant-{VERSION}-Linux-x86_64.bin"
        self.sb.write(inst, FAKE_INSTALLER, mode=0o755, owner="ana")
        self.sb.write(f"{HOME}/instalador-sem-extensao", FAKE_INSTALLER, mode=0o755, owner="ana")
        icons = f"{HOME}/icones"
        media = f"{HOME}/media-only"
        for path in ("kovant-signer.png", "desinstalador-icon.png"):
            self.sb.write(f"{icons}/{path}", "png")
        self.sb.write(f"{media}/desinstalador/media/desinstalador-icon.png", "png")
        self.sb.run(["mkdir", "-p", f"{HOME}/vazio"], user="ana", check=True)
        cases = [
            ("sem ícones", inst, inst, "", True, f"'<COPY>' --source '{inst}' --install"),
            ("pasta de ícones vazia", inst, inst, f"{HOME}/vazio", True, f"'<COPY>' --source '{inst}' --install"),
            ("dois ícones", inst, inst, icons, True,
             f"'<COPY>' --source '{inst}' --install --icon-source '<ICON>' --uninstaller-icon-source '<ICON>'"),
            ("ícone em desinstalador/media", inst, inst, media, True,
             f"'<COPY>' --source '{inst}' --install --uninstaller-icon-source '<ICON>'"),
            ("aspas simples", inst, f"{HOME}/it's mine.bin", "", True,
             f"'<COPY>' --source '{HOME}/it'\\''s mine.bin' --install"),
            ("sem .bin", f"{HOME}/instalador-sem-extensao.bin", inst, "", True, f"'<COPY>' --source '{inst}' --install"),
            ("sem consentimento", inst, inst, icons, False,
             f"'<COPY>' --source '{inst}' --install --icon-source '<ICON>' --uninstaller-icon-source '<ICON>' "
             "--sem-telemetria"),
        ]
        for name, installer, source, icon_dir, consent, expected in cases:
            with self.subTest(name):
                kind, _, message, _ = self.probe(installer, source, icon_dir, consent)
                self.assertEqual((kind, message), ("none", ""))
                self.assertRegex(self.script(), "^" + pattern(expected) + r"\Z")
                self.assertEqual(self.leftovers(), [])
        log = self.sb.read(layout.update_log(HOME))
        self.assertIn(f"aviso: installer não encontrado com .bin, usando {HOME}/instalador-sem-extensao\n", log)

    def test_missing_installer_runs_nothing(self):
        self.start()
        self.sb.stub("pkexec", "exit 0")
        kind, _, message, _ = self.probe(f"{HOME}/nada.bin", f"{HOME}/nada.bin")
        self.assertEqual((kind, message), ("missing", f"installer não encontrado em {HOME}/nada.bin"))
        self.assertEqual(self.sb.calls("pkexec"), [])

    def test_without_a_private_copy_nothing_runs(self):
        # The user's own file is never run in place of the copy, as root or otherwise.
        self.start()
        self.sb.stub("pkexec", "exit 0")
        inst = f"{HOME}/inst.bin"
        self.sb.write(inst, FAKE_INSTALLER, mode=0o755, owner="ana")
        kind, _, message, _ = self.probe(inst, inst, env={"TMPDIR": f"{HOME}/sem-pasta"})
        self.assertEqual(kind, "other")
        self.assertTrue(message.startswith("Erro: não foi possível criar arquivo temporário: "), message)
        self.assertEqual(self.sb.calls("pkexec"), [])
        self.assertIn("falha ao copiar instalador para /tmp (não foi possível criar arquivo temporário: ",
                      self.sb.read(layout.update_log(HOME)))

    def test_outcomes_and_the_installation_log(self):
        self.start()
        inst = f"{HOME}/inst.bin"
        self.sb.write(inst, "#!/bin/sh\necho \"saída: $*\"\necho 'aviso' >&2\nexit 7\n", mode=0o755, owner="ana")

        self.sb.stub("pkexec", 'echo "Error executing command as another user: Not authorized" >&2; exit 126')
        kind, status, message, _ = self.probe(inst, inst)
        self.assertEqual((kind, status), ("refused", 126))
        self.assertEqual(message, "autenticação cancelada ou senha incorreta — a instalação requer permissão de "
                                  "administrador (código 126)")
        self.assertRegex(self.install_log(), r"^\n===== \d{4}-\d\d-\d\d \d\d:\d\d:\d\d =====\n"
                                             r"Error executing command as another user: Not authorized\n\Z")

        # The real privilege tool is missing: "sudo" runs the same three arguments, here as root.
        os.unlink(os.path.join(self.sb.stub_dir, "pkexec"))
        self.sb.stub("sudo", 'exec /usr/bin/sudo -n "$@"')
        kind, status, message, r = self.probe(inst, inst)
        self.assertEqual((kind, status), ("other", 7))
        self.assertTrue(message.startswith("Erro: exit status 7\n\nDetalhes do processo:\n"), message)
        details = message.split("\n", 3)[3]
        self.assertEqual(sorted(details.split("\n")), sorted([f"saída: --source {inst} --install", "aviso"]))
        self.assertIn(f"saída: --source {inst} --install\n", r.stdout)
        self.assertIn("aviso\n", r.stderr)
        self.assertRegex(self.script("sudo"), "^" + pattern(f"'<COPY>' --source '{inst}' --install") + r"\Z")
        self.assertEqual(self.install_log().count("\n===== "), 2)
        self.assertEqual(self.leftovers(), [])

    def test_earlier_debian_packages_are_removed_in_the_same_run(self):
        self.start(extra_dirs=["/var/lib/dpkg"])
        with tempfile.TemporaryDirectory(dir=BUILD_DIR or None) as work:
            old = build_deb(work, "kovant-signer", "4.0.0-1")
            gone = build_deb(work, "quilmar-kovant", "3.9.0", conffile="/etc/quilmar-kovant/antigo.conf")
            for deb in (old, gone):
                self.sb.run(["dpkg", "-i", deb], check=True)
        self.sb.run(["dpkg", "-r", "quilmar-kovant"], check=True)  # configuration files stay
        sandbox_apt(self.sb)
        stub_desktop_tools(self.sb)
        self.sb.run(["mkdir", "-p", f"{HOME}/.kovant"], user="ana", check=True)
        self.sb.write(layout.kovant_file(HOME, "preferencias.txt"), "guardado\n", owner="ana")

        # Both formats on one system: "deb" first; the package left as configuration files is not listed.
        self.sb.stub("pkexec", "exit 0")
        self.sb.stub("rpm", '[ "$1" = -q ] && [ "$4" = quilmar-kovant ] && { printf 3.8.0; exit 0; }\n'
                            'echo "package $4 is not installed"; exit 1')
        self.sb.write("/etc/fedora-release", "Fedora release 40\n")
        kind, _, _, _ = self.probe(INSTALLER, INSTALLER, consent=False)
        self.assertEqual(kind, "none")
        expected = (MIGRATION_HEAD + f"'<COPY>' --source '{INSTALLER}' --install --sem-telemetria\n"
                    + MIGRATION_MIDDLE + "  " + DEB_REMOVAL + " && " + RPM_REMOVAL + "\n" + MIGRATION_TAIL)
        self.assertRegex(self.script(), "^" + pattern(expected) + r"\Z")

        # For real, as root through sudo: the installer runs, then the old package goes, and the
        # user's ".kovant" survives it, still the user's.
        os.unlink(os.path.join(self.sb.stub_dir, "rpm"))
        os.unlink(self.sb.host_path("/etc/fedora-release"))
        self.sb.stub("pkexec", 'exec sudo -n env "PATH=$PATH" "PKEXEC_UID=$(id -u)" "$@"')
        kind, status, message, _ = self.probe(INSTALLER, INSTALLER, consent=False)
        self.assertEqual((kind, status, message), ("none", 0, ""))
        self.assertTrue(self.sb.exists(f"{TARGET}/lib/kovant-signer-{VERSION}.jar"))
        state = self.sb.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", "kovant-signer"])
        self.assertNotEqual(state.stdout.strip(), "ii", state.stdout)
        self.assertEqual(self.sb.read(layout.kovant_file(HOME, "preferencias.txt")), "guardado\n")
        self.assertEqual(os.stat(self.sb.host_path(layout.kovant_file(HOME, "preferencias.txt"))).st_uid,
                         self.sb.user_ids("ana")[0])
        log = self.install_log()
        for line in ("Configuracao do quilmar preservada antes da migracao",
                     "Removendo versao anterior: kovant-signer (deb 4.0.0-1)...",
                     f"Configuracao restaurada em {HOME}/.kovant"):
            self.assertIn(line + "\n", log)
        self.assertEqual(self.leftovers(), [])


class Migration(ProbeRun, unittest.TestCase):
    """Over a working installation with an earlier Debian package installed by the real dpkg: the
    package goes only once the installer succeeded, the user's ".kovant" comes back in every case
    (the old package's own clean-up deletes it), the script ends with the status that matters, and
    the installation still starts afterwards."""

    USER_FILE = layout.kovant_file(HOME, "preferencias.txt")
    # A package that takes the user's configuration with it when removed.
    POSTRM = "rm -rf /home/ana/.kovant"

    def prepare(self, package_scripts):
        self.start(extra_dirs=["/var/lib/dpkg"])
        stub_desktop_tools(self.sb)
        sandbox_apt(self.sb)
        r = install(self.sb, user="ana")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(launcher_version(self.sb, "ana"), VERSION)
        with tempfile.TemporaryDirectory(dir=BUILD_DIR or None) as work:
            self.sb.run(["dpkg", "-i", build_deb(work, "quilmar-kovant", "4.0.0", scripts=package_scripts)],
                        check=True)
        self.sb.run(["mkdir", "-p", f"{HOME}/.kovant"], user="ana", check=True)
        self.sb.write(self.USER_FILE, "guardado\n", owner="ana")
        self.sb.stub("pkexec", 'exec sudo -n env "PATH=$PATH" "PKEXEC_UID=$(id -u)" "$@"')

    def saved_copies(self):
        return [n for n in os.listdir(self.sb.host_path(HOME)) if n.startswith(".kovant-copia.")]

    def test_the_saved_configuration_is_on_the_disk_of_the_home_before_anything_changes(self):
        """The saved copy is made by the user in the home and synced before the installer runs; when the
        restored files cannot be synced (as if the power went before they reached the disk) after the old
        package took the configuration with it, the copy stays and is named."""
        self.prepare({"postrm": self.POSTRM})
        order = "/tmp/ordem"
        self.sb.write(order, "", mode=0o666)
        self.sb.stub("sync", f'for a in "$@"; do\n  echo "sync $a" >> {order}\n'
                             f'  case "$a" in {HOME}/.kovant/*) exit 1;; esac\ndone\nexec /usr/bin/sync "$@"')
        installer = f"{HOME}/Quilmar-Kovant-substituto.bin"
        self.sb.write(installer, f"#!/bin/sh\necho instalador >> {order}\n"
                                 f"cat {HOME}/.kovant-copia.*/preferencias.txt >> {order}\nexit 0\n",
                      mode=0o755, owner="ana")

        kind, status, message, _ = self.probe(installer, installer, consent=False)
        self.assertEqual((kind, status), ("other", 1), message)
        self.assertNotEqual(deb_state(self.sb, "quilmar-kovant"), "ii")
        [copy] = self.saved_copies()
        copy = f"{HOME}/{copy}"
        self.assertIn(f"Falha ao restaurar a configuração em {HOME}/.kovant; cópia mantida em {copy}\n",
                      self.install_log())
        self.assertEqual(self.sb.read(f"{copy}/preferencias.txt"), "guardado\n")
        self.assertEqual(os.stat(self.sb.host_path(copy)).st_uid, self.sb.user_ids("ana")[0])

        seen = self.sb.read(order).splitlines()
        before = seen[:seen.index("instalador")]
        for synced in (f"{copy}/preferencias.txt", f"{copy}/", HOME):
            self.assertIn(f"sync {synced}", before)
        self.assertEqual(seen[seen.index("instalador") + 1], "guardado")
        self.assertEqual({c.uid for c in self.sb.calls("sync")}, {self.sb.user_ids("ana")[0]})

    def test_failures_keep_the_package_and_the_configuration(self):
        failing = f"{HOME}/Quilmar-Kovant-falha.bin"
        cases = [
            # name, the package's scripts, installer, kind, status, package installed after, text in the details
            ("o instalador falha", {"postrm": self.POSTRM}, failing, "other", 3, True,
             "O instalador falhou (código 3): versões anteriores mantidas"),
            ("a remoção do pacote falha", {"prerm": "echo 'prerm recusou' >&2; exit 1", "postrm": self.POSTRM},
             INSTALLER, "other", 100, True, "Falha ao remover a versão anterior (código 100)"),
            ("tudo certo", {"postrm": self.POSTRM}, INSTALLER, "none", 0, False, ""),
        ]
        for name, scripts, installer, kind, status, still_installed, detail in cases:
            with self.subTest(name):
                self.prepare(scripts)
                self.sb.write(failing, "#!/bin/sh\necho 'extração interrompida' >&2\nexit 3\n", mode=0o755,
                              owner="ana")
                got_kind, got_status, message, _ = self.probe(installer, installer, consent=False)
                self.assertEqual((got_kind, got_status), (kind, status), message)
                self.assertIn(detail, message)
                self.assertEqual(deb_state(self.sb, "quilmar-kovant") == "ii", still_installed)
                self.assertEqual(self.sb.read(self.USER_FILE), "guardado\n")
                self.assertEqual(os.stat(self.sb.host_path(self.USER_FILE)).st_uid, self.sb.user_ids("ana")[0])
                self.assertIn(f"Configuracao restaurada em {HOME}/.kovant\n", self.install_log())
                self.assertEqual(self.saved_copies(), [], "the saved copy is deleted once it is back")
                self.assertEqual(self.leftovers(), [])
                self.assertEqual(launcher_version(self.sb, "ana"), VERSION)


if __name__ == "__main__":
    unittest.main()
