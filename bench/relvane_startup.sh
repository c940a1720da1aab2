#!/bin/bash
# Time from starting relvane in installation mode (release notes from a file) to its window being
# mapped on the display, and its peak memory; beside it the same figures for zenity's GTK 3 dialog,
# a reference window of the same toolkit. Runs under an Xvfb of its own; the rows take turns run by
# run, so that a busy machine weighs on both alike.
#
#   bench/relvane_startup.sh [build dir] [runs per row]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${2:-20}"
relvane="$build/installers/linux/cmd/relvane/relvane"
[ -x "$relvane" ] || { echo "relvane não encontrado em $build" >&2; exit 1; }
command -v zenity >/dev/null || { echo "zenity ausente (apt-get install zenity)" >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home"
notes="$here/../installers/linux/cmd/tarvell/staging/CHANGELOG.md"

exec "$here/../tests/lib/with_xvfb.sh" /usr/bin/python3 - "$relvane" "$notes" "$scratch" "$runs" <<'PY'
import ctypes, os, re, signal, statistics, subprocess, sys, time

relvane, notes, scratch, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
root = x11.XDefaultRootWindow(display)
x11.XSelectInput(display, root, 1 << 19)  # SubstructureNotifyMask: children of the root mapped
MAP_NOTIFY = 19


class MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class Event(ctypes.Union):
    _fields_ = [("map", MapEvent), ("pad", ctypes.c_long * 24)]


def wait_for_window(title, deadline):
    """Seconds since the epoch at which a top-level window with this title was mapped."""
    import select
    fd = x11.XConnectionNumber(display)
    ev = Event()
    while time.monotonic() < deadline:
        while x11.XPending(display):
            x11.XNextEvent(display, ctypes.byref(ev))
            if ev.map.type == MAP_NOTIFY:
                now = time.monotonic()
                name = ctypes.c_char_p()
                if x11.XFetchName(display, ev.map.window, ctypes.byref(name)) and name.value:
                    if name.value.decode("utf-8", "replace") == title:
                        return now
        select.select([fd], [], [], 0.05)
    raise RuntimeError("a janela não apareceu: " + title)


env = dict(os.environ, HOME=os.path.join(scratch, "home"), NO_AT_BRIDGE="1", DBUS_SESSION_BUS_ADDRESS="disabled:",
           LANG="C.UTF-8")
rows = {
    "relvane (instalação, notas de arquivo)": ([relvane, "--installation-mode", "--new-version=4.5.1",
                                                "--source-=/nao/usado.bin", "--installer-path=/nao/usado.bin",
                                                "--changelog-file=" + notes], "Quilmar Kovant - Instalacao"),
    "zenity --info (referência GTK 3)": (["zenity", "--info", "--title=Referencia", "--text=Quilmar Kovant"],
                                         "Referencia"),
}
times = {k: [] for k in rows}
peaks = {k: [] for k in rows}
for _ in range(runs):
    for name, (argv, title) in rows.items():
        start = time.monotonic()
        proc = subprocess.Popen(["/usr/bin/time", "-v"] + argv, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)
        shown = wait_for_window(title, start + 30)
        times[name].append((shown - start) * 1000)
        # The program, not /usr/bin/time, which then reports its peak.
        with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
            for child in f.read().split():
                os.kill(int(child), signal.SIGTERM)
        _, err = proc.communicate(timeout=30)
        peaks[name].append(int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1)))

print(f"{'programa':42} {'até a janela (ms): mediana':>28} {'mín':>6} {'máx':>6} {'pico de memória (MiB)':>22}")
for name in rows:
    t = times[name]
    print(f"{name:42} {statistics.median(t):28.1f} {min(t):6.1f} {max(t):6.1f} "
          f"{statistics.median(peaks[name]) / 1024:22.1f}")
print(f"({runs} execuções por linha, alternadas; Xvfb próprio, sem barramento de acessibilidade)")
PY
