"""The installer file, run for real in a sandbox: as root, as a user elevated through sudo, and the
installed tree it leaves."""

import io
import itertools
import os
import stat
import subprocess
import tarfile
import unittest

from installer_case import (AUTOSTART_ANSWER, BUNDLE, INSTALLER, LINK, NO_TELEMETRY, TARGET, VERSION, assert_in_order, banner,
                            bundle_entries, fatal_text, final_block, progress_text, sha256_of)
from sandbox import Sandbox
import layout
import zstd_frames

ELEVATING = "Privilégios de root são necessários. Solicitando elevação...\n"
DESTINATION = f"Diretório de destino: {TARGET}\n\n"
EXTRACTING = "Extraindo arquivos...\n"
SHORTCUTS = "Criando atalhos...\n"
PROGRAMS = ["quilmar-kovant", "relvane", "quilmar-uninstaller"]


def jre_file_mode(name, archived):
    """The permission walk: programs in a "bin" directory and shared objects 0755, the rest 0644 with the
    execute bits that the archive gave them."""
    if os.path.basename(os.path.dirname(name)) == "bin" or name.endswith(".so"):
        return 0o755
    return 0o644 | (archived & 0o111)


# Only a PNG file is taken as an icon.
OWN_ICON = b"\x89PNG\r\n\x1a\n" + "ícone próprio".encode()


