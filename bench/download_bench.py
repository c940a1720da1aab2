"""The work of bench/download.sh (see there), which runs it on an Xvfb of its own."""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BUILD, RUNS, SIZE_MB = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
HERE = os.path.dirname(os.path.abspath(__file__))
RELVANE = os.path.join(BUILD, "installers/linux/cmd/relvane/relvane")
NAME = "Quilmar-Kovant-4.6.0-Linux-x86_64.bin"

# Runs inside dbus-run-session: starts relvane, presses "Próximo" through the accessibility bus, and
# waits until the download has ended (the destination exists or a failure screen is up).
DRIVER = r'''
import os, subprocess, sys, threading, time
from dogtail.config import config
config.checkForA11y = False
config.logDebugToStdOut = False
config.logDebugToFile = False
config.defaultDelay = 0.1
from dogtail import tree
argv, dest = sys.argv[1:-1], sys.argv[-1]
proc = subprocess.Popen(argv)
stamps = {}
def watch():
    # Started before the click: the click returns only after dogtail's own pause.
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline:
        now = time.monotonic()
        if "t0" not in stamps and os.path.exists(dest + ".tmp"):
            stamps["t0"] = now
        if os.path.exists(dest):
            stamps["t1"] = now
            return
        time.sleep(0.0002)
try:
    app = tree.root.application("relvane")
    button = app.child(name="Próximo", roleName="push button")
    watcher = threading.Thread(target=watch)
    watcher.start()
    button.click()
    watcher.join()
    print(f"CLIENT {stamps.get('t0')} {stamps.get('t1')}", flush=True)
finally:
    proc.terminate()
    proc.wait(timeout=10)
'''


def start_nginx(work, root):
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    for sub in ("logs", "temp"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    user = "user root root;\n" if os.geteuid() == 0 else ""
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""{user}worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/logs/error.log;
events {{ worker_connections 64; }}
http {{
    log_format timing '$request_time $body_bytes_sent $request_uri';
    access_log {work}/logs/access.log timing;
    client_body_temp_path {work}/temp;
    proxy_temp_path {work}/temp;
    fastcgi_temp_path {work}/temp;
    uwsgi_temp_path {work}/temp;
    scgi_temp_path {work}/temp;
    sendfile on;
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{port};
        root {root};
    }}
}}
""")
    proc = subprocess.Popen(["nginx", "-p", work, "-c", conf, "-e", os.path.join(work, "logs/error.log")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    for _ in range(200):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return proc, port
        except OSError:
            time.sleep(0.02)
    raise SystemExit("nginx não iniciou")


def last_request_time(work):
    """The time and size of the last GET of the installer file (relvane goes on to its signature)."""
    with open(os.path.join(work, "logs/access.log")) as f:
        lines = [l.split() for l in f.read().splitlines()]
    seconds, size, _ = [l for l in lines if l[2].endswith("/" + NAME)][-1]
    return float(seconds), int(size)


def main():
    if not os.access(RELVANE, os.X_OK):
        raise SystemExit(f"relvane não encontrado em {BUILD}")
    work = tempfile.mkdtemp(prefix="bench-download.", dir=BUILD)
    procs = []
    try:
        root = os.path.join(work, "www")
        os.makedirs(os.path.join(root, "4.6.0"))
        with open(os.path.join(root, "4.6.0", NAME), "wb") as f:
            for _ in range(SIZE_MB):
                f.write(os.urandom(1 << 20))
        nginx, port = start_nginx(work, root)
        procs.append(nginx)
        url = f"http://127.0.0.1:{port}/4.6.0/{NAME}"
        home = os.path.join(work, "home")
        out = os.path.join(work, "out")
        driver = os.path.join(work, "driver.py")
        with open(driver, "w") as f:
            f.write(DRIVER)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "DISPLAY": os.environ["DISPLAY"], "LANG": "C.UTF-8",
               "KOVANT_TELEMETRIA_URL": f"http://127.0.0.1:{port}/telemetria"}
        rows = {"relvane (nginx)": [], "relvane (cliente)": [], "curl -o (nginx)": [], "curl -o (curl)": []}
        for _ in range(RUNS):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            dest = os.path.join(out, NAME)
            r = subprocess.run(
                ["dbus-run-session", "--", "/usr/bin/python3", driver, RELVANE, "--current-version=4.5.1",
                 "--new-version=4.6.0", f"--download-url={url}", f"--output-dir={out}",
                 f"--installer-path={dest}", f"--changelog-file={os.path.join(root, 'none')}", dest],
                env=env, capture_output=True, text=True, timeout=900)
            client = [l for l in r.stdout.splitlines() if l.startswith("CLIENT ")]
            if not client or "None" in client[0] or os.path.getsize(dest) != SIZE_MB << 20:
                raise SystemExit("o download do relvane não terminou:\n" + r.stdout + r.stderr)
            t0, t1 = map(float, client[0].split()[1:])
            seconds, size = last_request_time(work)
            rows["relvane (nginx)"].append(size / seconds)
            rows["relvane (cliente)"].append(size / (t1 - t0))

            os.unlink(dest)
            c = subprocess.run(["curl", "-s", "-o", dest, "-w", "%{time_total} %{size_download}", url],
                               capture_output=True, text=True, check=True)
            total, size_c = c.stdout.split()
            seconds, size = last_request_time(work)
            rows["curl -o (nginx)"].append(size / seconds)
            rows["curl -o (curl)"].append(float(size_c) / float(total))

        mb = lambda v: v / (1 << 20)
        print(f"download de {SIZE_MB} MB de um nginx local, {RUNS} rodadas (MB/s; mediana [mín-máx])")
        for name, values in rows.items():
            print(f"  {name:20} {mb(statistics.median(values)):8.1f}  [{mb(min(values)):.1f}-{mb(max(values)):.1f}]")
        ratio = statistics.median(rows["relvane (nginx)"]) / statistics.median(rows["curl -o (nginx)"])
        print(f"  relvane / curl (nginx): {ratio:.2f}x   (meta: pelo menos 0.90x)")
    finally:
        for p in procs:
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


main()
