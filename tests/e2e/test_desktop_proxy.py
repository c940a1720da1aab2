"""The desktop's proxy, end to end: the launcher runs as a user of the sandbox in the session variables
that Debian's, Ubuntu's and KDE's display managers set, with a proxy (tinyproxy on 127.0.0.1) set only
in that desktop's settings: GNOME's through gsettings on a session bus of the user, KDE's in kioslaverc.

The download server is reachable only through the proxy: its address names a host that only the
proxy's own /etc/hosts knows (the sandbox's resolver points where nothing answers).

An automatic configuration (PAC) is evaluated by GLib's PAC runner on the session bus, which the
launcher then runs in (dbus-run-session), as in a desktop session."""

import os
import shlex
import unittest

from http_proxy import TinyProxy
from launcher_app import LauncherApp
from sandbox import Sandbox
from webserver import Nginx, refused_url

USER = "alice"
PROXY_USER = "ana"
PROXY_PASSWORD = "s3nh4-do.proxy"  # what tinyproxy accepts in its configuration
CHECK_LINE = "Verificando atualizações..."
SERVER = "downloads.kovant.test"

GNOME_XORG = {"XDG_CURRENT_DESKTOP": "GNOME", "DESKTOP_SESSION": "gnome-xorg", "GDMSESSION": "gnome-xorg",
              "XDG_SESSION_DESKTOP": "gnome-xorg", "XDG_SESSION_TYPE": "x11"}
UBUNTU = {"XDG_CURRENT_DESKTOP": "ubuntu:GNOME", "DESKTOP_SESSION": "ubuntu", "GDMSESSION": "ubuntu",
          "XDG_SESSION_DESKTOP": "ubuntu", "XDG_SESSION_TYPE": "wayland"}
KDE = {"XDG_CURRENT_DESKTOP": "KDE", "DESKTOP_SESSION": "plasma", "KDE_FULL_SESSION": "true",
       "XDG_SESSION_DESKTOP": "KDE", "XDG_SESSION_TYPE": "x11"}