class InstalledTree(unittest.TestCase):
    """One installation as root with --install, checked against the bundle entry by entry."""

    @classmethod
    def setUpClass(cls):
        cls.entries = bundle_entries()
        cls.sb = Sandbox()
        cls.sb.start()
        # An earlier JAR, a file that is not the bundle's and a link in the way of the new one.
        cls.sb.write(f"{TARGET}/lib/kovant-signer-4.4.0.jar", "antigo")
        cls.sb.write(f"{TARGET}/lib/plugins/extra.jar", "plugin")
        cls.sb.run(["ln", "-s", "/nada", LINK], check=True)
        cls.sb.write("/tmp/icone.png", OWN_ICON, mode=0o600)
        cls.result = cls.sb.run(["sh", "-c", 'umask 022 && exec "$@"', "sh", INSTALLER, "--install", "--debug",
                                 NO_TELEMETRY, "--icon-source", "/tmp/icone.png", "--name=Outro Nome",
                                 "--uninstaller-source", "/qualquer"])

    @classmethod
    def tearDownClass(cls):
        cls.sb.close()

    def host(self, rel):
        return self.sb.host_path(os.path.join(TARGET, rel))

    def test_output_and_status(self):
        r = self.result
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(banner() + DESTINATION + EXTRACTING), r.stdout)
        self.assertNotIn("Usuário detectado", r.stdout)  # root ran it, no SUDO_USER
        assert_in_order(self, r.stdout, [EXTRACTING, SHORTCUTS])
        self.assertTrue(r.stdout.endswith(final_block()), r.stdout)
        assert_in_order(self, r.stderr, [
            progress_text(len(self.entries)),
            f"[DEBUG] ajustando permissões da JRE em {TARGET}/jre_amd64\n",
            f"[DEBUG] symlink: {LINK} → {TARGET}/quilmar-kovant\n",
            f"[DEBUG] instalando ícone customizado: /tmp/icone.png\n",
        ])
        self.assertNotIn("ERRO", r.stderr)

    def test_the_installer_file_is_kept_beside_the_tree(self):
        kept = layout.KEPT_INSTALLER_DIR
        name = f"Quilmar-Kovant-{VERSION}-Linux-x86_64.bin"
        self.assertEqual(os.listdir(self.sb.host_path(kept)), [name])
        st = os.stat(self.sb.host_path(f"{kept}/{name}"))
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (0, 0o644))
        self.assertEqual(sha256_of(self.sb.host_path(f"{kept}/{name}")), sha256_of(INSTALLER))

    def test_tree_matches_the_bundle(self):
        icon = "kovant-signer.png"
        for e in self.entries:
            name = e["name"]
            path = self.host(name)
            st = os.lstat(path)
            mode = stat.S_IMODE(st.st_mode)
            with self.subTest(name=name):
                if e["kind"] == "d":
                    self.assertTrue(stat.S_ISDIR(st.st_mode))
                    self.assertEqual(mode, e["mode"] | 0o755)
                elif e["kind"] == "l":
                    self.assertTrue(stat.S_ISLNK(st.st_mode))
                    self.assertEqual(os.readlink(path), e["link"])
                else:
                    self.assertTrue(stat.S_ISREG(st.st_mode))
                    if name == icon:
                        continue  # replaced by --icon-source, below
                    self.assertEqual(sha256_of(path), e["sha256"])
                    if name.startswith("jre_amd64/"):
                        self.assertEqual(oct(mode), oct(jre_file_mode(name, e["mode"])))
                    else:
                        self.assertEqual(oct(mode), oct(e["mode"] & ~0o022))  # through the umask

        # The runtime's own rules, whatever the archive says.
        for rel, mode in [("jre_amd64/bin/java", 0o755), ("jre_amd64/lib/server/libjvm.so", 0o755),
                          ("jre_amd64/lib/jspawnhelper", 0o755), ("jre_amd64", 0o755), ("jre_amd64/lib", 0o755),
                          ("quilmar-kovant", 0o755)]:
            self.assertEqual(oct(stat.S_IMODE(os.stat(self.host(rel)).st_mode)), oct(mode), rel)

        # --icon-source copied over the icon, in place.
        with open(self.host(icon), "rb") as f:
            self.assertEqual(f.read(), OWN_ICON)
        self.assertEqual(stat.S_IMODE(os.stat(self.host(icon)).st_mode), 0o644)

    def test_earlier_jar_removed_and_link(self):
        self.assertEqual(sorted(os.listdir(self.host("lib"))), [".gitignore", f"kovant-signer-{VERSION}.jar", "plugins"])
        self.assertEqual(sorted(os.listdir(self.host("lib/plugins"))), [".gitignore", "extra.jar"])
        link = self.sb.host_path(LINK)
        self.assertEqual(os.readlink(link), f"{TARGET}/quilmar-kovant")  # absolute
        self.assertEqual(stat.S_IMODE(os.stat(self.sb.host_path(layout.TOOL_DIR)).st_mode), 0o755)
        self.assertEqual(stat.S_IMODE(os.stat(self.sb.host_path(layout.KOVANT_DIR)).st_mode), 0o755)
        # The launcher is reachable through the link, as the menu entries run it.
        r = self.sb.run(["sh", "-c", f"readlink -f {LINK} && test -x {LINK}"])
        self.assertEqual((r.returncode, r.stdout), (0, f"{TARGET}/quilmar-kovant\n"))


class RestrictiveUmask(unittest.TestCase):
    def test_installed_files_are_readable_by_users(self):
        # Root's mask of 077 must not leave the program unusable for the people who run it.
        with Sandbox() as sb:
            sb.add_user("alice")
            r = sb.run(["sh", "-c", 'umask 077 && exec "$@"', "sh", INSTALLER, "--install", NO_TELEMETRY])
            self.assertEqual(r.returncode, 0, r.stderr)
            for rel, mode in [(layout.KOVANT_DIR, 0o755), (layout.TOOL_DIR, 0o755), (TARGET, 0o755),
                              (f"{TARGET}/lib", 0o755), (f"{TARGET}/lib/kovant-signer-{VERSION}.jar", 0o644),
                              (f"{TARGET}/quilmar-kovant", 0o755), (f"{TARGET}/CHANGELOG.md", 0o644),
                              (f"{TARGET}/lib/.gitignore", 0o755), (f"{TARGET}/usr/share", 0o755)]:
                self.assertEqual(oct(stat.S_IMODE(os.stat(sb.host_path(rel)).st_mode)), oct(mode), rel)
            r = sb.run(["sh", "-c", f"test -r {TARGET}/lib/kovant-signer-{VERSION}.jar && test -x {LINK}"],
                       user="alice")
            self.assertEqual(r.returncode, 0)


