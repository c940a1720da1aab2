#!/bin/bash
# Seals a linked installer program in place: appends its version (32 bytes, padded with NULs), the
# BLAKE2b-256 of every byte before the hash, and the mark "QKSELO01". The installer refuses a file whose
# bytes do not match. A file already sealed gets its seal replaced, so that running this twice is harmless.
# Usage: seal-installer.sh FILE VERSION
set -euo pipefail
file=$1 version=$2
mark=QKSELO01
field=32 hash=32
seal=$((field + hash + ${#mark}))
[ "${#version}" -le "$field" ] || { echo "seal-installer: versão longa demais: $version" >&2; exit 2; }

size=$(stat -c %s "$file")
keep=$size
if [ "$size" -ge "$seal" ] && tail -c ${#mark} "$file" | cmp -s - <(printf '%s' "$mark"); then
  keep=$((size - seal))
fi
tmp="$file.selo.tmp"
head -c "$keep" "$file" > "$tmp"
{ printf '%s' "$version"; head -c $((field - ${#version})) /dev/zero; } >> "$tmp"
sum=$(b2sum -l $((hash * 8)) "$tmp" | cut -d' ' -f1)
printf "$(printf '%s' "$sum" | sed 's/../\\x&/g')" >> "$tmp"
printf '%s' "$mark" >> "$tmp"
chmod --reference="$file" "$tmp"
mv -f "$tmp" "$file"
