"""Small Debian packages of earlier releases, built here with dpkg-deb for the tests that install them
with the real dpkg inside a sandbox.

    deb = build_deb(workdir, "quilmar-kovant", "4.0.0", scripts={"prerm": "exit 1"})
    sb.run(["dpkg", "-i", deb], check=True)
"""

import os
import subprocess


def build_deb(workdir, name, version, files=None, conffile=None, scripts=None):
    """A package `name` holding `files` ({path: text}; by default one file under /opt/<name>-pacote),
    `conffile` as its configuration file, and maintainer `scripts` ({"prerm": body, ...}, run by sh).
    Returns the .deb path."""
    root = os.path.join(workdir, f"{name}-{version}")
    os.makedirs(os.path.join(root, "DEBIAN"))
    files = dict(files or {f"/opt/{name}-pacote/LEIA-ME": "pacote antigo\n"})
    if conffile:
        files[conffile] = "x=1\n"
    for path, text in files.items():
        os.makedirs(os.path.dirname(root + path), exist_ok=True)
        with open(root + path, "w") as f:
            f.write(text)
    with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
        f.write(f"Package: {name}\nVersion: {version}\nArchitecture: all\n"
                "Maintainer: Quilmar <suporte@example.invalid>\nDescription: old packaged release\n")
    if conffile:
        with open(os.path.join(root, "DEBIAN", "conffiles"), "w") as f:
            f.write(conffile + "\n")
    for script, body in (scripts or {}).items():
        path = os.path.join(root, "DEBIAN", script)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)
    deb = os.path.join(workdir, f"{name}_{version}_all.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, deb], check=True, capture_output=True)
    return deb


def deb_state(sb, name):
    """The package's two-letter state in the sandbox's dpkg database ("ii", "rc"), or "" when unknown."""
    r = sb.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", name])
    return r.stdout.strip() if r.returncode == 0 else ""
