#!/bin/bash
# An installation over an existing one, staged (a new tree built beside it and switched in) against the
# in-place writing of earlier builds and against `zstd -dc | tar -x` of the same bundle bytes. Two
# tables, each row run over the tree that the previous run left:
#   1. extraction alone, in a scratch directory: extract-bundle in place; extract-bundle --nova-arvore
#      (the installer's staged path, the runtime's modes and the carrying over included) once without its
#      check and syncs, the staging alone, and once as the installer does it; zstd+tar, with and without
#      sync -f;
#   2. the whole `tarvell --install --sem-telemetria` as root in a sandbox, durable (every file synced
#      before the switch: per file, the installer's way, and with one syncfs), unsynced as it was before
#      (QK_SINCRONIA=nenhuma), PREVIOUS_INSTALLER when given, and `zstd -dc | tar -x && sync -f` of the
#      same bytes; the installer's times also without the fixed 0.4 s pause that it gives its last
#      telemetry event; then the sync calls of one run of each way, counted by strace.
# Rows take turns run by run, so that a busy machine weighs on all of them alike. Goals: the staging alone
# at most 1.10x the in-place extraction; durable at most 1.3x unsynced and no slower than zstd+tar+sync.
# Needs root (the sandbox). Scratch trees go to $QK_SANDBOX_DIR and $BENCH_DIR (default /var/tmp),
# never the build directory.
#
#   bench/install.sh [build dir] [previous installer] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
previous="${2:-${QK_PREVIOUS_INSTALLER:-}}"
[ -z "$previous" ] || previous="$(realpath "$previous")"
export QK_BUILD_DIR="$build" PYTHONPATH="$here/../tests/lib:$here"
export QK_SANDBOX_DIR="${QK_SANDBOX_DIR:-${BENCH_DIR:-/var/tmp}}"
exec /usr/bin/python3 "$here/install_bench.py" "$build" "$previous" "${3:-7}"
