"""An update killed at any system call of its switch or of the writes of its entries leaves an installation
that starts, old or new and never a mix of the two, with its launcher link and whole entries; the next run
completes the update. The calls are those of a recorded run of the same update (strace), from just before
the new tree is switched in to the end; each row restores the earlier installation and kills the
installer (SIGKILL, injected by strace) at one of them."""

import re
import unittest

from crash_image import differences, state_of
from install_env import launcher_version, stub_desktop_tools
from installer_case import NO_TELEMETRY
from keyed_builds import build_installers, test_key
from sandbox import Sandbox
from syscall_kills import kill_argv, kill_points, main_calls, trace_argv
import layout

USER = "ana"
HOME = f"/home/{USER}"
OLD, NEW = "4.5.1", "4.6.0"
SAVED = "/root/instalacao-anterior.tar"
TRACE = "/root/strace"
ENTRIES = layout.installed_entries(HOME)
WATCHED = [layout.TARGET, layout.LAUNCHER] + ENTRIES
RESTORED = [layout.KOVANT_DIR] + ENTRIES

# The switch: a rename that names the installed tree itself.
SWITCH = re.compile(r'^rename(at2?)?\(.*("' + re.escape(layout.TARGET) + r'"|<' + re.escape(layout.TOOL_DIR)
                    + r'>, "' + re.escape(layout.TARGET.rsplit("/", 1)[1]) + '")')
# Below a tree other than the installed one (the parked old tree, a staged one): its removal.
OTHER_TREE = re.compile(r"^unlinkat\(\d+<" + re.escape(layout.TOOL_DIR) + r"/\.")
# The copy of the installer file kept beside the tree: tens of megabytes written in pieces under a
# temporary name, every piece alike; its first write stands for all of them.
KEPT_COPY = re.compile(r"^write\(\d+<" + re.escape(layout.TOOL_DIR) + r"/instalador/")
LOGS = re.compile(re.escape(HOME) + r"/\.kovant/")
# A file being replaced, under its temporary name (".launch-uninstaller.sh.<16 hex>.tmp"): a kill may leave
# it beside the whole file; the next run removes it.
TEMPORARY = re.compile(r"(^|/)\.[^/]+\.[0-9a-f]{16}\.tmp$")


def worth_killing(seen_removal):
    """The calls that change what is installed: not the progress lines, the logs or reads; of the
    removal of another tree and of the kept copy of the installer file only the first call."""
    def keep(name, line):
        if LOGS.search(line) or re.match(r"^write\(\d+<(pipe|socket|/dev/)", line):
            return False
        if name == "openat" and not re.search(r"O_WRONLY|O_RDWR|O_CREAT", line):
            return False
        for bulk in (OTHER_TREE, KEPT_COPY):
            if bulk.match(line):
                if any(bulk.match(seen) for seen in seen_removal):
                    return False
                seen_removal.append(line)
        return True
    return keep


def without_temporaries(states):
    """The states with the temporary files left inside the trees taken out."""
    return {p: {k: v for k, v in s.items() if not TEMPORARY.search(k)} if isinstance(s, dict) else s
            for p, s in states.items()}


class KillAtSyscalls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        old_installer, new_installer = build_installers(test_key()[2], [OLD, NEW])
        cls.argv = [new_installer, NO_TELEMETRY, "--install"]
        cls.sb = sb = Sandbox()
        sb.start()
        try:
            stub_desktop_tools(sb, xdg_output=f"{HOME}/Desktop")
            sb.add_user(USER)
            sb.run(["mkdir", "-p", f"{HOME}/Desktop"], user=USER, check=True)
            sb.run([old_installer, NO_TELEMETRY, "--install"], env={"SUDO_USER": USER}, check=True, timeout=300)
            sb.run(["tar", "-cpPf", SAVED, "--ignore-failed-read"] + RESTORED, check=True)
            cls.old = cls.states()
            sb.run(["mkdir", TRACE], check=True)
            sb.run(trace_argv(cls.argv, TRACE + "/t"), env={"SUDO_USER": USER}, check=True, timeout=300)
            cls.new = cls.states()
            cls.points = kill_points(main_calls(sb.host_path(TRACE), new_installer), SWITCH.match,
                                     worth_killing([]))
        except BaseException:
            sb.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.sb.close()

    @classmethod
    def states(cls):
        return {p: state_of(cls.sb.host_path(p)) for p in WATCHED}

    def restore(self):
        self.sb.run(["sh", "-c", 'rm -rf "$@" && tar -xpPf ' + SAVED, "sh"] + RESTORED, check=True)

    def wrong(self, held, allowed):
        """Each watched path that holds none of the allowed states, with why."""
        return [f"{p}: {why}" for p in WATCHED if (why := differences(held[p], [a[p] for a in allowed]))]

    def test_each_kill_leaves_a_starting_installation_that_the_next_run_updates(self):
        self.assertGreater(len(self.points), 10, "the recorded run shows no switch to kill in")
        failed = 0
        for point in self.points:
            with self.subTest(str(point)):
                self.restore()
                r = self.sb.run(kill_argv(point, self.argv), env={"SUDO_USER": USER}, timeout=300)
                self.assertNotEqual(r.returncode, 0, "the installer was not killed")
                problems = self.wrong(without_temporaries(self.states()), [self.old, self.new])
                version = launcher_version(self.sb, USER)
                if version not in (OLD, NEW):
                    problems.append(f"the installed launcher does not start the signer ({version})")

                r = self.sb.run(self.argv, env={"SUDO_USER": USER}, timeout=300)
                if r.returncode != 0:
                    problems.append(f"the next run failed ({r.returncode}): {r.stderr[-300:]}")
                problems += [f"after the next run: {p}" for p in self.wrong(self.states(), [self.new])]
                if launcher_version(self.sb, USER) != NEW:
                    problems.append(f"after the next run the launcher does not start {NEW}")
                failed += bool(problems)
                self.assertFalse(problems, "\n".join(problems))
        print(f"\n  pontos de morte: {len(self.points)}, instalação quebrada em: {failed}")


if __name__ == "__main__":
    unittest.main()