class BundleTable(unittest.TestCase):
    """The bundle that the build packs: names, kinds and modes of the table, in the GNU tar form."""

    def test_top_level_entries(self):
        entries = {e["name"]: e for e in bundle_entries()}
        expected = {
            ".": ("d", 0o755),
            "lib": ("d", 0o755),
            f"lib/kovant-signer-{VERSION}.jar": ("f", 0o644),
            "lib/plugins": ("d", 0o755),
            "lib/.gitignore": ("f", 0o775),
            "lib/plugins/.gitignore": ("f", 0o775),
            "jre_amd64": ("d", 0o755),
            "kovant-signer.png": ("f", 0o664),
            "desinstalador-icon.png": ("f", 0o664),
            "instalador-icon.png": ("f", 0o664),
            "CHANGELOG.md": ("f", 0o664),
            "TermoDeUsoQuilmarKOVANT.md": ("f", 0o664),
            "kovant-signer.desktop": ("f", 0o664),
            "usr": ("d", 0o755),
            "usr/bin": ("d", 0o755),
            "usr/share": ("d", 0o755),
            "usr/share/applications": ("d", 0o755),
            "usr/share/applications/kovant-signer.desktop": ("f", 0o664),
            "usr/share/applications/kovant-signer-uninstall.desktop": ("f", 0o664),
            "usr/share/icons": ("d", 0o755),
            "usr/share/icons/hicolor": ("d", 0o755),
            "usr/share/icons/hicolor/256x256": ("d", 0o755),
            "usr/share/icons/hicolor/256x256/apps": ("d", 0o755),
            "usr/share/icons/hicolor/256x256/apps/kovant-signer-uninstall.png": ("f", 0o664),
            ".DirIcon": ("l", 0o777),
        }
        expected.update({p: ("f", 0o755) for p in PROGRAMS})
        outside_jre = {n for n in entries if not n.startswith("jre_amd64/")}
        self.assertEqual(sorted(outside_jre), sorted(expected))
        for name, (kind, mode) in expected.items():
            self.assertEqual((entries[name]["kind"], oct(entries[name]["mode"])), (kind, oct(mode)), name)
        self.assertEqual(entries[".DirIcon"]["link"], "kovant-signer.png")
        self.assertEqual(entries["lib/.gitignore"]["size"], len("*.jar\n"))
        self.assertEqual(entries["lib/plugins/.gitignore"]["size"], 0)
        for png in ["kovant-signer.png", "desinstalador-icon.png", "instalador-icon.png"]:
            self.assertEqual(entries[png]["kind"], "f")
        self.assertEqual(entries["usr/share/icons/hicolor/256x256/apps/kovant-signer-uninstall.png"]["sha256"],
                         entries["desinstalador-icon.png"]["sha256"])
        self.assertEqual(entries["usr/share/applications/kovant-signer.desktop"]["sha256"],
                         entries["kovant-signer.desktop"]["sha256"])
        self.assertTrue(all(e["uid"] == 1000 and e["uname"] == "" for e in entries.values()))

        jre = [e for n, e in entries.items() if n.startswith("jre_amd64/")]
        self.assertTrue(any(e["kind"] == "l" and e["link"].startswith("../java.base/") for e in jre))
        self.assertIn("jre_amd64/bin/java", entries)
        self.assertIn("jre_amd64/lib/server/libjvm.so", entries)

    def test_archive_form(self):
        with open(BUNDLE, "rb") as f:
            data = f.read()
        # A skippable frame naming the version comes first; zstd itself passes over it.
        version, *parts = zstd_frames.frames(data)
        self.assertTrue(version.skippable)
        self.assertIn(VERSION.encode(), data[8:version.length])
        # Then the archive in several frames, each with its size and checksum.
        self.assertGreater(len(parts), 1)
        for frame in parts:
            self.assertFalse(frame.skippable)
            self.assertTrue(frame.checksum, f"frame at {frame.offset} without a content checksum")
            self.assertIsNotNone(frame.content_size, f"frame at {frame.offset} without its size")
        tar = subprocess.run(["zstd", "-dcq", BUNDLE], capture_output=True, check=True).stdout
        self.assertEqual(sum(f.content_size for f in parts), len(tar))
        self.assertEqual(tar[257:265], b"ustar  \0")  # GNU magic
        self.assertEqual(tar[:2], b"./")
        self.assertEqual(len(tar) % 10240, 0)
        names = subprocess.run(["tar", "-t"], input=tar, capture_output=True, check=True).stdout.decode()
        self.assertTrue(all(n.startswith("./") for n in names.splitlines()))
        # The frames start at entries, and the signer's JAR has one of its own: a patch from the earlier
        # release then carries little more than what changed in it.
        starts = set(itertools.accumulate((f.content_size for f in parts), initial=0))
        with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
            members = archive.getmembers()
        self.assertTrue(starts <= {m.offset for m in members} | {len(tar)}, "a frame starts inside an entry")
        [jar] = [i for i, m in enumerate(members) if m.name == f"./lib/kovant-signer-{VERSION}.jar"]
        self.assertIn(members[jar].offset, starts)
        self.assertIn(members[jar + 1].offset, starts)

    def test_desktop_entries(self):
        def member(name):
            return subprocess.run(["tar", "-xO", "--zstd", "-f", BUNDLE, name], capture_output=True,
                                  check=True).stdout.decode()
        self.assertEqual(member("./kovant-signer.desktop"),
                         "[Desktop Entry]\nName=Quilmar Kovant\n"
                         "Comment=Aplicação para assinatura digital ICP-Brasil\nTryExec=quilmar-kovant\n"
                         "Exec=quilmar-kovant\nIcon=kovant-signer\nType=Application\n"
                         "Categories=Network;Office;Utility;\nTerminal=false\nStartupNotify=true\n"
                         "StartupWMClass=org-varunel-signer-kovant-desktop-Main\n"
                         "X-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-Delay=5\n")
        self.assertEqual(member("./usr/share/applications/kovant-signer-uninstall.desktop"),
                         "[Desktop Entry]\nType=Application\nName=Quilmar Kovant - Desinstalar\n"
                         "Comment=Remover Quilmar Kovant\nExec=quilmar-uninstaller --gui\n"
                         "Icon=kovant-signer-uninstall\nTerminal=false\nCategories=Utility;System;\n")
        self.assertEqual(member("./lib/.gitignore"), "*.jar\n")


