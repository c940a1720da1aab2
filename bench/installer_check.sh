#!/bin/bash
# The installer's start-up check of its own file (bench/bundle_check.cpp) on the built installer, beside
# the cost of only opening the file and asking its size. Goal: well under a millisecond, whatever the
# bundle size (only the headers are read; the bundle is mapped, not read). Then the seal's check, which
# hashes the whole file, beside only reading it. Goal: milliseconds.
#
# Usage: bench/installer_check.sh [BUILD_DIR] [RUNS]     (defaults: build, 2000)
set -euo pipefail
build=$(realpath "${1:-${QK_BUILD_DIR:-$(dirname "$0")/../build}}")
tool=$build/installers/linux/cmd/tarvell/bundle-check
installer=$build/installers/linux/cmd/tarvell/tarvell
for f in "$tool" "$installer"; do
  [ -e "$f" ] || { echo "não encontrado: $f (compile antes: cmake --build $build)" >&2; exit 1; }
done
echo "instalador: $installer ($(stat -c %s "$installer") bytes)"
version=$(sed -n 's/^QK_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
"$tool" "$installer" "${2:-2000}" "$version"
