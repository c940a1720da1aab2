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
argv, dest, size = sys.argv[1:-2], sys.argv[-2], int(sys.argv[-1])
proc = subprocess.Popen(argv)
stamps = {}
# Builds of the same sources share compiled objects through ccache when the machine has it.
CCACHE = ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"] if shutil.which("ccache") else []


def watch():
    # Started before the click: the click returns only after dogtail's own pause.
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline:
        now = time.monotonic()
        if "t0" not in stamps and os.path.exists(dest + ".tmp"):
            stamps["t0"] = now
        try:
            if "tb" not in stamps and os.path.getsize(dest + ".tmp") == size:
                stamps["tb"] = now
        except OSError:
            pass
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
    print(f"CLIENT {stamps.get('t0')} {stamps.get('tb')} {stamps.get('t1')}", flush=True)
finally:
    proc.terminate()
    proc.wait(timeout=10)
'''


def start_nginx(work, root, tls):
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
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {tls[0]};
        ssl_certificate_key {tls[1]};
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


def keyed_relvane(work):
    """relvane built from this tree with a throwaway key, so that it accepts the file signed here (the
    build's own relvane trusts only the key of a release)."""
    pub, sec = os.path.join(work, "k.pub"), os.path.join(work, "k.key")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True)
    with open(pub) as f:
        key = f.read().splitlines()[1].strip()
    b = os.path.join(BUILD, "bench-download-relvane")
    runtime = os.path.join(BUILD, "demo-signer", "jre_amd64")
    subprocess.run(["cmake", "-S", os.path.join(HERE, ".."), "-B", b, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", *CCACHE,
                    "-DQK_BUILD_TESTS=OFF", f"-DQK_UPDATE_PUBLIC_KEY={key}", f"-DQK_JAVA_RUNTIME={runtime}"],
                   check=True, capture_output=True)
    subprocess.run(["cmake", "--build", b, "-j", "8", "--target", "relvane"], check=True, capture_output=True)
    return os.path.join(b, "installers/linux/cmd/relvane/relvane"), sec


def main():
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "lib"))
    from webserver import make_test_ca
    work = tempfile.mkdtemp(prefix="bench-download.", dir=BUILD)
    procs = []
    try:
        relvane, secret = keyed_relvane(work)
        root = os.path.join(work, "www")
        os.makedirs(os.path.join(root, "4.6.0"))
        served = os.path.join(root, "4.6.0", NAME)
        with open(served, "wb") as f:
            for _ in range(SIZE_MB):
                f.write(os.urandom(1 << 20))
        # Signed as scripts/publish-release signs: prehashed, the file named in the trusted comment.
        subprocess.run(["minisign", "-S", "-s", secret, "-m", served, "-x", served + ".minisig", "-t",
                        f"timestamp:{int(time.time())}\tfile:{NAME}\thashed"], check=True, capture_output=True)
        tls = os.path.join(work, "tls")
        os.makedirs(tls)
        ca, cert, key = make_test_ca(tls)
        # The test CA is trusted only inside a mount namespace of relvane's own, over the system's bundle.
        bundle = os.path.join(tls, "bundle.pem")
        with open(bundle, "wb") as out, open("/etc/ssl/certs/ca-certificates.crt", "rb") as system, \
                open(ca, "rb") as ours:
            out.write(system.read() + b"\n" + ours.read())
        nginx, port = start_nginx(work, root, (cert, key))
        procs.append(nginx)
        url = f"https://127.0.0.1:{port}/4.6.0/{NAME}"
        home = os.path.join(work, "home")
        out = os.path.join(work, "out")
        driver = os.path.join(work, "driver.py")
        with open(driver, "w") as f:
            f.write(DRIVER)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "DISPLAY": os.environ["DISPLAY"], "LANG": "C.UTF-8",
               "KOVANT_TELEMETRIA_URL": "http://127.0.0.1:9/telemetria"}
        rows = {"relvane (nginx)": [], "relvane até o fim da transferência": [],
                "relvane até o arquivo verificado": [], "curl -o (nginx)": [], "curl -o (curl)": []}
        for _ in range(RUNS):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            dest = os.path.join(out, NAME)
            r = subprocess.run(
                ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"', bundle,
                 "dbus-run-session", "--", "/usr/bin/python3", driver, relvane, "--current-version=4.5.1",
                 "--new-version=4.6.0", f"--download-url={url}", f"--output-dir={out}",
                 f"--installer-path={dest}", f"--changelog-file={os.path.join(root, 'none')}", dest,
                 str(SIZE_MB << 20)],
                env=env, capture_output=True, text=True, timeout=900)
            client = [l for l in r.stdout.splitlines() if l.startswith("CLIENT ")]
            if not client or "None" in client[0] or os.path.getsize(dest) != SIZE_MB << 20:
                raise SystemExit("o download do relvane não terminou:\n" + r.stdout + r.stderr)
            t0, tb, t1 = map(float, client[0].split()[1:])
            seconds, size = last_request_time(work)
            rows["relvane (nginx)"].append(size / seconds)
            rows["relvane até o fim da transferência"].append(size / (tb - t0))
            rows["relvane até o arquivo verificado"].append(size / (t1 - t0))

            os.unlink(dest)
            c = subprocess.run(["curl", "-s", "--cacert", ca, "-o", dest, "-w", "%{time_total} %{size_download}", url],
                               capture_output=True, text=True, check=True)
            total, size_c = c.stdout.split()
            seconds, size = last_request_time(work)
            rows["curl -o (nginx)"].append(size / seconds)
            rows["curl -o (curl)"].append(float(size_c) / float(total))

        mb = lambda v: v / (1 << 20)
        print(f"download de {SIZE_MB} MB de um nginx local, {RUNS} rodadas (MB/s; mediana [mín-máx])")
        for name, values in rows.items():
            print(f"  {name:36} {mb(statistics.median(values)):8.1f}  [{mb(min(values)):.1f}-{mb(max(values)):.1f}]")
        ratio = statistics.median(rows["relvane (nginx)"]) / statistics.median(rows["curl -o (nginx)"])
        print(f"  relvane / curl (nginx): {ratio:.2f}x   (meta: pelo menos 0.90x)")
    finally:
        for p in procs:
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


main()