class DesktopProxy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sb = Sandbox()
        cls.sb.start()
        cls.addClassCleanup(cls.sb.close)
        cls.web = Nginx().start()
        cls.addClassCleanup(cls.web.stop)
        cls.web.put("current_version_linux", "4.6.0\n")
        cls.home = cls.sb.add_user(USER)
        os.unlink(cls.sb.host_path("/etc/resolv.conf"))
        cls.sb.write("/etc/resolv.conf", "nameserver 127.0.0.1\n")
        cls.version_url = f"http://{SERVER}:{cls.web.port}/current_version_linux"
        cls.base_url = f"http://{SERVER}:{cls.web.port}/downloads"

    def setUp(self):
        self.proxy = self.enterContext(TinyProxy(hosts={SERVER: "127.0.0.1"}))
        self.set_desktop_proxy(self.proxy.port)

    def gsettings(self, *settings):
        """GNOME's settings (dconf), written by gsettings as the user: ("schema", "key", "value"), ..."""
        script = " && ".join(f"gsettings set {schema} {key} {shlex.quote(value)}" for schema, key, value in settings)
        self.sb.run(["dbus-run-session", "--", "sh", "-c", script], user=USER, check=True)

    def set_desktop_proxy(self, port):
        """The same proxy in GNOME's settings and in KDE's."""
        self.gsettings(("org.gnome.system.proxy", "mode", "manual"),
                       ("org.gnome.system.proxy.http", "host", "127.0.0.1"),
                       ("org.gnome.system.proxy.http", "port", str(port)),
                       ("org.gnome.system.proxy.http", "use-authentication", "false"),
                       ("org.gnome.system.proxy.https", "host", "127.0.0.1"),
                       ("org.gnome.system.proxy.https", "port", str(port)))
        self.sb.write(f"{self.home}/.config/kioslaverc",
                      f"[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 {port}\n"
                      f"httpsProxy=http://127.0.0.1 {port}\n", owner=USER)

    def launch(self, session, bus=False, **extra):
        app = self.enterContext(LauncherApp(relvane=True))
        env = {"QUILMAR_UPDATE_URL": self.version_url, "QUILMAR_DOWNLOAD_BASE_URL": self.base_url,
               "PATH": f"{app.bin}:/usr/bin:/bin", **session, **extra}
        argv = ["dbus-run-session", "--", app.launcher] if bus else [app.launcher]
        self.sb.run(argv, user=USER, env=env, cwd=app.dir, check=True)
        app.calls("java", wait_for=1)
        lines = self.sb.read(f"{self.home}/.kovant/quilmar-launcher.log").splitlines()
        return app, [line.split("] ", 1)[1] for line in lines if line.startswith("[")]

    def test_the_server_is_out_of_reach_without_the_proxy(self):
        app, log = self.launch({})  # no desktop session: no desktop proxy
        self.assertEqual(app.calls("relvane"), [])
        self.assertEqual(self.proxy.requests(), [])

    def test_each_desktops_proxy_carries_the_check(self):
        sessions = [("GNOME on Xorg (Debian)", GNOME_XORG, "GNOME (org.gnome.system.proxy)"),
                    ("Ubuntu", UBUNTU, "GNOME (org.gnome.system.proxy)"),
                    ("KDE Plasma", KDE, "KDE (kioslaverc)")]
        for name, session, origin in sessions:
            with self.subTest(name):
                before = len(self.proxy.requests())
                app, log = self.launch(session)
                self.assertEqual(self.proxy.requests()[before:], [f"GET {self.version_url}"])
                [call] = app.calls("relvane", wait_for=1)
                self.assertIn(f"--download-url={self.base_url}/4.6.0/Quilmar-Kovant-4.6.0-Linux-x86_64.bin",
                              call["argv"])
                self.assertIn(f"proxy: {self.proxy.url} para http://{SERVER} ({origin})", log)

    def test_a_pac_file_is_evaluated_in_every_gnome_session(self):
        pac_url = f"http://127.0.0.1:{self.web.port}/proxy.pac"
        self.web.put("proxy.pac", 'function FindProxyForURL(url, host) {\n'
                     f'  if (host == "{SERVER}") return "PROXY 127.0.0.1:{self.proxy.port}";\n'
                     '  return "DIRECT";\n}\n')
        self.gsettings(("org.gnome.system.proxy", "mode", "auto"),
                       ("org.gnome.system.proxy", "autoconfig-url", pac_url))
        for name, session in (("Ubuntu", UBUNTU), ("GNOME on Xorg (Debian)", GNOME_XORG)):
            with self.subTest(name):
                before = len(self.proxy.requests())
                app, log = self.launch(session, bus=True)
                self.assertEqual(self.proxy.requests()[before:], [f"GET {self.version_url}"])
                self.assertEqual(len(app.calls("relvane", wait_for=1)), 1)
                self.assertIn(f"proxy: {self.proxy.url} para http://{SERVER} "
                              f"(GNOME (org.gnome.system.proxy), configuração automática {pac_url})", log)
        # Without a session bus the runner cannot be asked: libproxy's own answer (here: direct), said so.
        app, log = self.launch(UBUNTU)
        self.assertEqual(app.calls("relvane"), [])
        self.assertIn(f"proxy: conexão direta para http://{SERVER} (GNOME (org.gnome.system.proxy), configuração "
                      f"automática {pac_url}, sem o executor de PAC do GLib: resposta da libproxy)", log)

    def test_gnomes_proxy_login_is_used_and_never_shown(self):
        guarded = self.enterContext(TinyProxy(hosts={SERVER: "127.0.0.1"}, login=(PROXY_USER, PROXY_PASSWORD)))
        self.set_desktop_proxy(guarded.port)
        app, log = self.launch(GNOME_XORG)
        self.assertEqual(app.calls("relvane"), [], "the proxy let a request without its login through")

        self.gsettings(("org.gnome.system.proxy.http", "use-authentication", "true"),
                       ("org.gnome.system.proxy.http", "authentication-user", PROXY_USER),
                       ("org.gnome.system.proxy.http", "authentication-password", PROXY_PASSWORD))
        app, log = self.launch(GNOME_XORG)
        self.assertEqual(guarded.requests()[-1], f"GET {self.version_url}")
        self.assertEqual(len(app.calls("relvane", wait_for=1)), 1)
        self.assertIn(f"proxy: {guarded.url} para http://{SERVER} (GNOME (org.gnome.system.proxy))", log)

        self.sb.run([app.launcher, "--relatorio"], user=USER, env={"PATH": app.bin, **GNOME_XORG},
                    cwd=app.dir, check=True)
        report = self.sb.read(f"{self.home}/relatorio-kovant.txt")
        self.assertIn(f"{guarded.url} (GNOME (org.gnome.system.proxy))", report)
        for text in (report, "\n".join(log)):
            self.assertNotIn(PROXY_PASSWORD, text)
            self.assertNotIn(f"{PROXY_USER}:", text)

    def test_a_gnome_user_without_a_proxy_connects_directly(self):
        """No proxy in the user's settings (the common case, read without GLib): a direct connection."""
        other = "bia"
        self.sb.add_user(other)
        app = self.enterContext(LauncherApp(relvane=True))
        env = {"QUILMAR_UPDATE_URL": self.version_url, "PATH": app.bin, **UBUNTU}
        self.sb.run([app.launcher], user=other, env=env, cwd=app.dir, check=True)
        app.calls("java", wait_for=1)
        log = self.sb.read(f"{self.sb.user_home(other)}/.kovant/quilmar-launcher.log")
        self.assertIn(f"proxy: conexão direta para http://{SERVER} (GNOME (org.gnome.system.proxy))", log)
        self.assertEqual((app.calls("relvane"), self.proxy.requests()), ([], []))

    def test_a_proxy_variable_still_wins(self):
        app, log = self.launch(GNOME_XORG, http_proxy=refused_url())
        self.assertEqual(self.proxy.requests(), [])
        self.assertEqual(app.calls("relvane"), [])
        self.assertFalse(any(line.startswith("proxy: ") for line in log), log)

    def test_a_stopped_proxy_fails_like_an_unreachable_server(self):
        self.proxy.stop()
        for session in (GNOME_XORG, KDE):
            app, log = self.launch(session)
            self.assertEqual(app.calls("relvane"), [])
            start = log.index(CHECK_LINE)
            self.assertEqual([line for line in log[start:log.index("Comando para Shell:")]
                              if not line.startswith("proxy: ")], [CHECK_LINE])


if __name__ == "__main__":
    unittest.main()
