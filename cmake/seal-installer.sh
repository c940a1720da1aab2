#!/bin/bash
# Seals a linked installer program in place: appends its version (32 bytes, padded with NULs), the
# XXH3-128 of every byte before the hash (xxhsum -H2), and the mark "QKSELO02". The installer refuses a file whose
# bytes do not match. A file already sealed gets its seal replaced, so that running this twice is harmless.
# Usage: seal-installer.sh FILE VERSION
set -euo pipefail
file=$1 version=$2
mark=QKSELO02
field=32 hash=16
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
sum=$(xxhsum -q -H2 "$tmp" | cut -d' ' -f1)
[ "${#sum}" -eq $((hash * 2)) ] || { echo "seal-installer: xxhsum respondeu \"$sum\"" >&2; exit 1; }
printf "$(printf '%s' "$sum" | sed 's/../\\x&/g')" >> "$tmp"
printf '%s' "$mark" >> "$tmp"
chmod --reference="$file" "$tmp"
mv -f "$tmp" "$file"
