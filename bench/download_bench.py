"""The work of bench/download.sh (see there)."""

import os
import shutil
import statistics
import sys
import time

BUILD, RUNS, SIZE_MB = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
os.environ.setdefault("QK_BUILD_DIR", BUILD)  # the sandbox's and the web server's scratch trees go there
sys.path.insert(0, os.path.join(SOURCE, "tests", "lib"))
from desktop_session import DesktopSession  # noqa: E402
from sandbox import Sandbox  # noqa: E402
from webserver import Nginx, refused_url  # noqa: E402
from bench_builds import CCACHE, run  # noqa: E402

NAME = "Quilmar-Kovant-4.6.0-Linux-x86_64.bin"
USER = "bench"
SIZE = SIZE_MB << 20
def keyed_relvane(work):
    """relvane built from this tree with a throwaway key, so that it accepts the file signed here (the
    build's own relvane trusts only the key of a release); returns it and the secret key."""
    pub, sec = os.path.join(work, "k.pub"), os.path.join(work, "k.key")
    run(["minisign", "-G", "-W", "-p", pub, "-s", sec])
    with open(pub) as f:
        key = f.read().splitlines()[1].strip()
    b = os.path.join(BUILD, "bench-download-relvane")
    runtime = os.path.join(BUILD, "demo-signer", "jre_amd64")
    run(["cmake", "-S", SOURCE, "-B", b, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", *CCACHE, "-DQK_BUILD_TESTS=OFF",
         f"-DQK_UPDATE_PUBLIC_KEY={key}", f"-DQK_JAVA_RUNTIME={runtime}"])
    run(["cmake", "--build", b, "-j", "8", "--target", "relvane"])
    return os.path.join(b, "installers/linux/cmd/relvane/relvane"), sec


def publish(web, secret):
    """A random file of SIZE_MB under the release's name, signed as scripts/publish-release signs:
    prehashed, the file named in the trusted comment."""
    served = os.path.join(web.root, "4.6.0", NAME)
    os.makedirs(os.path.dirname(served))
    with open(served, "wb") as f:
        for _ in range(SIZE_MB):
            f.write(os.urandom(1 << 20))
    run(["minisign", "-S", "-s", secret, "-m", served, "-x", served + ".minisig", "-t",
         f"timestamp:{int(time.time())}\tfile:{NAME}\thashed"])
    return web.url(f"/4.6.0/{NAME}")


def relvane_run(sb, desk, relvane, url, out):
    """(t0, tb, t1): the .tmp file made, whole, and renamed onto the checked destination."""
    dest = f"{out}/{NAME}"
    sb.run(["rm", "-rf", out], check=True)
    sb.run(["install", "-d", "-o", USER, out], check=True)
    argv = [relvane, "--current-version=4.5.1", "--new-version=4.6.0", f"--download-url={url}",
            f"--output-dir={out}", f"--installer-path={dest}", f"--changelog-file={out}/nenhum"]
    r = desk.drive(os.path.join(HERE, "download_watch.py"), dest, str(SIZE), *argv,
                   env={"KOVANT_TELEMETRIA_URL": refused_url("/eventos")}, timeout=900)
    client = [line for line in r.stdout.splitlines() if line.startswith("CLIENT ")]
    if not client or "None" in client[0] or os.path.getsize(sb.host_path(dest)) != SIZE:
        raise SystemExit("o download do relvane não terminou:\n" + r.stdout + r.stderr +
                         sb.read(f"/home/{USER}/.kovant/update.log"))
    return tuple(map(float, client[0].split()[1:]))


def curl_run(sb, url, ca, out):
    """(seconds from the first byte to the end, seconds in total) of `curl -o` into the same directory."""
    dest = sb.host_path(f"{out}/{NAME}")
    if os.path.exists(dest):
        os.unlink(dest)
    r = run(["curl", "-sS", "--cacert", ca, "-o", dest, "-w", "%{time_starttransfer} %{time_total} %{size_download}",
             url])
    first, total, size = r.stdout.split()
    if int(size) != SIZE:
        raise SystemExit(f"curl baixou {size} bytes")
    return float(total) - float(first), float(total)


def main():
    if os.geteuid() != 0:
        sys.exit("o benchmark precisa de root (sandbox)")
    work = os.path.join(BUILD, "bench-download")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    relvane, secret = keyed_relvane(work)
    with Nginx(tls=True) as web, Sandbox() as sb:
        url = publish(web, secret)
        sb.add_user(USER)
        # Only the sandbox trusts the test CA; its installer run is refused like a wrong password.
        with open(sb.host_path("/etc/ssl/certs/ca-certificates.crt"), "ab") as f, open(web.ca_cert, "rb") as ca:
            f.write(b"\n" + ca.read())
        for tool in ("sudo", "pkexec"):
            sb.stub(tool, "exit 126")
        out = f"/home/{USER}/Downloads"
        rows = {"relvane até o fim da transferência": [], "relvane até o arquivo verificado": [],
                "curl -o do primeiro byte ao fim": [], "curl -o total": []}
        with DesktopSession(sb, USER, os.path.join(work, "shots")) as desk:
            for round_no in range(RUNS + 1):  # the first round warms the caches and is not counted
                t0, tb, t1 = relvane_run(sb, desk, relvane, url, out)
                body, total = curl_run(sb, url, web.ca_cert, out)
                if round_no == 0:
                    continue
                rows["relvane até o fim da transferência"].append(SIZE / (tb - t0))
                rows["relvane até o arquivo verificado"].append(SIZE / (t1 - t0))
                rows["curl -o do primeiro byte ao fim"].append(SIZE / body)
                rows["curl -o total"].append(SIZE / total)
    shutil.rmtree(work, ignore_errors=True)

    mb = lambda v: v / (1 << 20)  # noqa: E731
    print(f"download de {SIZE_MB} MB de um nginx local por HTTPS, {RUNS} rodadas alternadas (MB/s; mediana [mín-máx])")
    for name, values in rows.items():
        print(f"  {name:36} {mb(statistics.median(values)):8.1f}  [{mb(min(values)):.1f}-{mb(max(values)):.1f}]")
    ratio = statistics.median(rows["relvane até o fim da transferência"]) / statistics.median(
        rows["curl -o do primeiro byte ao fim"])
    print(f"  relvane / curl (transferência): {ratio:.2f}x   (meta: pelo menos 0.90x)")


main()
