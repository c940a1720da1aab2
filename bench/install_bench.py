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
from interleaved import timed_rows
from sandbox import Sandbox

BUILD, PREVIOUS, RUNS = sys.argv[1], sys.argv[2], int(sys.argv[3])
BUNDLE = os.path.join(BUILD, "bundle", "bundle.tar.zst")
EXTRACT = os.path.join(BUILD, "installers", "linux", "cmd", "tarvell", "extract-bundle")
INSTALLERS = glob.glob(os.path.join(BUILD, "Quilmar-Kovant-*-Linux-x86_64.bin"))
TARGET = "/opt/kovant/tool/kovant-signer"


IN_PLACE = "in place (extrairBundleDe)"
STAGING = "staged, unsynced, unchecked"
STAGED = "staged as installed"
TAR = "zstd+tar"
EXTRACT_TAR_SYNC = "zstd+tar+sync -f"


def report(title, times):
    print(f"\n{title}")
    print(f"  {'':34} {'median s':>9} {'mean s':>8} {'± s':>7}")
    for name, t in times.items():
        print(f"  {name:34} {statistics.median(t):9.3f} {statistics.mean(t):8.3f} {statistics.stdev(t):7.3f}")


def ratio_line(times, name, reference, goal):
    a, b = statistics.median(times[name]), statistics.median(times[reference])
    verdict = "" if goal is None else f"; goal <= {goal:.2f}x: {'ok' if a / b <= goal else 'NOT MET'}"
    print(f"  {name} / {reference}: {a / b:.3f}x ({a - b:+.3f} s{verdict})")


def extraction_alone():
    work = tempfile.mkdtemp(prefix="qk-bench-install-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    try:
        tree = os.path.join(work, "kovant-signer")
        tar = f"zstd -dcq {shlex.quote(BUNDLE)} | tar -x -C {shlex.quote(tree)}"
        rows = [
            (IN_PLACE, [EXTRACT, BUNDLE, tree]),
            # The staging itself (a new tree, the carrying over, the switch, the old tree's removal)...
            (STAGING, ["env", "QK_SINCRONIA=nenhuma", EXTRACT, "--nova-arvore", "--sem-verificacao", BUNDLE, tree]),
            # ...and as the installer does it: the runtime started and every file synced before the switch.
            (STAGED, [EXTRACT, "--nova-arvore", BUNDLE, tree]),
            (TAR, ["sh", "-c", tar]),
            (EXTRACT_TAR_SYNC, ["sh", "-c", f"{tar} && sync -f {shlex.quote(tree)}"]),
        ]
        os.makedirs(tree)
        times = timed_rows(rows, RUNS)
        report("extraction alone, over an existing tree", times)
        ratio_line(times, STAGING, IN_PLACE, 1.10)
        ratio_line(times, IN_PLACE, TAR, None)
        ratio_line(times, STAGED, EXTRACT_TAR_SYNC, None)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# The installer's fixed allowance for its last telemetry event (pausaTelemetria), in every run of it.
TELEMETRY_PAUSE = 0.4
SYNC_CALLS = "fsync,fdatasync,syncfs,sync,sync_file_range"
# The installer's ways of syncing (QK_SINCRONIA), "nenhuma" being the installer as it was before it synced.
MODES = [("durable, fsync per file", ""), ("durable, syncfs", "syncfs"), ("unsynced (as before)", "nenhuma")]
DURABLE, UNSYNCED, TAR_SYNC = MODES[0][0], MODES[2][0], "zstd+tar+sync -f"


def sync_calls(sb, mode):
    """[(syscall, calls, wall seconds)] of one installation in `mode`, as strace counts them."""
    out = "/root/strace-sync.txt"
    sb.run(["strace", "-f", "-c", "-w", "-e", f"trace={SYNC_CALLS}", "-o", out, INSTALLERS[0], "--install",
            "--sem-telemetria"], env={"QK_SINCRONIA": mode}, timeout=600, check=True)
    rows = []
    for line in sb.read(out).splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[-1] in SYNC_CALLS.split(",") and parts[3].isdigit():
            rows.append((parts[-1], int(parts[3]), float(parts[1])))
    return rows


def whole_installation():
    with Sandbox() as sb:
        stub_desktop_tools(sb)
        installer = [INSTALLERS[0], "--install", "--sem-telemetria"]
        rows = [(name, sb.command(installer, env={"QK_SINCRONIA": mode})) for name, mode in MODES]
        if PREVIOUS:
            rows.append(("previous build", sb.command([PREVIOUS, "--install", "--sem-telemetria"])))
        rows.append((TAR_SYNC, sb.command(["sh", "-c", f"mkdir -p {TARGET} && zstd -dcq {shlex.quote(BUNDLE)} | "
                                                       f"tar -x -C {TARGET} && sync -f {TARGET}"])))
        times = timed_rows(rows, RUNS)
        print("\nwhole installation (tarvell --install) over an existing one, in a sandbox")
        print(f"  {'':28} {'median s':>9} {'± s':>7} {'without the 0.4 s pause':>24}")
        medians = {}
        for name, t in times.items():
            pause = 0.0 if name == TAR_SYNC else TELEMETRY_PAUSE
            medians[name] = statistics.median(t) - pause
            print(f"  {name:28} {statistics.median(t):9.3f} {statistics.stdev(t):7.3f} {medians[name]:24.3f}")
        for name, _ in MODES[:2]:
            vs_unsynced = medians[name] / medians[UNSYNCED]
            vs_tar = medians[name] / medians[TAR_SYNC]
            print(f"  {name}: {vs_unsynced:.2f}x unsynced (goal <= 1.30: {'ok' if vs_unsynced <= 1.3 else 'NOT MET'}), "
                  f"{vs_tar:.2f}x zstd+tar+sync (goal <= 1.00: {'ok' if vs_tar <= 1.0 else 'NOT MET'}) "
                  "(without the pause)")
        print("\n  sync calls of one installation (strace -c -w: calls, wall seconds inside them)")
        for name, mode in MODES:
            calls = sync_calls(sb, mode)
            text = ", ".join(f"{c} {n} in {s:.3f} s" for c, n, s in calls) or "none"
            print(f"  {name:28} {text}")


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
