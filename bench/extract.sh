#!/bin/bash
# Extraction of the bundle: the installer's own code (extrairBundleDe through the extract-bundle program,
# with the bundle mapped like the installer's) against `zstd -dc | tar -x` of the same bytes into a
# similar target on the same disk. Prints wall time (the two run in turn, bench/interleaved.py) and peak
# resident memory (/usr/bin/time), side by side, for the build's bundle and for a bigger one padded with random files.
# Goal: at most 1.1x the reference's time, peak memory under 32 MB whatever the bundle size.
#
# Usage: bench/extract.sh [BUILD_DIR] [PADDING_MB]     (defaults: build, 300)
set -euo pipefail

build=$(realpath "${1:-${QK_BUILD_DIR:-$(dirname "$0")/../build}}")
padding_mb=${2:-300}
bundle=$build/bundle/bundle.tar.zst
tool=$build/installers/linux/cmd/tarvell/extract-bundle
runs=${BENCH_RUNS:-7}

for f in "$bundle" "$tool"; do
  [ -e "$f" ] || { echo "não encontrado: $f (compile antes: cmake --build $build)" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
for p in zstd tar /usr/bin/time python3; do
  command -v "$p" >/dev/null || { echo "falta o programa $p" >&2; exit 1; }
done

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/qk-bench-extract-XXXXXX")
trap 'rm -rf "$work"' EXIT

# peak_kb CMD...: peak resident set size of one run, in KB.
peak_kb() {
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >/dev/null 2>&1
  cat "$work/time.txt"
}

# compare LABEL BUNDLE
compare() {
  local label=$1 file=$2
  local size entries
  size=$(stat -c %s "$file")
  entries=$(zstd -dcq "$file" | tar -t | wc -l)
  python3 "$here/interleaved.py" "$runs" "rm -rf '$work/out' && mkdir '$work/out'" "$work/h.json" \
    tarvell "'$tool' '$file' '$work/out'" \
    zstd+tar "zstd -dcq '$file' | tar -x -C '$work/out'"
  local rss_t rss_r
  rss_t=$(peak_kb "$tool" "$file" "$work/out")
  # The reference is two processes at once; its peak is the sum of both peaks (upper bound).
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f '%M' -o "$work/z.txt" zstd -dcq "$file" |
    /usr/bin/time -f '%M' -o "$work/t.txt" tar -x -C "$work/out"
  rss_r=$(( $(cat "$work/z.txt") + $(cat "$work/t.txt") ))
  python3 - "$work/h.json" "$label" "$size" "$entries" "$rss_t" "$rss_r" <<'EOF'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
label, size, entries, rss_t, rss_r = sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), int(sys.argv[6])
t, r = results["tarvell"], results["zstd+tar"]
print(f"\n{label}: {size / 1e6:.1f} MB compressed, {entries} entries")
print(f"  {'':10} {'median s':>9} {'mean s':>8} {'± s':>7} {'peak RSS MB':>12}")
print(f"  {'tarvell':10} {t['median']:9.3f} {t['mean']:8.3f} {t['stddev']:7.3f} {rss_t / 1024:12.1f}")
print(f"  {'zstd+tar':10} {r['median']:9.3f} {r['mean']:8.3f} {r['stddev']:7.3f} {rss_r / 1024:12.1f}")
ratio = t["median"] / r["median"]
print(f"  time ratio tarvell/zstd+tar: {ratio:.2f}x (goal <= 1.10x: {'ok' if ratio <= 1.10 else 'NOT MET'}); "
      f"tarvell peak {rss_t / 1024:.1f} MB (goal < 32 MB: {'ok' if rss_t < 32 * 1024 else 'NOT MET'})")
EOF
}

echo "runs per case: $runs; work directory: $work"
compare "bundle of the build" "$bundle"

# The installer file against the tree it unpacks (goal: at most 0.3 at the release level, 19).
installer=$(ls "$build"/Quilmar-Kovant-*-Linux-x86_64.bin 2>/dev/null | head -n 1 || true)
if [ -n "$installer" ]; then
  rm -rf "$work/out" && mkdir "$work/out" && "$tool" "$bundle" "$work/out" >/dev/null 2>&1
  python3 - "$installer" "$(du -sb "$work/out" | cut -f1)" "$(du -sk "$work/out" | cut -f1)" <<'EOF'
import os, sys
installer, tree, disk_kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = os.path.getsize(installer)
ratio = size / tree
print(f"\n{os.path.basename(installer)}: {size / 1e6:.2f} MB; unpacked tree {tree / 1e6:.2f} MB "
      f"({disk_kb / 1024:.1f} MiB on disk); ratio {ratio:.3f} (goal <= 0.30: {'ok' if ratio <= 0.30 else 'NOT MET'})")
EOF
fi

if [ "$padding_mb" -gt 0 ]; then
  # The build's tree plus PADDING_MB of incompressible files, packed like the real bundle.
  mkdir -p "$work/tree" && zstd -dcq "$bundle" | tar -x -C "$work/tree"
  mkdir "$work/tree/padding"
  for i in $(seq 1 $((padding_mb / 5))); do
    head -c 5M /dev/urandom > "$work/tree/padding/random-$i.bin"
  done
  tar --format=gnu --sort=name --owner=1000 --group=1000 --numeric-owner -C "$work/tree" -cf - . |
    zstd -q -3 --check -T0 -o "$work/big.tar.zst"
  rm -rf "$work/tree"
  compare "bundle padded with $padding_mb MB of random files" "$work/big.tar.zst"
fi
