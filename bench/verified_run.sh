#!/bin/bash
# What root's own check adds to the privileged hand-over of an update: the verified run (a copy of a
# 24 MB installer and its signature through descriptors into a root-only directory, the signature of the
# copy checked, then the copy run) beside running the installer file directly, as the hand-over did
# before. The "installer" exits at once, so the difference is the copy and the check. Goal: under 0.5 s.
#
# Usage: bench/verified_run.sh [BUILD_DIR] [RUNS]     (defaults: build, 10)
set -euo pipefail
build=$(realpath "${1:-${QK_BUILD_DIR:-$(dirname "$0")/../build}}")
probe=$build/installers/linux/cmd/relvane/verified-run-probe
[ -e "$probe" ] || { echo "não encontrado: $probe (compile antes: cmake --build $build)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

name=Quilmar-Kovant-4.6.0-Linux-x86_64.bin
installer=$work/$name
# 18 MiB of random bytes in base64 comment lines: about 24 MiB.
{ printf '#!/bin/sh\nexit 0\n'; head -c $((18 << 20)) /dev/urandom | base64 -w 100 | sed 's/^/# /'; } >"$installer"
chmod 0755 "$installer"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -W -s "$work/key.sec" -m "$installer" -t "timestamp:1	file:$name	hashed" >/dev/null
key=$(sed -n 2p "$work/key.pub")
echo "instalador: $(stat -c %s "$installer") bytes"
# The private copies are made here, as in the installed tool directory: a directory only its owner writes.
mkdir -m 0755 "$work/privado"

farm-bench -n "${2:-10}" --timeout 300 --vs "$installer --install" -- \
  env TEST_UPDATE_KEYS="$key" TEST_COPY_PARENT="$work/privado" "$probe" "$installer" --install
