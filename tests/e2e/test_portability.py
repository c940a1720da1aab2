"""The shipped programs run on any x86-64 desktop with glibc 2.34 or later: they need only glibc's own
libraries (the window programs also the GTK 3 stack), with no symbol from a newer glibc and nothing of
libstdc++, libgcc, libarchive, libzstd, libcurl, libsodium or cmark at run time."""

import os
import re
import subprocess
import tempfile
import unittest

from installer_case import BUNDLE, INSTALLER

GLIBC = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}
GTK_STACK = re.compile(r"lib(gtk-3|gdk-3|glib-2\.0|gobject-2\.0|gio-2\.0|gmodule-2\.0|pango-1\.0|pangocairo-1\.0|"
                       r"pangoft2-1\.0|cairo|cairo-gobject|gdk_pixbuf-2\.0|atk-1\.0|harfbuzz|fontconfig|freetype|"
                       r"X11|Xext|Xi|Xrender)\.so\.\d+")
GLIBC_FLOOR = (2, 34)
PROGRAMS = {"quilmar-kovant": False, "relvane": True, "quilmar-uninstaller": True}  # name: window program


def needed(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", out)


def symbol_versions(path):
    """Versions that the dynamic symbols ask for, by library family: {"GLIBC": {(2, 34), ...}, ...}."""
    out = subprocess.run(["objdump", "-T", path], capture_output=True, text=True, check=True).stdout
    versions = {}
    for family, number in re.findall(r"\(([A-Z]+)_(\d+(?:\.\d+)*)\)", out):
        versions.setdefault(family, set()).add(tuple(int(p) for p in number.split(".")))
    return versions


class Portability(unittest.TestCase):
    def check(self, path, window):
        libs = needed(path)
        self.assertTrue(GLIBC & set(libs), libs)
        extra = [lib for lib in libs if lib not in GLIBC and not (window and GTK_STACK.fullmatch(lib))]
        self.assertEqual(extra, [], f"{path} needs {extra}")
        if window:
            self.assertIn("libgtk-3.so.0", libs)
        versions = symbol_versions(path)
        self.assertLessEqual(max(versions.get("GLIBC", {(0,)})), GLIBC_FLOOR, path)
        for family in ["GLIBCXX", "CXXABI", "GCC"]:
            self.assertNotIn(family, versions, f"{path} uses the shared {family}")
        headers = subprocess.run(["readelf", "-lh", path], capture_output=True, text=True, check=True).stdout
        self.assertIn("Advanced Micro Devices X86-64", headers)
        self.assertIn("[Requesting program interpreter: /lib64/ld-linux-x86-64.so.2]", headers)
        dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
        self.assertNotRegex(dynamic, r"\((RPATH|RUNPATH)\)")

    def test_installer_file(self):
        self.check(INSTALLER, window=False)

    def test_programs_in_the_bundle(self):
        # The programs as they ship, taken from the bundle; those not built yet are absent.
        names = subprocess.run(["tar", "-t", "--zstd", "-f", BUNDLE], capture_output=True, text=True,
                               check=True).stdout.split()
        with tempfile.TemporaryDirectory() as tmp:
            for name, window in PROGRAMS.items():
                if f"./{name}" not in names:
                    continue
                with self.subTest(program=name):
                    path = os.path.join(tmp, name)
                    with open(path, "wb") as f:
                        subprocess.run(["tar", "-xO", "--zstd", "-f", BUNDLE, f"./{name}"], stdout=f, check=True)
                    self.check(path, window)


if __name__ == "__main__":
    unittest.main()
