"""Running the real installer file inside a sandbox, with the desktop tools it calls replaced by
recording stand-ins, and reading back what it wrote.

    with Sandbox() as sb:
        stub_desktop_tools(sb)
        home = sb.add_user("ana")
        r = install(sb, user="ana")              # as root with SUDO_USER=ana, "--install" path
        r = install(sb, user="ana", terminal=True, input="n\\n")
"""

import hashlib
import json
import os
import re
import stat
import subprocess
import layout

INSTALLER = os.environ.get("QK_INSTALLER", "")
BUILD_DIR = os.environ.get("QK_BUILD_DIR", "")

TARGET = layout.TARGET
LAUNCHER_LINK = layout.LAUNCHER
MENU_ENTRY = layout.MENU_ENTRY
UNINSTALL_ENTRY = layout.UNINSTALL_ENTRY
UNINSTALL_ICON = layout.UNINSTALL_ICON
UNINSTALL_SCRIPT = TARGET + "/launch-uninstaller.sh"
SYSTEM_AUTOSTART = layout.SYSTEM_AUTOSTART

CACHE_TOOLS = ["update-desktop-database", "gtk-update-icon-cache", "kbuildsycoca6", "kbuildsycoca5",
               "xfce4-panel", "mate-panel"]

def setting(name):
    """A build setting from the generated header (for example "localServiceHost")."""
    with open(os.path.join(BUILD_DIR, "generated", "quilmar_settings.h"), encoding="utf-8") as f:
        m = re.search(name + r' = "([^"]*)"', f.read())
    return m.group(1)


def menu_entry_text(icon):
    return ("[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quilmar Kovant\n"
            "GenericName[pt_BR]=Quilmar Kovant\n"
            "Comment[pt_BR]=Assinatura digital ICP-Brasil\n"
            f"TryExec={layout.LAUNCHER}\n"
            f"Exec={layout.LAUNCHER} %U\n"
            f"Icon={icon}\n"
            "Terminal=false\n"
            "Categories=Network;Office;Utility;Security;\n"
            "Keywords=assinatura-digital;certificado;ICP-Brasil;\n"
            "MimeType=application/pdf;application/xml;\n"
            "StartupWMClass=org-varunel-signer-kovant-desktop-Main\n"
            "X-GNOME-Autostart-enabled=true\n"
            "X-GNOME-Autostart-Delay=5\n")


def uninstall_entry_text(icon):
    return ("[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Remover Quilmar Kovant\n"
            "Comment=Remover Quilmar Kovant\n"
            f"Exec={UNINSTALL_SCRIPT}\n"
            f"Icon={icon}\n"
            "Terminal=false\n"
            "Categories=Utility;System;\n")


UNINSTALL_SCRIPT_TEXT = ("#!/bin/sh\n"
                         "\n"
                         "LOG=\"$HOME/.kovant/quilmar-uninstaller.log\"\n"
                         "mkdir -p \"$HOME/.kovant\" 2>/dev/null || true\n"
                         f"exec \"{TARGET}/quilmar-uninstaller\" --gui >> \"$LOG\" 2>&1\n")


def stub_desktop_tools(sb, xdg_output=None):
    """Recording stand-ins for the cache tools and "gio"; "su" records and fails, and "chown" records and
    does its work, so that a test sees which of them the installer uses; "xdg-user-dir" prints
    `xdg_output` (None: it fails)."""
    for tool in CACHE_TOOLS + ["gio"]:
        sb.stub(tool)
    sb.stub("su", "exit 99")
    sb.stub("chown", 'exec /bin/chown "$@"')
    set_xdg_user_dir(sb, xdg_output)


def set_xdg_user_dir(sb, output):
    """Records the caller's HOME with each call."""
    if output is None:
        sb.stub("xdg-user-dir", "exit 1", record_env=["HOME"])
    else:
        sb.stub("xdg-user-dir", f'[ "$1" = DESKTOP ] && printf "%s\\n" {shell_word(output)}', record_env=["HOME"])


