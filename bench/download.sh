#!/bin/bash
# Throughput of a large download by relvane, with its download screen live under Xvfb, against `curl -o`
# of the same URL, in interleaved runs (relvane, curl, relvane, curl ..., after one warm-up round). The file
# is served as the download server serves a release: nginx over HTTPS (a test CA trusted only in the
# sandbox) with a ".minisig" beside it, signed as scripts/publish-release signs; relvane is built with that
# throwaway key, so the download goes through the signature check as a real one does. relvane runs in the
# test sandbox as a desktop user (its installer run answers as a refused password: nothing is installed).
# relvane is timed from the creation of its ".tmp" file to the end of the transfer (the ".tmp" file whole)
# and to the checked rename onto the destination; curl from its first byte to its end, and in total.
#
#   bench/download.sh [build dir] [runs] [size in MB]        (needs root: the sandbox)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
exec /usr/bin/python3 "$here/download_bench.py" "$build" "${2:-3}" "${3:-200}"
