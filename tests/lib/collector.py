"""A recording HTTP collector on 127.0.0.1, for the programs' telemetry.

    with Collector(status=200) as c:                 # or status=500, or silent=True
        run the program with c.url("/telemetria/v1/eventos") as its address ...
        [req] = c.wait_for(1)                        # Received(method, path, headers, body, tunnel)

It is also an HTTPS proxy for programs that keep their built-in address: given a TestCA, it answers
CONNECT with 200, ends the tunnel here with a certificate for the requested host, and records the
request inside it as any other (`tunnel` then holds "host:port"). Point a program at it with
`proxy_env()`. A silent collector reads and records each request and never answers, holding the
connection open until it stops.
"""

import dataclasses
import http.client
import socket
import ssl
import threading
import time


@dataclasses.dataclass
class Received:
    method: str
    path: str
    headers: list  # [(name, value)] in the order received
    body: bytes
    tunnel: str = None  # "host:port" of the CONNECT that carried it, None when direct

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None


class Collector:
    def __init__(self, status=200, silent=False, ca=None, body=b'{"ok":true}'):
        self.status = status
        self.silent = silent
        self.ca = ca
        self.body = body
        self._received = []
        self._lock = threading.Condition()
        self._stopping = threading.Event()
        self._contexts = {}
        # Two posts at once (start and failure events) must not both issue the host's certificate:
        # they would write the same files under each other.
        self._contexts_lock = threading.Lock()
        self._conns = set()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(64)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)

    # ------------------------------------------------------------------ public

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def proxy_env(self):
        """Environment that sends a program's https requests through this collector."""
        return {"https_proxy": f"http://127.0.0.1:{self.port}", "no_proxy": ""}

    def prepare(self, host):
        """Issues the certificate for `host` now: made on the first CONNECT, it costs a key generation
        that a busy machine can stretch past the short time a program allows its last event."""
        self._context_for(host)
        return self

    @property
    def received(self):
        with self._lock:
            return list(self._received)

    def wait_for(self, n, timeout=15):
        """The requests received, once there are at least n or the time is up."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while len(self._received) < n:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._lock.wait(left)
            return list(self._received)

    def stop(self):
        if self._stopping.is_set():
            return
        self._stopping.set()
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()
        with self._lock:
            for c in list(self._conns):
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        if self._thread.is_alive():
            self._thread.join(5)

    # ------------------------------------------------------------------ inside

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _context_for(self, host):
        with self._contexts_lock:
            if host not in self._contexts:
                cert, key = self.ca.issue([host])
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(cert, key)
                self._contexts[host] = ctx
            return self._contexts[host]

    def _serve(self, conn):
        with self._lock:
            self._conns.add(conn)
        try:
            conn.settimeout(30)
            reader = conn.makefile("rb")
            req = _read_request(reader)
            if req is None:
                return
            tunnel = None
            if req.method == "CONNECT":
                if self.ca is None:
                    conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                    return
                tunnel = req.path
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                host = tunnel.rsplit(":", 1)[0]
                tls = self._context_for(host).wrap_socket(conn, server_side=True)
                with self._lock:
                    self._conns.discard(conn)
                    self._conns.add(tls)
                conn = tls
                reader = conn.makefile("rb")
                req = _read_request(reader)
                if req is None:
                    return
                req.tunnel = tunnel
            with self._lock:
                self._received.append(req)
                self._lock.notify_all()
            if self.silent:
                self._stopping.wait()
                return
            reason = http.client.responses.get(self.status, "Status")
            conn.sendall(f"HTTP/1.1 {self.status} {reason}\r\nContent-Type: application/json\r\n"
                         f"Content-Length: {len(self.body)}\r\nConnection: close\r\n\r\n".encode() + self.body)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            with self._lock:
                self._conns.discard(conn)
            try:
                conn.close()
            except OSError:
                pass


def _read_request(reader):
    line = reader.readline(65536)
    if not line:
        return None
    method, target, _ = line.decode("latin-1").rstrip("\r\n").split(" ", 2)
    headers = []
    while True:
        h = reader.readline(65536).decode("latin-1").rstrip("\r\n")
        if not h:
            break
        k, _, v = h.partition(":")
        headers.append((k, v.strip()))
    req = Received(method, target, headers, b"")
    length = int(req.header("Content-Length") or 0)
    if length:
        req.body = reader.read(length)
    return req
