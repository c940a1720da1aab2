#!/bin/bash
# Time of quilmar-kovant --relatorio on a home with full logs (four logs of 4 MiB, of which the report
# keeps the last 256 KiB each), against a reference that only copies those same ends with tail.
#
#   bench/support_report.sh [build dir] [runs per row]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${2:-20}"
launcher="$build/installers/lancador-comum-a-todas-as-plataformas/quilmar-kovant"
[ -x "$launcher" ] || { echo "quilmar-kovant não encontrado em $build" >&2; exit 1; }

source "$here/launcher_scratch.sh"
scratch="$(launcher_scratch "$build" bench-report)"
trap 'rm -rf "$scratch"' EXIT
app="$scratch/app" home="$scratch/home"
mkdir -p "$app/jre_amd64/bin" "$app/lib" "$home/.kovant"
cp "$launcher" "$app/quilmar-kovant"
: > "$app/lib/kovant-signer-4.5.1.jar"
for log in quilmar-launcher update install uninstall; do
  head -c $((4 * 1024 * 1024)) /dev/urandom | base64 > "$home/.kovant/$log.log"
done
printf '{\n  "always_update": false\n}' > "$home/.kovant/update_config.json"

/usr/bin/python3 - "$app" "$home" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

app, home, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = {"HOME": home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "XDG_CURRENT_DESKTOP": "KDE"}
logs = sorted(os.path.join(home, ".kovant", n) for n in os.listdir(os.path.join(home, ".kovant")) if n.endswith(".log"))
rows = [
    ("quilmar-kovant --relatorio", [os.path.join(app, "quilmar-kovant"), "--relatorio"]),
    ("referência: tail -c 256K de cada log", ["sh", "-c", 'for f in "$@"; do tail -c 262144 "$f"; done > "$HOME/ref.txt"',
                                               "sh", *logs]),
]
times = {label: [] for label, _ in rows}
for i in range(runs + 2):
    for label, argv in rows:
        t0 = time.monotonic()
        subprocess.run(argv, env=env, cwd=app, check=True, stdout=subprocess.DEVNULL)
        if i >= 2:
            times[label].append((time.monotonic() - t0) * 1000)
size = os.path.getsize(os.path.join(home, "relatorio-kovant.txt"))
print(f"{runs} runs per row; milliseconds; report of {size // 1024} KiB")
print(f"load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
print(f"{'':40} {'median':>8} {'best':>8} {'worst':>8}")
for label, _ in rows:
    ms = sorted(times[label])
    print(f"{label:40} {statistics.median(ms):8.1f} {ms[0]:8.1f} {ms[-1]:8.1f}")
print("goal: the report in under a second")
PY
