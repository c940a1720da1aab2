#!/bin/bash
# Throughput of a 200 MB download by relvane, with its download screen live under Xvfb, against
# `curl -o` of the same file from the same local nginx over HTTPS. The file is signed as
# scripts/publish-release signs a release, and relvane is built with that throwaway key (a test CA
# trusted only in relvane's own mount namespace), so the download goes through the signature check as
# a real one does. Timed by nginx ($request_time of the GET) for both, and for relvane also from the
# client side: from the creation of its ".tmp" file to the end of the transfer (the ".tmp" file whole)
# and to the checked rename onto the destination.
#
#   bench/download.sh [build dir] [runs] [size in MB]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
exec "$here/../tests/lib/with_xvfb.sh" /usr/bin/python3 "$here/download_bench.py" "$build" "${2:-3}" "${3:-200}"
