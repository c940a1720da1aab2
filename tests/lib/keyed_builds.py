"""Installer files of chosen versions built from this source tree with the tests' throwaway signing key,
for the tests that install one version over another. The builds live in the build directory and are
shared by the tests that use them; a lock keeps two tests from building the same tree at once.

    pub, sec, key = test_key()
    old, new = build_installers(key, ["4.5.1", "4.6.0"])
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


def test_key():
    """The tests' throwaway key pair, made once per build directory: (public file, secret file, key)."""
    keys = os.path.join(WORK, "keys")
    pub, sec = os.path.join(keys, "teste.pub"), os.path.join(keys, "teste.key")
    with _locked():
        if not (os.path.exists(pub) and os.path.exists(sec)):
            shutil.rmtree(keys, ignore_errors=True)
            os.makedirs(keys)
            run(["minisign", "-G", "-W", "-p", pub, "-s", sec])
    with open(pub) as f:
        return pub, sec, f.read().splitlines()[1].strip()


def build_dir(version):
    return os.path.join(WORK, f"build-{version}")


def _configure(version, public_key):
    build = build_dir(version)
    args = ["cmake", "-S", SOURCE_DIR, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DQK_BUILD_TESTS=OFF",
            f"-DQK_VERSION={version}", f"-DQK_UPDATE_PUBLIC_KEY={public_key}"]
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


def bundle_of(version):
    """The bundle that the installer of `version` carries (after build_installers)."""
    return os.path.join(build_dir(version), "bundle", "bundle.tar.zst")
