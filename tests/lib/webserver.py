"""Web servers for end-to-end tests: a real nginx standing in for the download server, and a tiny
server that accepts connections and never answers.

    with Nginx() as web:                      # http://127.0.0.1:<free port>/ serving web.root
        web.put("current_version_linux", "4.6.0\\n")
        url = web.url("/current_version_linux")

    with Nginx(tls=True) as web:              # https, certificate signed by a throwaway CA
        web.ca_cert                           # PEM file of that CA, for the client's trust store

    with SilentServer() as s:                 # accepts, reads, never writes
        url = s.url("/current_version_linux")

    refused_url("/x")                         # an address where nothing listens

Each nginx has its own configuration, prefix, temporary directories and logs in a scratch directory
(below $QK_BUILD_DIR/webservers, else the system's temporary directory); nothing of the machine's
nginx configuration is read or written. `extra_config` adds directives to the server block (a
redirect, a status for a path).
"""

import os
import shutil
import socket
import subprocess
import threading

from local_server import end_process, scratch_dir, start_local_server


_refusing_socket = None


def refused_url(path="/"):
    """An address on 127.0.0.1 where nothing listens (connections are refused). Its port stays bound,
    never listening, for the life of the test process, so that no server started meanwhile by a test
    running in parallel can take it."""
    global _refusing_socket
    if _refusing_socket is None:
        _refusing_socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        _refusing_socket.bind(("127.0.0.1", 0))
    return f"http://127.0.0.1:{_refusing_socket.getsockname()[1]}{path}"


def make_test_ca(directory, host="127.0.0.1"):
    """A throwaway CA and a server certificate for `host` (IP and DNS names); returns
    (ca_cert, server_cert, server_key) paths."""
    ca_key = os.path.join(directory, "ca.key")
    ca_cert = os.path.join(directory, "ca.pem")
    key = os.path.join(directory, "server.key")
    csr = os.path.join(directory, "server.csr")
    cert = os.path.join(directory, "server.pem")
    ext = os.path.join(directory, "server.ext")
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_cert, "-days", "2",
        "-subj", "/CN=Quilmar Kovant test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", f"/CN={host}")
    with open(ext, "w") as f:
        f.write(f"subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return ca_cert, cert, key


class Nginx:
    def __init__(self, tls=False, extra_config=""):
        self.tls = tls
        self.extra_config = extra_config
        self.dir = None
        self.root = None  # the directory served at "/"
        self.port = None
        self.ca_cert = None
        self.proc = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    @property
    def scheme(self):
        return "https" if self.tls else "http"

    def url(self, path="/"):
        return f"{self.scheme}://127.0.0.1:{self.port}{path}"

    def put(self, relpath, content, mode=0o644):
        """Writes a file below the served directory."""
        path = os.path.join(self.root, relpath.lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
        os.chmod(path, mode)
        return path

    def remove(self, relpath):
        path = os.path.join(self.root, relpath.lstrip("/"))
        if os.path.lexists(path):
            os.unlink(path)

    def log(self, name="access.log"):
        try:
            with open(os.path.join(self.dir, "logs", name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def _config(self):
        d = self.dir
        user = "user root root;\n" if os.geteuid() == 0 else ""
        listen = f"listen 127.0.0.1:{self.port}"
        tls = ""
        if self.tls:
            listen += " ssl"
            tls = (f"ssl_certificate {d}/tls/server.pem;\n"
                   f"    ssl_certificate_key {d}/tls/server.key;\n")
        return f"""{user}worker_processes 1;
daemon off;
pid {d}/nginx.pid;
lock_file {d}/nginx.lock;
error_log {d}/logs/error.log info;
events {{ worker_connections 64; }}
http {{
    access_log {d}/logs/access.log;
    client_body_temp_path {d}/temp/body;
    proxy_temp_path {d}/temp/proxy;
    fastcgi_temp_path {d}/temp/fastcgi;
    uwsgi_temp_path {d}/temp/uwsgi;
    scgi_temp_path {d}/temp/scgi;
    types {{ text/plain txt md; application/octet-stream bin; application/x-ns-proxy-autoconfig pac; }}
    default_type text/plain;
    server {{
        {listen};
        server_name localhost;
        {tls}
        root {self.root};
        {self.extra_config}
    }}
}}
"""

    def start(self):
        self.dir = scratch_dir("qk-nginx-")
        self.root = os.path.join(self.dir, "www")
        for sub in ("www", "logs", "temp", "conf"):
            os.makedirs(os.path.join(self.dir, sub))
            os.chmod(os.path.join(self.dir, sub), 0o755)
        if self.tls:
            os.makedirs(os.path.join(self.dir, "tls"))
            self.ca_cert, _, _ = make_test_ca(os.path.join(self.dir, "tls"))
        conf = os.path.join(self.dir, "conf", "nginx.conf")

        def spawn(port):
            self.port = port
            with open(conf, "w") as f:
                f.write(self._config())
            return subprocess.Popen(
                ["nginx", "-p", self.dir, "-c", conf, "-e", os.path.join(self.dir, "logs", "error.log")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)

        self.proc, self.port = start_local_server(spawn, "nginx", lambda: self.log("error.log"))
        return self

    def stop(self):
        end_process(self.proc)
        self.proc = None
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None


class SilentServer:
    """Accepts connections on 127.0.0.1, reads what arrives and never answers, until stopped."""

    def __init__(self):
        self.sock = None
        self.port = None
        self.thread = None
        self.accepted = 0
        self._stop = threading.Event()
        self._conns = []

    def __enter__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self.thread.join()
        for c in self._conns:
            c.close()
        self.sock.close()
        return False

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.accepted += 1
            conn.setblocking(False)
            self._conns.append(conn)
            for c in self._conns:
                try:
                    c.recv(65536)
                except (BlockingIOError, OSError):
                    pass
