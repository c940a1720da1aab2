"""The work of bench/install.sh (see there)."""

import glob
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from install_env import stub_desktop_tools
from sandbox import Sandbox

BUILD, PREVIOUS, RUNS = sys.argv[1], sys.argv[2], int(sys.argv[3])
BUNDLE = os.path.join(BUILD, "bundle", "bundle.tar.zst")
EXTRACT = os.path.join(BUILD, "installers", "linux", "cmd", "tarvell", "extract-bundle")
INSTALLERS = glob.glob(os.path.join(BUILD, "Quilmar-Kovant-*-Linux-x86_64.bin"))
TARGET = "/opt/kovant/tool/kovant-signer"


def timed_rows(rows, runs):
    """{name: [seconds, ...]}: one warm-up run of every row, then `runs` rounds in which each row runs once."""
    times = {name: [] for name, _ in rows}
    for round_no in range(runs + 1):
        for name, argv in rows:
            t0 = time.monotonic()
            r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            elapsed = time.monotonic() - t0
            if r.returncode != 0:
                sys.exit(f"{name} falhou ({r.returncode}): {r.stderr.decode(errors='replace')[-2000:]}")
            if round_no > 0:
                times[name].append(elapsed)
    return times


def report(title, times, staged, in_place):
    print(f"\n{title}")
    print(f"  {'':28} {'median s':>9} {'mean s':>8} {'± s':>7}")
    for name, t in times.items():
        print(f"  {name:28} {statistics.median(t):9.3f} {statistics.mean(t):8.3f} {statistics.stdev(t):7.3f}")
    if staged in times and in_place in times:
        s, p = statistics.median(times[staged]), statistics.median(times[in_place])
        ratio = s / p
        print(f"  staged / in place: {ratio:.3f}x ({s - p:+.3f} s; goal <= 1.10x: "
              f"{'ok' if ratio <= 1.10 else 'NOT MET'})")
    reference = next((n for n in times if n.startswith("zstd")), None)
    if reference and staged in times:
        print(f"  staged / zstd+tar: {statistics.median(times[staged]) / statistics.median(times[reference]):.3f}x")


def extraction_alone():
    work = tempfile.mkdtemp(prefix="qk-bench-install-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    try:
        tree = os.path.join(work, "kovant-signer")
        rows = [
            ("in place (extrairBundleDe)", [EXTRACT, BUNDLE, tree]),
            ("staged (instalarArvoreDe)", [EXTRACT, "--nova-arvore", BUNDLE, tree]),
            ("zstd+tar", ["sh", "-c", f"zstd -dcq {shlex.quote(BUNDLE)} | tar -x -C {shlex.quote(tree)}"]),
        ]
        os.makedirs(tree)
        report("extraction alone, over an existing tree", timed_rows(rows, RUNS),
               "staged (instalarArvoreDe)", "in place (extrairBundleDe)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def whole_installation():
    with Sandbox() as sb:
        stub_desktop_tools(sb)
        rows = [("staged (this build)", sb.command([INSTALLERS[0], "--install", "--sem-telemetria"]))]
        if PREVIOUS:
            rows.append(("in place (previous build)", sb.command([PREVIOUS, "--install", "--sem-telemetria"])))
        rows.append(("zstd+tar", sb.command(["sh", "-c", f"mkdir -p {TARGET} && zstd -dcq "
                                                         f"{shlex.quote(BUNDLE)} | tar -x -C {TARGET}"])))
        report("whole installation (tarvell --install) over an existing one, in a sandbox",
               timed_rows(rows, RUNS), "staged (this build)", "in place (previous build)")
        if not PREVIOUS:
            print("  (no previous installer given: no in-place row; see bench/install.sh)")


def main():
    for f in [BUNDLE, EXTRACT] + INSTALLERS[:1]:
        if not os.path.exists(f):
            sys.exit(f"não encontrado: {f} (compile antes: cmake --build {BUILD})")
    if not INSTALLERS:
        sys.exit(f"nenhum instalador em {BUILD}")
    if os.geteuid() != 0:
        sys.exit("o benchmark precisa de root (sandbox)")
    size = os.path.getsize(BUNDLE)
    print(f"bundle {size / 1e6:.1f} MB compressed; {RUNS} runs per row; previous installer: {PREVIOUS or '-'}")
    extraction_alone()
    whole_installation()


if __name__ == "__main__":
    main()
