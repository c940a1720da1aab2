"""What quilmar-uninstaller lists as installations, for each kind of file and package it knows."""

import os
import unittest

from sandbox import Sandbox
from uninstaller_env import NOTHING_FOUND, listed, run_cli
import layout


def setup_files(sb, home, entries):
    """entries: (path, kind) with kind "file", "dir", or "link:<target>"; "~" is the home."""
    for path, kind in entries:
        path = path.replace("~", home, 1)
        if kind == "dir":
            sb.run(["mkdir", "-p", path], check=True)
        elif kind.startswith("link:"):
            sb.run(["mkdir", "-p", os.path.dirname(path)], check=True)
            sb.run(["ln", "-s", kind[5:], path], check=True)
        else:
            sb.write(path, "x", mode=0o755)


CLEAN = "rm -rf /opt/* /usr/local/bin/* /home/ana/Applications /home/ana/.local/bin"


class Detection(unittest.TestCase):
    def test_table(self):
        home = "/home/ana"
        cases = [
            ("nothing installed", [], []),
            ("the installer's link", [(layout.LAUNCHER_IN_TREE, "file"),
                                      (layout.LAUNCHER,
                                       "link:" + layout.LAUNCHER_IN_TREE)],
             ["1) [Instalador] Quilmar Kovant (SFX)"]),
            ("the installer's link dangling", [(layout.LAUNCHER,
                                                "link:" + layout.LAUNCHER_IN_TREE)], []),
            ("the installer's tree parked by a run cut short, its link dangling",
             [(layout.PARKED_TARGET + "/quilmar-kovant", "file"), (layout.LAUNCHER, "link:" + layout.LAUNCHER_IN_TREE)],
             ["1) [Instalador] Quilmar Kovant (SFX)"]),
            ("a stand-alone copy in /usr/local/bin, case kept", [("/usr/local/bin/Quilmar-Kovant", "file")],
             ["1) [Isolado] Quilmar-Kovant"]),
            ("a script named after the launcher", [("/usr/local/bin/quilmar-kovant.sh", "file")], []),
            ("another product's application image is not ours",
             [("~/Applications/Some-Tool.AppImage", "file"), ("/opt/krita.appimage", "file")], []),
            ("an application image that names the product, any case",
             [("~/Applications/Some-Tool.AppImage", "file"), ("~/Applications/QUILMAR-4.0.AppImage", "file")],
             ["1) [AppImage] QUILMAR-4.0.AppImage"]),
            ("an old-format file shows its path", [("/opt/quilmar-old.", "file")],
             ["1) [] quilmar-old. - /opt/quilmar-old."]),
            ("depth one only", [("/opt/sub/quilmar-kovant", "file"), ("/opt/quilmar-kovant.d/kovant-signer", "file")],
             []),
            ("a link judged by its own name, never entered",
             [("/opt/real", "dir"), ("/opt/real/quilmar-kovant", "file"), ("/opt/kovant-signer", "link:/opt/real")],
             ["1) [Isolado] kovant-signer"]),
            ("a directory named like an installation is not one", [("/opt/quilmar-kovant", "dir")], []),
            ("every folder, in order, names in byte order",
             [("~/.local/bin/kovant-signer", "file"), ("~/Applications/b-kovant.appimage", "file"),
              ("~/Applications/A-Quilmar.AppImage", "file"), ("/usr/local/bin/kovant.", "file"),
              ("/opt/quilmar-kovant", "file"), ("/opt/Kovant-Signer", "file"),
              (layout.LAUNCHER_IN_TREE, "file"),
              (layout.LAUNCHER, "link:" + layout.LAUNCHER_IN_TREE)],
             ["1) [Instalador] Quilmar Kovant (SFX)", "2) [Isolado] Kovant-Signer", "3) [Isolado] quilmar-kovant",
              "4) [] kovant. - /usr/local/bin/kovant.", "5) [AppImage] A-Quilmar.AppImage", "6) [AppImage] b-kovant.appimage",
              "7) [Isolado] kovant-signer"]),
        ]
        with Sandbox(extra_dirs=["/usr/local/bin"]) as sb:
            sb.add_user("ana")
            for what, entries, expected in cases:
                with self.subTest(what):
                    sb.run(["sh", "-c", CLEAN], check=True)
                    setup_files(sb, home, entries)
                    r = run_cli(sb, "q\n", home=home)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    if expected:
                        self.assertIn(f"Foram encontrados {len(expected)} itens:\n", r.stdout)
                        self.assertEqual(listed(r.stdout), expected)
                    else:
                        self.assertEqual(r.stdout, NOTHING_FOUND)

    def test_packages(self):
        with Sandbox() as sb:
            sb.write("/opt/quilmar-kovant", "x", mode=0o755)
            sb.stub("dpkg-query", 'printf "quilmar-kovant\\t4.0.0\\n"', record=False)
            sb.stub("rpm", 'printf "bash-5.2-1.x86_64\\nquilmar-kovant-4.1-1.x86_64\\nQUILMAR-KOVANT-extra-1-1\\n"',
                    record=False)
            with self.subTest("files first, then Debian, then RPM in the query's order"):
                r = run_cli(sb, "q\n")
                self.assertEqual(listed(r.stdout), [
                    "1) [Isolado] quilmar-kovant",
                    "2) [Debian] quilmar-kovant - pacote: quilmar-kovant",
                    "3) [RPM] quilmar-kovant-4.1-1.x86_64 - pacote: quilmar-kovant-4.1-1.x86_64",
                    "4) [RPM] QUILMAR-KOVANT-extra-1-1 - pacote: QUILMAR-KOVANT-extra-1-1"])
            with self.subTest("dpkg-query and rpm missing"):
                os.unlink(os.path.join(sb.stub_dir, "dpkg-query"))
                os.unlink(os.path.join(sb.stub_dir, "rpm"))
                path = sb.path_without(["dpkg-query", "rpm"])
                r = run_cli(sb, "q\n", env={"PATH": path})
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(listed(r.stdout), ["1) [Isolado] quilmar-kovant"])
                self.assertEqual(r.stderr, "")


if __name__ == "__main__":
    unittest.main()
