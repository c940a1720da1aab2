#!/bin/bash
# Time from the exec of quilmar-kovant to the exec of Java, against a direct exec of the same Java.
# The "java" is a tiny program that writes the monotonic clock as its first action; each start is
# timed from just before the spawn to that stamp, so the spawn itself costs the same in every row.
# The rows take turns run by run, so that a busy machine weighs on all of them alike. Beside the wall
# time, the CPU time of the process spawned (user + system, the launcher's own work without Java's),
# which a busy machine inflates far less.
#
#   bench/launcher.sh [build dir] [runs per row] [reference quilmar-kovant]
#
# With a reference launcher (an earlier build's), its rows run beside this build's in the same turns.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${2:-60}"
reference="${3:-}"
launcher="$build/installers/lancador-comum-a-todas-as-plataformas/quilmar-kovant"
[ -x "$launcher" ] || { echo "quilmar-kovant não encontrado em $build" >&2; exit 1; }

source "$here/launcher_scratch.sh"
scratch="$(launcher_scratch "$build" bench-launcher)"
trap 'rm -rf "$scratch"' EXIT
app="$scratch/app"
mkdir -p "$app/jre_amd64/bin" "$app/lib/plugins" "$scratch/home" "$scratch/no-curl"
cp "$launcher" "$app/quilmar-kovant"
: > "$app/lib/kovant-signer-4.5.1.jar"
# Empty files named like libcurl: first on the library path, they make every dlopen of libcurl fail.
: > "$scratch/no-curl/libcurl.so.4"
: > "$scratch/no-curl/libcurl-gnutls.so.4"

