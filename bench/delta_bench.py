"""The work of bench/delta.sh (see there)."""

import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import time
import zipfile

BUILD, SOURCE = sys.argv[1], os.path.realpath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests", "lib"))
from webserver import Nginx  # noqa: E402
from bench_builds import CCACHE, run  # noqa: E402

WORK = os.path.join(BUILD, "bench-delta")
APPLY = os.path.join(BUILD, "installers/linux/cmd/relvane/delta-apply")
RUNTIME = os.path.join(BUILD, "demo-signer", "jre_amd64")
CLASSES = 600  # a stand-in JAR of about 8 MB, as the signer's


def class_bytes(rng, n):
    """Bytes that compress like class files (about 2:1): words of a small vocabulary and random runs."""
    words = [bytes(rng.randrange(256) for _ in range(rng.randrange(3, 12))) for _ in range(400)]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) if rng.random() < 0.6 else rng.randbytes(rng.randrange(2, 8))
    return bytes(out[:n])


def make_jar(path, seed, changed=None):
    rng = random.Random(seed)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: org.varunel.signer.kovant.desktop.Main\n")
        for i in range(CLASSES):
            data = class_bytes(rng, 24000)
            if i == changed:
                data = class_bytes(random.Random(seed + 1000), 24000)
            info = zipfile.ZipInfo(f"org/varunel/signer/kovant/c{i:04d}.class", date_time=(2026, 1, 1, 0, 0, 0))
            z.writestr(info, data, zipfile.ZIP_DEFLATED)


def build_installer(name, version, jar):
    # Built as a release is (no debug information), so that the full file's size is the one users fetch.
    b = os.path.join(WORK, f"build-{name}")
    run(["cmake", "-S", SOURCE, "-B", b, "-DCMAKE_BUILD_TYPE=Release", *CCACHE, "-DQK_BUILD_TESTS=OFF",
         f"-DQK_VERSION={version}", f"-DQK_SIGNER_JAR={jar}", f"-DQK_JAVA_RUNTIME={RUNTIME}",
         f"-DQK_ZSTD_LEVEL={os.environ.get('QK_ZSTD_LEVEL', '19')}"])
    run(["cmake", "--build", b, "-j", "3", "--target", "installer_file"])
    return os.path.join(b, f"Quilmar-Kovant-{version}-Linux-x86_64.bin")


def measured(argv):
    """Wall seconds and peak resident MB of one run, from /usr/bin/time -v."""
    r = subprocess.run(["/usr/bin/time", "-v", *argv], capture_output=True, text=True, check=True)
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", r.stderr)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1)) / 1024
    return seconds, rss


def best(argv, runs=5):
    results = [measured(argv) for _ in range(runs)]
    return min(s for s, _ in results), max(m for _, m in results)


def fetch_seconds(url, out):
    start = time.monotonic()
    run(["curl", "-sS", "-f", "-o", out, url])
    return time.monotonic() - start


def main():
    for p in (APPLY, RUNTIME):
        if not os.path.exists(p):
            raise SystemExit(f"não encontrado: {p} (compile antes: cmake --build {BUILD})")
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    jars = {n: os.path.join(WORK, f"{n}.jar") for n in ("base", "pequena", "grande")}
    make_jar(jars["base"], 1)
    make_jar(jars["pequena"], 1, changed=CLASSES // 2)
    make_jar(jars["grande"], 2)
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        old = pool.submit(build_installer, "base", "4.5.1", jars["base"])
        new = {n: pool.submit(build_installer, n, "4.6.0", jars[n]) for n in ("pequena", "grande")}
        old, new = old.result(), {n: f.result() for n, f in new.items()}
    run(["minisign", "-G", "-W", "-p", os.path.join(WORK, "k.pub"), "-s", os.path.join(WORK, "k.key")])
    notes = os.path.join(WORK, "notas.md")
    with open(notes, "w") as f:
        f.write("# 4.6.0\n")

    print(f"JAR: {os.path.getsize(jars['base']) / 1e6:.1f} MB; instalador anterior: {os.path.getsize(old) / 1e6:.1f} MB")
    print(f"{'mudança':10} {'completo':>10} {'delta':>10} {'parcela':>8}   {'reconstrução (nossa)':>22}   "
          f"{'zstd -d --patch-from':>22}   {'1 MB/s: completo':>17} {'delta+reconstr.':>16}")
    with Nginx(extra_config="location / { limit_rate 1m; }") as web:
        for name, installer in new.items():
            tree = os.path.join(web.root, name)
            run([os.path.join(SOURCE, "scripts", "publish-release"), "--installer", installer, "--notes", notes,
                 "--secret-key", os.path.join(WORK, "k.key"), "--tree", tree, "--previous", old])
            folder = os.path.join(tree, "4.6.0")
            full = os.path.join(folder, os.path.basename(installer))
            [patch] = [os.path.join(folder, n) for n in os.listdir(folder) if ".de-" in n]
            out = os.path.join(WORK, f"reconstruido-{name}.bin")
            ours = best([APPLY, old, patch, out])
            with open(out, "rb") as a, open(full, "rb") as b:
                assert hashlib.sha256(a.read()).digest() == hashlib.sha256(b.read()).digest(), "reconstrução difere"
            window = max(os.path.getsize(old), os.path.getsize(full)).bit_length()
            ref = best(["zstd", "-q", "-f", "-d", f"--long={window}", f"--patch-from={old}", patch, "-o", out])
            full_s = fetch_seconds(web.url(f"/{name}/4.6.0/{os.path.basename(full)}"), os.path.join(WORK, "c.bin"))
            patch_s = fetch_seconds(web.url(f"/{name}/4.6.0/{os.path.basename(patch)}"), os.path.join(WORK, "p.zst"))
            full_size, patch_size = os.path.getsize(full), os.path.getsize(patch)
            print(f"{name:10} {full_size / 1e6:8.2f} MB {patch_size / 1e6:8.3f} MB {100 * patch_size / full_size:7.2f} %"
                  f"   {ours[0]:8.3f} s {ours[1]:8.1f} MB   {ref[0]:8.3f} s {ref[1]:8.1f} MB"
                  f"   {full_s:15.1f} s {patch_s + ours[0]:14.1f} s")


if __name__ == "__main__":
    main()
