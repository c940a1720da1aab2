#!/bin/bash
# Makes a damaged copy of a bundle for the tests: "truncated" keeps the first half of the bytes,
# "flipped" inverts one bit in the middle and one near the end, "checksum" one bit of the last frame's
# content checksum (its last four bytes): every file decodes and is written before the damage shows.
# Usage: damage-bundle.sh truncated|flipped|checksum IN OUT
set -euo pipefail
kind=$1 in=$2 out=$3
size=$(stat -c %s "$in")
case "$kind" in
  truncated)
    head -c $((size / 2)) "$in" > "$out.tmp" ;;
  flipped|checksum)
    cp "$in" "$out.tmp"
    positions="$((size / 2)) $((size - 100))"
    [ "$kind" = checksum ] && positions=$((size - 2))
    for pos in $positions; do
      byte=$(od -An -tu1 -j "$pos" -N1 "$in" | tr -d ' ')
      printf "\\$(printf '%03o' $((byte ^ 0x10)))" | dd of="$out.tmp" bs=1 seek="$pos" conv=notrunc status=none
    done ;;
  *) echo "damage-bundle: tipo desconhecido: $kind" >&2; exit 2 ;;
esac
mv -f "$out.tmp" "$out"
