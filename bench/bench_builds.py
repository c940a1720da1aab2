"""What the benchmarks that build releases of this tree share: a command that must succeed, and ccache
for the compilers when the machine has it (builds of the same sources then share compiled objects)."""

import shutil
import subprocess

CCACHE = ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"] if shutil.which("ccache") else []


def run(argv, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise SystemExit(f"{' '.join(argv)} falhou:\n{r.stdout[-3000:]}\n{r.stderr[-3000:]}")
    return r
