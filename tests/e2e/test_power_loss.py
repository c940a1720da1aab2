"""A power loss at any moment of a run leaves the old state or the new one on the disk, never an empty or
partial file: /opt, /etc, /home and the menu entries lie on ext4 in a loop-mounted image file, copies of
that file are taken while the program runs and in the seconds after it returned (before the kernel writes
back what it holds in memory), and each copy is replayed by e2fsck and read back. Each row is one program
run; every copy must hold, for each watched path, what the synced disk held before the run or after it."""

import json
import os
import threading
import unittest

from crash_image import MIN_COPIES, CrashImage, differences
from desktop_session import SHOTS, DesktopSession, steps_of
from install_env import INSTALLER, stub_desktop_tools
from installer_case import NO_TELEMETRY, build_file, bundle_entries
from keyed_builds import build_installers, bundle_of, test_key
from sandbox import Sandbox
from uninstaller_env import UNINSTALLER, pkexec_runs_script
from webserver import refused_url
import layout

HERE = os.path.dirname(os.path.abspath(__file__))
ARTIFACTS = build_file("artifacts", "power-loss")
RELVANE = build_file("installers", "linux", "cmd", "relvane", "relvane")

USER = "ana"
HOME = f"/home/{USER}"
OLD, NEW = "4.5.1", "4.6.0"
WATCHED = [layout.TARGET, layout.LAUNCHER] + layout.installed_entries(HOME)


def install_argv(installer):
    return [installer, NO_TELEMETRY, "--install"]


class PowerLoss(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.old_installer, cls.new_installer = build_installers(test_key()[2], [OLD, NEW])

    def prepared(self):
        """A sandbox on the image with the desktop user; returns (sandbox, image)."""
        sb = Sandbox()
        sb.start()
        self.addCleanup(sb.close)
        stub_desktop_tools(sb, xdg_output=f"{HOME}/Desktop")
        pkexec_runs_script(sb)
        sb.add_user(USER)
        sb.run(["mkdir", "-p", f"{HOME}/Desktop"], user=USER, check=True)
        return sb, CrashImage(sb)

    def install(self, sb, installer):
        r = sb.run(install_argv(installer), env={"SUDO_USER": USER}, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def assert_complete(self, tree, bundle):
        """The reference tree holds every file of the bundle with the bundle's content."""
        self.assertIsInstance(tree, dict)
        wrong = [e["name"] for e in bundle_entries(bundle)
                 if e["kind"] == "f" and tree.get(e["name"], [""])[0] != "file:" + e["sha256"]]
        self.assertEqual(wrong, [], "the synced installation differs from its bundle")

    def assert_old_or_new(self, disk, copies, before, after, watched=WATCHED):
        """Every copy holds, for each watched path, its state before or after the run; the launcher link
        never leads to a missing tree."""
        self.assertGreaterEqual(len(copies), MIN_COPIES)
        problems = {}  # (path, what is wrong) -> the moments of the copies that hold it
        broken = 0
        for copy, held in zip(copies, disk.replay_all(copies, watched)):
            found = [(p, why) for p in watched if (why := differences(held[p], [before[p], after[p]]))]
            if held.get(layout.LAUNCHER) is not None and held[layout.TARGET] is None:
                found.append((layout.LAUNCHER, "leads to a missing tree"))
            broken += bool(found)
            for key in found:
                problems.setdefault(key, []).append(copy.moment)
        during = sum(c.moment.startswith("durante") for c in copies)
        print(f"\n  cópias: {len(copies)} ({during} durante a execução), com estado misto ou vazio: {broken}")
        report = [f"{path} in {len(moments)} copies ({', '.join(moments)}): {why}"
                  for (path, why), moments in problems.items()]
        self.assertFalse(report, f"{broken} of {len(copies)} copies hold neither the old state nor the new:\n"
                         + "\n".join(report))

    # ------------------------------------------------------------------ rows

    def test_first_installation(self):
        sb, disk = self.prepared()
        before = disk.state(WATCHED)
        copies, r = disk.copies_of_run(install_argv(self.new_installer), env={"SUDO_USER": USER})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        after = disk.state(WATCHED)
        self.assert_complete(after[layout.TARGET], bundle_of(NEW))
        self.assert_old_or_new(disk, copies, before, after)

    def test_update_over_a_working_installation(self):
        sb, disk = self.prepared()
        self.install(sb, self.old_installer)
        before = disk.state(WATCHED)
        self.assert_complete(before[layout.TARGET], bundle_of(OLD))
        copies, r = disk.copies_of_run(install_argv(self.new_installer), env={"SUDO_USER": USER})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        after = disk.state(WATCHED)
        self.assert_complete(after[layout.TARGET], bundle_of(NEW))
        self.assert_old_or_new(disk, copies, before, after)

    def test_uninstallation(self):
        sb, disk = self.prepared()
        self.install(sb, INSTALLER)
        before = disk.state(WATCHED)
        # As "sudo -E" leaves it: root with the desktop user's home; every item, confirmed.
        copies, r = disk.copies_of_run([UNINSTALLER], env={"HOME": HOME}, input="all\ns\n")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        after = disk.state(WATCHED)
        self.assertIsNone(after[layout.TARGET], r.stdout)
        self.assertNotEqual(after["/etc/hosts"], before["/etc/hosts"])
        self.assert_old_or_new(disk, copies, before, after)

    def test_preferences_written_by_the_assistant(self):
        sb, disk = self.prepared()
        config = layout.update_config(HOME)
        sb.run(["mkdir", "-p", f"{HOME}/.kovant"], user=USER, check=True)
        sb.write(config, '{\n  "always_update": false\n}', owner=USER)
        sb.write("/tmp/notas.md", f"# {NEW}\n")
        before = disk.state([config])
        # As the launcher starts it with an offer; "Agora não" with the snooze box writes the preferences.
        argv = [RELVANE, f"--current-version={OLD}", f"--new-version={NEW}", "--changelog-file=/tmp/notas.md",
                f"--config-path={config}", f"--output-dir={HOME}/Downloads",
                f"--download-url={refused_url(f'/{NEW}/Quilmar-Kovant-{NEW}-Linux-x86_64.bin')}"]
        params = {"argv": argv, "tick": [f"Não perguntar sobre a versão {NEW} pelos próximos 30 dias"],
                  "press": ["Agora não"]}
        with DesktopSession(sb, USER, ARTIFACTS) as desk:
            result = {}
            driver = threading.Thread(target=lambda: result.update(run=desk.drive(
                os.path.join(HERE, "update_cycle_driver.py"), "direct", SHOTS, json.dumps(params))))
            driver.start()
            # A window driven through the accessibility bus takes seconds: copies further apart.
            copies = disk.copies_around(driver.is_alive, spacing=0.5)
            driver.join()
        self.assertIn("exit 0", steps_of(result["run"]), result["run"].stdout + result["run"].stderr)
        after = disk.state([config])
        self.assertNotEqual(after[config], before[config], "the preferences were not written")
        self.assert_old_or_new(disk, copies, before, after, [config])


if __name__ == "__main__":
    unittest.main()
