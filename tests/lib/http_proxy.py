"""A real HTTP proxy for tests: Debian's tinyproxy on 127.0.0.1, with its log read back.

    with TinyProxy() as proxy:
        proxy.url                    # "http://127.0.0.1:<port>"
        proxy.requests()             # the "CONNECT"/"GET" lines that it served, in order
        proxy.stop()                 # afterwards its port refuses connections

    with TinyProxy(hosts={"downloads.kovant.test": "127.0.0.1"}):   # names only the proxy resolves

    with TinyProxy(login=("ana", "s3nh4")):  # answers 407 to a request without that login

With `hosts` it runs in a mount namespace of its own whose /etc/hosts holds those names (root only), so
a test's server can be reachable through the proxy and nowhere else.
"""

import os
import re
import shutil
import subprocess

from local_server import end_process, scratch_dir, start_local_server

_REQUEST = re.compile(r'Request \(file descriptor \d+\): (\S+ \S+)')


class TinyProxy:
    def __init__(self, hosts=None, login=None):
        self.hosts = hosts or {}
        self.login = login
        self.dir = None
        self.port = None
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
        return False

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def log_path(self):
        return os.path.join(self.dir, "tinyproxy.log")

    def start(self):
        self.dir = scratch_dir("qk-tinyproxy-")
        os.chmod(self.dir, 0o777)  # it writes its log as "nobody"
        conf = os.path.join(self.dir, "tinyproxy.conf")

        def spawn(port):
            with open(conf, "w") as f:
                f.write(f"User nobody\nGroup nogroup\nPort {port}\nListen 127.0.0.1\nTimeout 30\n"
                        f"LogFile \"{self.log_path}\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n")
                # no ConnectPort: CONNECT to any port
                if self.login:
                    f.write(f"BasicAuth {self.login[0]} {self.login[1]}\n")
            argv = ["tinyproxy", "-d", "-c", conf]
            if self.hosts:
                hosts = os.path.join(self.dir, "hosts")
                with open(hosts, "w") as f:
                    f.writelines(f"{address}\t{name}\n" for name, address in self.hosts.items())
                os.chmod(hosts, 0o644)
                argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                        'mount --bind "$0" /etc/hosts && exec "$@"', hosts, *argv]
            return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)

        self.proc, self.port = start_local_server(spawn, "tinyproxy", self.log)
        return self

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def requests(self):
        return _REQUEST.findall(self.log())

    def _end(self):
        end_process(self.proc)
        self.proc = None

    def stop(self):
        """Ends the proxy; its log stays readable until close()."""
        self._end()

    def close(self):
        self._end()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None
