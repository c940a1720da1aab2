#!/bin/bash
# The installer's start-up check of its own file (bench/bundle_check.cpp) on the built installer, beside
# the cost of only opening the file and asking its size. Goal: well under a millisecond, whatever the
# bundle size (only the headers are read; the bundle is mapped, not read). Then the seal's check, which
# hashes the whole file, beside the BLAKE2b it replaced and beside only reading it. Goal: milliseconds.
# The seal again on a sample of the size of a release installer (a published bundle is packed harder).
#
# Usage: bench/installer_check.sh [BUILD_DIR] [RUNS] [SAMPLE_MB]     (defaults: build, 2000, 24)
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

sample=$(mktemp "${TMPDIR:-/tmp}/qk-selo-XXXXXX")
trap 'rm -f "$sample"' EXIT
head -c $(( ${3:-24} * 1000 * 1000 )) "$installer" > "$sample"
"$(dirname "$0")/../cmake/seal-installer.sh" "$sample" "$version"
echo
echo "amostra do tamanho de um instalador publicado: $(stat -c %s "$sample") bytes"
"$tool" "$sample" "${2:-2000}" "$version"
