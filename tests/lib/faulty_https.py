"""An HTTPS download server of our own that misbehaves on purpose, for the downloads' end-to-end tests.

    with FaultyHttps(root, ca, fault="corte") as server:    # ca: a test_ca.TestCA
        url = server.url("/downloads/4.6.0/Quilmar-Kovant-4.6.0-Linux-x86_64.bin")
        server.settled()         # every request has ended (a client gone, its held answer too)
        server.requests()        # [Request(path, range, if_range, status, sent)], once each has ended

It serves the files below `root` with a strong ETag and answers "Range: bytes=N-" with 206 while
"If-Range" holds that ETag. The first GET of a ".bin" file meets `fault`; later ones are served
normally. `cut_at` is the point where the faults act: the middle of the file, rounded down to whole
32 KiB pieces (the client writes its partial file in such pieces, so that much is on its disk).

Faults:
  corte               the headers announce the whole file; half the body, then the connection is closed
  pausa               half the body, then nothing more until the client goes away
  anuncia-menos       "Content-Length" one piece short of the file, then the whole file
  excede-na-retomada  "corte"; then the range request is answered with a "Content-Range" that names the
                      file's length, no "Content-Length", and the rest of the file followed by more bytes

Runs as a process of its own (this file is its program), so that a client in the test sandbox reaches
it as it would a real server; each request is logged as one JSON line when it arrives and another with
the body bytes sent when it ends.
"""

import argparse
import dataclasses
import http.server
import json
import os
import select
import shutil
import ssl
import subprocess
import sys
import threading
import time

from local_server import end_process, scratch_dir, start_local_server

PIECE = 32768
FAULTS = ("corte", "pausa", "anuncia-menos", "excede-na-retomada")
# What "excede-na-retomada" sends past the file's end.
EXCESS = 4 * PIECE
# The longest "pausa" holds a connection that its client keeps open.
HOLD_SECONDS = 300
# The longest a request may take to end after its client went away.
SETTLE_SECONDS = 30


def cut_point(size):
    return (size // 2) // PIECE * PIECE


@dataclasses.dataclass
class Request:
    path: str
    range: str
    if_range: str
    status: int
    sent: int


class FaultyHttps:
    def __init__(self, root, ca, fault):
        assert fault in FAULTS, fault
        self.root = root
        self.ca = ca
        self.fault = fault
        self.dir = None
        self.proc = None
        self.port = None

    def __enter__(self):
        self.dir = scratch_dir("qk-faulty-https-")
        cert, key = self.ca.issue(["127.0.0.1", "localhost"])
        log = os.path.join(self.dir, "requests.jsonl")
        errors = open(os.path.join(self.dir, "stderr"), "w")

        def spawn(port):
            return subprocess.Popen([sys.executable, os.path.abspath(__file__), "--port", str(port), "--root",
                                     self.root, "--cert", cert, "--key", key, "--log", log, "--fault", self.fault],
                                    stdin=subprocess.DEVNULL, stdout=errors, stderr=errors, start_new_session=True)

        try:
            self.proc, self.port = start_local_server(spawn, "faulty_https", self.errors)
        finally:
            errors.close()
        return self

    def __exit__(self, *exc):
        end_process(self.proc)
        self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def url(self, path="/"):
        return f"https://127.0.0.1:{self.port}{path}"

    def errors(self):
        with open(os.path.join(self.dir, "stderr"), errors="replace") as f:
            return f.read()

    def _entries(self):
        try:
            with open(os.path.join(self.dir, "requests.jsonl")) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def requests(self):
        """The requests that have ended, in the order they arrived."""
        entries = self._entries()
        sent = {e["id"]: e["sent"] for e in entries if "sent" in e}
        return [Request(e["path"], e["range"], e["if_range"], e["status"], sent[e["id"]])
                for e in entries if "status" in e and e["id"] in sent]

    def pending(self):
        """How many requests have arrived and not yet ended."""
        entries = self._entries()
        return sum(1 for e in entries if "status" in e) - sum(1 for e in entries if "sent" in e)

    def settled(self, timeout=SETTLE_SECONDS):
        """True once every request has ended: a held one ends as soon as its client has gone away."""
        deadline = time.monotonic() + timeout
        while self.pending() > 0:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True


# ---------------------------------------------------------------------------------------------- the server


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "faulty"

    def log_message(self, *args):
        pass

    def log_entry(self, entry):
        with self.server.lock:
            with open(self.server.log, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def do_GET(self):
        with self.server.lock:
            self.server.count += 1
            rid = self.server.count
        path = os.path.normpath(os.path.join(self.server.root, self.path.split("?")[0].lstrip("/")))
        wanted = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range", "")
        fault = None
        if path.endswith(".bin") and os.path.isfile(path):
            with self.server.lock:
                if path not in self.server.met:
                    self.server.met.add(path)
                    fault = self.server.fault
                elif self.server.fault == "excede-na-retomada" and wanted:
                    fault = "excesso"
        sent = 0
        try:
            if not path.startswith(self.server.root + os.sep) or not os.path.isfile(path):
                self.log_entry({"id": rid, "path": self.path, "range": wanted, "if_range": if_range, "status": 404})
                body = b"not found\n"
                self.send_response(404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                sent = len(body)
                return
            with open(path, "rb") as f:
                data = f.read()
            st = os.stat(path)
            etag = f'"{st.st_size:x}-{st.st_mtime_ns:x}"'
            start = 0
            if wanted.startswith("bytes=") and wanted.endswith("-") and (not if_range or if_range == etag):
                start = int(wanted[6:-1])
            status = 206 if start > 0 else 200
            self.log_entry({"id": rid, "path": self.path, "range": wanted, "if_range": if_range, "status": status})
            self.send_response(status)
            self.send_header("ETag", etag)
            self.send_header("Accept-Ranges", "bytes")
            if status == 206:
                self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
            body = data[start:]
            cut = cut_point(len(data))
            if fault == "anuncia-menos":
                self.send_header("Content-Length", str(len(data) - PIECE))
            elif fault == "excesso":
                body += os.urandom(EXCESS)
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if fault in ("corte", "excede-na-retomada", "pausa"):
                body = body[:cut]
            for i in range(0, len(body), PIECE):
                self.wfile.write(body[i:i + PIECE])
                sent += len(body[i:i + PIECE])
            self.wfile.flush()
            if fault == "pausa":
                self.hold()
            if fault:
                # Closed without TLS's own end (Python sends no close_notify): to the client, a cut network.
                self.close_connection = True
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True
        finally:
            self.log_entry({"id": rid, "sent": sent})

    def hold(self):
        """Sends nothing until the client closes its side (or the server ends)."""
        waited = 0
        while waited < HOLD_SECONDS:
            readable, _, _ = select.select([self.connection], [], [], 0.5)
            waited += 0.5
            if readable:
                try:
                    if not self.connection.recv(1):
                        return
                except (OSError, ssl.SSLError):
                    return


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    p = argparse.ArgumentParser()
    for opt in ("--port", "--root", "--cert", "--key", "--log", "--fault"):
        p.add_argument(opt, required=True)
    a = p.parse_args()
    server = Server(("127.0.0.1", int(a.port)), Handler)
    server.root = os.path.realpath(a.root)
    server.log = a.log
    server.fault = a.fault
    server.lock = threading.Lock()
    server.count = 0
    server.met = set()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(a.cert, a.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