class Elevation(unittest.TestCase):
    """A normal user runs the file; it re-runs itself through the real sudo."""

    def setUp(self):
        self.sb = Sandbox()
        self.sb.start()
        self.addCleanup(self.sb.close)
        self.sb.add_user("alice")
        self.sb.allow_sudo("alice")
        self.sb.stub("sudo", 'exec /usr/bin/sudo "$@"')
        self.self_path = os.path.realpath(INSTALLER)

    def test_terminal_path_through_sudo(self):
        args = [NO_TELEMETRY, "--name", "x y"]
        r = self.sb.run([INSTALLER] + args, user="alice", input=AUTOSTART_ANSWER)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(banner() + ELEVATING + banner()
                                            + "Usuário detectado   : alice (/home/alice)\n" + DESTINATION),
                        r.stdout)
        self.assertTrue(r.stdout.endswith(final_block()))
        self.assertEqual([c.args for c in self.sb.calls("sudo")], [[self.self_path] + args])
        self.assertTrue(os.path.isfile(self.sb.host_path(f"{TARGET}/lib/kovant-signer-{VERSION}.jar")))
        self.assertEqual(os.stat(self.sb.host_path(TARGET)).st_uid, 0)

    def test_install_option_elevates_without_the_message(self):
        r = self.sb.run([INSTALLER, "--install", NO_TELEMETRY], user="alice")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(ELEVATING, r.stdout)
        self.assertTrue(r.stdout.startswith(banner() + banner() + "Usuário detectado   : alice (/home/alice)\n"))
        self.assertEqual([c.args for c in self.sb.calls("sudo")], [[self.self_path, "--install", NO_TELEMETRY]])

    def test_status_of_the_elevated_run(self):
        # The tool's exit status is passed on; ended by a signal gives 255.
        for body, status in [("exit 0", 0), ("exit 3", 3), ("exit 126", 126), ("kill -KILL $$", 255)]:
            with self.subTest(body=body):
                self.sb.stub("sudo", body)
                r = self.sb.run([INSTALLER, "--install", NO_TELEMETRY], user="alice")
                self.assertEqual(r.returncode, status)
                self.assertEqual(r.stdout, banner())
        self.assertFalse(self.sb.exists(TARGET))

    def test_no_privilege_tool(self):
        path = self.sb.path_without(["sudo", "pkexec"])
        os.unlink(os.path.join(self.sb.stub_dir, "sudo"))
        r = self.sb.run([INSTALLER, NO_TELEMETRY, "-debug"], user="alice", env={"PATH": path})
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, banner() + ELEVATING)
        self.assertEqual(r.stderr, fatal_text(f"é necessário executar como root.\nUse: sudo {INSTALLER} "
                                              f"{NO_TELEMETRY} -debug"))

        # With a display, pkexec is the second choice (the --install path has no hand-over).
        self.sb.stub("pkexec", "exit 7")
        r = self.sb.run([INSTALLER, "--install", NO_TELEMETRY], user="alice", env={"PATH": path, "DISPLAY": ":9"})
        self.assertEqual(r.returncode, 7)
        self.assertEqual([c.args for c in self.sb.calls("pkexec")], [[self.self_path, "--install", NO_TELEMETRY]])
        # Without one, it is not tried.
        r = self.sb.run([INSTALLER, "--install", NO_TELEMETRY], user="alice", env={"PATH": path})
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(self.sb.calls("pkexec")), 1)


