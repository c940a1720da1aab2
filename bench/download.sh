#!/bin/bash
# Throughput of a 200 MB download by relvane, with its download screen live under Xvfb, against
# `curl -o` of the same file from the same local nginx. Both are timed by nginx ($request_time of the
# GET, from its first byte read to its last byte sent) and relvane also from the client side (from
# the creation of its ".tmp" file to the rename onto the destination).
#
#   bench/download.sh [build dir] [runs] [size in MB]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
exec "$here/../tests/lib/with_xvfb.sh" /usr/bin/python3 "$here/download_bench.py" "$build" "${2:-3}" "${3:-200}"
