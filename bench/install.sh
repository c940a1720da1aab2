#!/bin/bash
# An installation over an existing one, staged (a new tree built beside it and switched in) against the
# in-place writing of earlier builds and against `zstd -dc | tar -x` of the same bundle bytes. Two
# tables, each row run over the tree that the previous run left:
#   1. extraction alone, in a scratch directory: extract-bundle in place, extract-bundle --nova-arvore
#      (the installer's staged path, the runtime's modes and the carrying over included), zstd+tar;
#   2. the whole `tarvell --install --sem-telemetria` as root in a sandbox (with the fixed pause that
#      the installer gives its last telemetry event): this build's installer, PREVIOUS_INSTALLER (an
#      installer built from an earlier commit, which writes in place) when given, and zstd+tar.
# Rows take turns run by run, so that a busy machine weighs on all of them alike. Goal: staged at most
# 1.10x the in-place time. Needs root (the sandbox).
#
#   bench/install.sh [build dir] [previous installer] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
previous="${2:-${QK_PREVIOUS_INSTALLER:-}}"
[ -z "$previous" ] || previous="$(realpath "$previous")"
export QK_BUILD_DIR="$build" PYTHONPATH="$here/../tests/lib"
exec /usr/bin/python3 "$here/install_bench.py" "$build" "$previous" "${3:-7}"
