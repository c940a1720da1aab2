"""Installer files of chosen versions built from this source tree with the tests' throwaway signing key,
for the tests that install one version over another. The builds live in the build directory and are
shared by the tests that use them; a lock keeps two tests from building the same tree at once.

    pub, sec, key = test_key()
    old, new = build_installers(key, ["4.5.1", "4.6.0"])
    relvane = build_assistant(key, "4.5.1", next_key=test_key("seguinte")[2])
"""

import contextlib
import fcntl
import os
import shutil
import subprocess

BUILD_DIR = os.environ.get("QK_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("QK_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
WORK = os.path.join(BUILD_DIR, "update-e2e")


def run(argv, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(argv)}:\n{r.stdout}\n{r.stderr}")
    return r


@contextlib.contextmanager
def _locked():
    os.makedirs(WORK, exist_ok=True)
    with open(os.path.join(WORK, ".lock"), "w") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        yield


def test_key(name="teste"):
    """A throwaway key pair of the tests, made once per build directory: (public file, secret file, key).
    "teste" is the key the installers are signed with; another name gives another key."""
    keys = os.path.join(WORK, "keys")
    pub, sec = os.path.join(keys, f"{name}.pub"), os.path.join(keys, f"{name}.key")
    with _locked():
        if not (os.path.exists(pub) and os.path.exists(sec)):
            for path in (pub, sec):
                if os.path.exists(path):
                    os.unlink(path)
            os.makedirs(keys, exist_ok=True)
            run(["minisign", "-G", "-W", "-p", pub, "-s", sec])
    with open(pub) as f:
        return pub, sec, f.read().splitlines()[1].strip()


def build_dir(version, next_key=""):
    return os.path.join(WORK, f"build-{version}" + ("-chave-seguinte" if next_key else ""))


def _configure(version, public_key, next_key=""):
    build = build_dir(version, next_key)
    args = ["cmake", "-S", SOURCE_DIR, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DQK_BUILD_TESTS=OFF",
            f"-DQK_VERSION={version}", f"-DQK_UPDATE_PUBLIC_KEY={public_key}"]
    if next_key:
        args.append(f"-DQK_UPDATE_NEXT_PUBLIC_KEY={next_key}")
    runtime = os.path.join(BUILD_DIR, "demo-signer", "jre_amd64")
    if os.path.exists(runtime + ".stamp"):
        args.append(f"-DQK_JAVA_RUNTIME={runtime}")  # the main build's jlink image, not a new one
    run(args)
    return build


def build_installers(public_key, versions):
    """Builds the installers side by side; returns their paths in the order of `versions`."""
    with _locked():
        builds = [_configure(v, public_key) for v in versions]
        jobs = str(max(1, (os.cpu_count() or 2) // len(builds)))
        procs = [subprocess.Popen(["cmake", "--build", b, "-j", jobs, "--target", "installer_file"],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True) for b in builds]
        for p in procs:
            out, _ = p.communicate()
            if p.returncode != 0:
                raise AssertionError("build of a test installer failed:\n" + out[-5000:])
    return [os.path.join(b, f"Quilmar-Kovant-{v}-Linux-x86_64.bin") for b, v in zip(builds, versions)]


def build_assistant(public_key, version, next_key=""):
    """The assistant (relvane) of a build trusting `public_key` and, as the key of the next releases,
    `next_key`. Without a next key it is the build of build_installers for that version, reused."""
    with _locked():
        build = _configure(version, public_key, next_key)
        run(["cmake", "--build", build, "-j", str(os.cpu_count() or 2), "--target", "relvane"])
    return os.path.join(build, "installers", "linux", "cmd", "relvane", "relvane")


def bundle_of(version):
    """The bundle that the installer of `version` carries (after build_installers)."""
    return os.path.join(build_dir(version), "bundle", "bundle.tar.zst")
