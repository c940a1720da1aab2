"""The sandbox itself: what happens inside stays inside, and a test user can really use sudo."""

import os
import tempfile
import unittest

from sandbox import PRODUCT_FILES, Sandbox, remove_product_traces


class SandboxTest(unittest.TestCase):
    def test_writes_stay_inside(self):
        probe = "qk-sandbox-probe"
        with Sandbox(extra_dirs=["/usr/local/bin"]) as sb:
            r = sb.run(["sh", "-c", f"echo x > /etc/{probe} && mkdir -p /opt/{probe} && "
                                    f"echo y > /usr/local/bin/{probe} && echo z > /tmp/{probe} && "
                                    "echo '127.0.0.1 qk.test' >> /etc/hosts"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sb.read(f"/etc/{probe}"), "x\n")
            self.assertTrue(os.path.isdir(sb.host_path(f"/opt/{probe}")))
            self.assertIn("qk.test", sb.read("/etc/hosts"))
            # /opt and /tmp start empty; /etc is a real copy.
            self.assertEqual(sorted(n for n in os.listdir(sb.host_path("/opt")) if n not in sb.kept.get("/opt", [])),
                             [probe])
            in_tmp = sb.run(["ls", "-A", "/tmp"]).stdout.split()
            self.assertEqual([n for n in in_tmp if n not in sb.kept_in_tmp], [probe])
            self.assertEqual(sb.run(["id", "-un"]).stdout, "root\n")
            root = sb.root
        for p in (f"/etc/{probe}", f"/opt/{probe}", f"/usr/local/bin/{probe}", f"/tmp/{probe}"):
            self.assertFalse(os.path.exists(p), p)
        with open("/etc/hosts") as f:
            self.assertNotIn("qk.test", f.read())
        self.assertFalse(os.path.exists(root))

    def test_product_traces_of_the_machine_left_out(self):
        """A machine where the product was installed (the README's first command) tests like a fresh one."""
        with tempfile.TemporaryDirectory() as root:
            for path in PRODUCT_FILES + ["/usr/share/applications/other.desktop"]:
                os.makedirs(os.path.dirname(root + path), exist_ok=True)
                with open(root + path, "w") as f:
                    f.write("x")
            with open(root + "/etc/hosts", "w") as f:
                f.write("127.0.0.1\tlocalhost\n# 127.0.0.1 local.quilmar-kovant.com.br\n"
                        "\n127.0.0.1\tlocal.quilmar-kovant.com.br\n::1 ip6-localhost\n")
            remove_product_traces(root)
            left = [p for p in PRODUCT_FILES + ["/usr/share/applications/other.desktop"]
                    if os.path.exists(root + p)]
            self.assertEqual(left, ["/usr/share/applications/other.desktop"])
            with open(root + "/etc/hosts") as f:
                self.assertEqual(f.read(), "127.0.0.1\tlocalhost\n# 127.0.0.1 local.quilmar-kovant.com.br\n"
                                           "::1 ip6-localhost\n")

    def test_user_sudo_and_stubs(self):
        with Sandbox() as sb:
            home = sb.add_user("alice")
            self.assertEqual(home, "/home/alice")
            self.assertTrue(os.path.isdir(sb.host_path(home)))
            r = sb.run(["sudo", "-n", "true"], user="alice")
            self.assertNotEqual(r.returncode, 0)  # no rule yet

            sb.allow_sudo("alice")
            sb.stub("sudo", 'exec /usr/bin/sudo "$@"', record_env=["HOME"])
            r = sb.run(["sh", "-c", 'id -un; echo "$HOME"; pwd; sudo -n sh -c "id -un; echo \\$SUDO_USER"'],
                       user="alice")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, "alice\n/home/alice\n/home/alice\nroot\nalice\n")
            self.assertEqual(r.stderr, "")
            calls = sb.calls("sudo")
            self.assertEqual(len(calls), 1)
            self.assertEqual(calls[0].args, ["-n", "sh", "-c", "id -un; echo $SUDO_USER"])
            self.assertEqual(calls[0].env, {"HOME": "/home/alice"})
            self.assertEqual(calls[0].uid, sb.user_ids("alice")[0])
        with open("/etc/passwd") as f:
            self.assertNotIn("\nalice:", "\n" + f.read())
        self.assertFalse(os.path.exists("/run/sudo/ts/alice"))  # sudo's time stamp stayed inside

    def test_path_without_and_environment(self):
        with Sandbox() as sb:
            r = sb.run(["sh", "-c", "command -v getent || echo missing; echo $LANG"],
                       env={"PATH": sb.path_without(["getent"]), "QK_X": "1"})
            self.assertEqual(r.stdout, "missing\nC.UTF-8\n")
            r = sb.run(["env"], env={"QK_X": "1"})
            names = sorted(line.split("=", 1)[0] for line in r.stdout.splitlines())
            self.assertEqual(names, ["HOME", "LANG", "LOGNAME", "PATH", "QK_X", "USER"])


if __name__ == "__main__":
    unittest.main()