def remove_stub(sb, name):
    path = os.path.join(sb.stub_dir, name)
    if os.path.exists(path):
        os.unlink(path)


def shell_word(text):
    return "'" + text.replace("'", "'\\''") + "'"


def install(sb, user=None, terminal=False, input=None, args=(), env=None, timeout=120):
    """Runs the installer as root; with `user`, as "sudo" would leave it (SUDO_USER). Without
    `terminal` it takes the "--install" path (no questions). Telemetry stays off."""
    e = dict(env or {})
    if user:
        e["SUDO_USER"] = user
    argv = [INSTALLER, "--sem-telemetria"] + ([] if terminal else ["--install"]) + list(args)
    return sb.run(argv, env=e, input=input if input is not None else ("" if terminal else None),
                  timeout=timeout)


def launcher_version(sb, user):
    """The version that the installed launcher starts, as the signer prints it with "-v" (the demo
    signer exits at once; no update check reaches a server), or None when it does not start."""
    from webserver import refused_url
    r = sb.run([LAUNCHER_LINK, "-v"], user=user, timeout=120,
               env={"KOVANT_DEMO_EXIT": "1", "QUILMAR_UPDATE_URL": refused_url("/current_version_linux")})
    m = re.search(r"^kovant-signer demo (\S+)$", r.stdout, re.M)
    return m.group(1) if r.returncode == 0 and m else None


def snapshot(root_paths, skip=()):
    """{path: description} of every entry below the given host paths, links not followed: kind, mode,
    owner and a hash of the content (or the link's text)."""
    out = {}
    for top in root_paths:
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames[:] = [d for d in dirnames if os.path.join(dirpath, d) not in skip]
            for name in [""] + dirnames + filenames:
                p = os.path.join(dirpath, name) if name else dirpath
                if p in skip:
                    continue
                st = os.lstat(p)
                if stat.S_ISLNK(st.st_mode):
                    what = "link:" + os.readlink(p)
                elif stat.S_ISREG(st.st_mode):
                    with open(p, "rb") as f:
                        what = "file:" + hashlib.sha256(f.read()).hexdigest()
                else:
                    what = "dir" if stat.S_ISDIR(st.st_mode) else f"other:{stat.S_IFMT(st.st_mode)}"
                out[p] = (what, stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid)
    return out


def changed(before, after):
    """Paths added, removed or changed between two snapshots."""
    return sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))


def bundle_paths():
    """The paths below the target that the bundle carries ("" for the target itself)."""
    bundle = os.path.join(BUILD_DIR, "bundle", "bundle.tar.zst")
    names = subprocess.run(["tar", "--zstd", "-tf", bundle], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    out = set()
    for n in names:
        n = n[2:] if n.startswith("./") else n
        out.add(n.rstrip("/") if n not in (".", "./") else "")
    return out


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def owned_by_root(host_dir):
    """Entries below a host directory (itself included) that belong to root, links not followed."""
    found = []
    for dirpath, dirnames, filenames in os.walk(host_dir):
        for name in [""] + dirnames + filenames:
            p = os.path.join(dirpath, name) if name else dirpath
            if os.lstat(p).st_uid == 0:
                found.append(p)
    return found


def tree_inside(sb, top):
    """`snapshot` of one directory as the sandbox's own processes see it (a file system mounted inside
    the sandbox included), keyed by the path relative to `top` ("" for itself)."""
    script = ("import json, sys, install_env\n"
              "print(json.dumps(install_env.snapshot([sys.argv[1]])))")
    r = sb.run(["/usr/bin/python3", "-c", script, top], env={"PYTHONPATH": os.path.dirname(__file__)},
               check=True, timeout=120)
    return {os.path.relpath(p, top) if p != top else "": tuple(v) for p, v in json.loads(r.stdout).items()}
