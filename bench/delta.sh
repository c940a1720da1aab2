#!/bin/bash
# Updates by delta: two releases built from this tree that differ only in the signer's JAR (besides the
# version), for a small change (one class) and a large one (another JAR of similar size), each published
# with scripts/publish-release --previous <the earlier installer>. Prints the full file's size, the
# patch's size and its share of the full file, the time and peak memory of the assistant's rebuild
# (delta-apply, the assistant's own code) beside `zstd -d --patch-from`, and the time to fetch and
# rebuild over a link throttled to 1 MB/s by nginx (limit_rate), patch against full file.
# Goals: small change <= 2 % of the full file, large <= 15 %; rebuild <= 1 s and <= 64 MB.
#
#   bench/delta.sh [BUILD_DIR]        (the build provides delta-apply and the Java runtime image)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-${QK_BUILD_DIR:-$here/../build}}")
exec /usr/bin/python3 "$here/delta_bench.py" "$build" "$here/.."