cat > "$scratch/stamp.c" <<'C'
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
// With LOAD_CURL set it first loads and initialises libcurl, as the launcher does: the floor that
// the library itself sets.
int main(void) {
    if (getenv("LOAD_CURL")) {
        void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        long (*init)(long) = h ? (long (*)(long))dlsym(h, "curl_global_init") : NULL;
        if (!init || init(3) != 0)
            return 2;
    }
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const char* path = getenv("BENCH_STAMP");
    char part[4096];
    snprintf(part, sizeof part, "%s.part", path);
    FILE* f = fopen(part, "w");
    if (!f)
        return 1;
    fprintf(f, "%lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    fclose(f);
    return rename(part, path) != 0;
}
C
cc -O2 -o "$app/jre_amd64/bin/java" "$scratch/stamp.c" -ldl
if [ -n "$reference" ]; then
  # The same application beside it, started by the reference launcher.
  cp -a "$app" "$scratch/app-ref"
  cp "$reference" "$scratch/app-ref/quilmar-kovant"
fi

# A desktop proxy set in each desktop's own settings (the web server below is left out of it, so the
# requests still reach it directly): GNOME's in dconf, written by gsettings over a private session bus,
# and KDE's kioslaverc. The launcher reads them only in a session of that desktop.
for desktop in gnome kde; do mkdir -p "$scratch/home-$desktop/.config"; done
HOME="$scratch/home-gnome" XDG_CONFIG_HOME="$scratch/home-gnome/.config" dbus-run-session -- sh -c '
  gsettings set org.gnome.system.proxy mode manual &&
  gsettings set org.gnome.system.proxy.http host 192.0.2.1 && gsettings set org.gnome.system.proxy.http port 3128 &&
  gsettings set org.gnome.system.proxy.https host 192.0.2.1 && gsettings set org.gnome.system.proxy.https port 3128 &&
  gsettings set org.gnome.system.proxy ignore-hosts "[\"127.0.0.0/8\", \"localhost\"]"'
printf '[Proxy Settings]\nProxyType=1\nhttpProxy=http://192.0.2.1 3128\nhttpsProxy=http://192.0.2.1 3128\nNoProxyFor=127.0.0.0/8,localhost\n' \
  > "$scratch/home-kde/.config/kioslaverc"

export PYTHONPATH="$here/../tests/lib" QK_BUILD_DIR="$build"
/usr/bin/python3 - "$scratch" "$app" "$runs" "$reference" <<'PY'
import os, random, statistics, sys, time
from webserver import Nginx, refused_url

scratch, app, runs, reference = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
java = os.path.join(app, "jre_amd64", "bin", "java")
launcher = os.path.join(app, "quilmar-kovant")
stamp = os.path.join(scratch, "stamp")
base = {"HOME": os.path.join(scratch, "home"), "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "BENCH_STAMP": stamp}


def once(argv, env):
    if os.path.exists(stamp):
        os.unlink(stamp)
    t0 = time.monotonic_ns()
    pid = os.posix_spawn(argv[0], argv, env)
    _, status, usage = os.wait4(pid, 0)
    cpu = (usage.ru_utime + usage.ru_stime) * 1000
    deadline = time.monotonic() + 20
    while not os.path.exists(stamp):
        if time.monotonic() > deadline:
            raise SystemExit(f"java never started: {argv} (status {status})")
        time.sleep(0.0002)
    with open(stamp) as f:
        return (int(f.read()) - t0) / 1e6, cpu


with Nginx() as web:
    web.put("current_version_linux", "4.5.1\n")
    rows = [
        ("java direto", [java], {}),
        ("lançador, servidor responde (4.5.1)", [launcher], {"QUILMAR_UPDATE_URL": web.url("/current_version_linux")}),
        ("lançador, conexão recusada", [launcher], {"QUILMAR_UPDATE_URL": refused_url("/current_version_linux")}),
        ("lançador, sem libcurl", [launcher], {"QUILMAR_UPDATE_URL": web.url("/current_version_linux"),
                                                "LD_LIBRARY_PATH": os.path.join(scratch, "no-curl")}),
        ("lançador, GNOME sem proxy", [launcher], {"QUILMAR_UPDATE_URL": web.url("/current_version_linux"),
                                                   "XDG_CURRENT_DESKTOP": "GNOME", "DESKTOP_SESSION": "gnome-xorg"}),
        # The same session read through libgio, as every GNOME session was before the quick look at
        # dconf's files (GSETTINGS_BACKEND=dconf names the default backend and skips that look).
        ("lançador, GNOME sem proxy, via libgio", [launcher], {"QUILMAR_UPDATE_URL": web.url("/current_version_linux"),
                                                              "XDG_CURRENT_DESKTOP": "GNOME",
                                                              "DESKTOP_SESSION": "gnome-xorg",
                                                              "GSETTINGS_BACKEND": "dconf"}),
        ("lançador, proxy no GNOME (dconf)", [launcher], {"QUILMAR_UPDATE_URL": web.url("/current_version_linux"),
                                                        "HOME": os.path.join(scratch, "home-gnome"),
                                                        "XDG_CURRENT_DESKTOP": "GNOME",
                                                        "DESKTOP_SESSION": "gnome-xorg"}),
        ("lançador, proxy no KDE (kioslaverc)", [launcher], {"QUILMAR_UPDATE_URL": web.url("/current_version_linux"),
                                                            "HOME": os.path.join(scratch, "home-kde"),
                                                            "XDG_CURRENT_DESKTOP": "KDE"}),
        ("referência: java que só carrega a libcurl", [java], {"LOAD_CURL": "1"}),
    ]
    if reference:
        old = os.path.join(scratch, "app-ref", "quilmar-kovant")
        rows += [
            ("referência: lançador anterior, servidor responde", [old],
             {"QUILMAR_UPDATE_URL": web.url("/current_version_linux")}),
            ("referência: lançador anterior, proxy no GNOME", [old],
             {"QUILMAR_UPDATE_URL": web.url("/current_version_linux"), "HOME": os.path.join(scratch, "home-gnome"),
              "XDG_CURRENT_DESKTOP": "GNOME", "DESKTOP_SESSION": "gnome-xorg"}),
        ]
    times = {label: [] for label, _, _ in rows}
    cpus = {label: [] for label, _, _ in rows}
    for i in range(runs + 3):
        order = list(rows)
        random.shuffle(order)
        for label, argv, env in order:
            t, cpu = once(argv, {**base, **env})
            if i >= 3:  # the first rounds warm the caches
                times[label].append(t)
                cpus[label].append(cpu)

direct = statistics.median(times["java direto"])
print(f"{runs} runs per row, taking turns; from spawn to java's first instruction, milliseconds")
print(f"load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
direct_cpu = statistics.median(cpus["java direto"])
print(f"{'':44} {'median':>8} {'p90':>8} {'best':>8} {'over direct':>12} {'CPU median':>11} {'CPU over':>9}")
for label, _, _ in rows:
    ms = sorted(times[label])
    median = statistics.median(ms)
    cpu = statistics.median(cpus[label])
    print(f"{label:44} {median:8.2f} {ms[int(len(ms) * 0.9) - 1]:8.2f} {ms[0]:8.2f} {median - direct:12.2f}"
          f" {cpu:11.2f} {cpu - direct_cpu:9.2f}")
print("goal: at most 20 ms over the direct exec with the server answering or refusing, with or without a desktop proxy")
PY