class RealUser(unittest.TestCase):
    """SUDO_USER and getent decide the user line (and the home that later steps use)."""

    def test_user_line(self):
        with Sandbox() as sb:
            sb.run(["useradd", "-M", "-d", "/srv/casa-de-carol", "carol"], check=True)
            no_getent = sb.path_without(["getent"])
            cases = [
                ({}, None),
                ({"SUDO_USER": ""}, None),
                ({"SUDO_USER": "carol"}, "carol (/srv/casa-de-carol)"),
                ({"SUDO_USER": "carol", "PATH": no_getent}, "carol (/home/carol)"),
                ({"SUDO_USER": "ninguem"}, "ninguem (/home/ninguem)"),  # getent fails
            ]
            for env, line in cases:
                with self.subTest(env=env):
                    r = sb.run([INSTALLER, "--install", NO_TELEMETRY], env=env)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    user_line = "" if line is None else f"Usuário detectado   : {line}\n"
                    self.assertTrue(r.stdout.startswith(banner() + user_line + DESTINATION), r.stdout)

            # What getent prints decides: five fields or fewer give /home/<user>, the sixth may be empty.
            for answer, home in [("dave:x:1:1:Dave", "/home/dave"), ("dave:x:1:1:Dave::/bin/sh", ""),
                                 ("dave:x:1:1:Dave:/outra/casa:/bin/sh:mais:campos", "/outra/casa")]:
                with self.subTest(getent=answer):
                    sb.stub("getent", f"printf '%s\\n' '{answer}'")
                    r = sb.run([INSTALLER, "--install", NO_TELEMETRY], env={"SUDO_USER": "dave"})
                    self.assertTrue(r.stdout.startswith(banner() + f"Usuário detectado   : dave ({home})\n"),
                                    r.stdout)
                    self.assertEqual(sb.calls("getent")[-1].args, ["passwd", "dave"])


if __name__ == "__main__":
    unittest.main()
