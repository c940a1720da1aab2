#!/bin/bash
# Assembles the bundle's tree from its parts and packs it as GNU tar with "./" names, compressed
# with zstd (content checksum and unpacked size in the header).
# The same parts give the same bytes: entries sorted by name, every time set to --date (seconds since
# 1970), numeric owner, modes set here rather than taken from the umask of whoever made the parts.
# Usage: assemble-bundle.sh --out FILE --staging DIR --version V --jar FILE --runtime DIR --level N --date S
#                           [--program FILE]... [--terms FILE] [--terms-name NAME] [--icons DIR] [--changelog FILE]
set -euo pipefail

out= staging= version= jar= runtime= level=3 date=0 icons= terms= termsName=TermoDeUsoQuilmarKOVANT.md changelog=
programs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --staging) staging=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --jar) jar=$2; shift 2 ;;
    --runtime) runtime=$2; shift 2 ;;
    --level) level=$2; shift 2 ;;
    --date) date=$2; shift 2 ;;
    --program) programs+=("$2"); shift 2 ;;
    --icons) icons=$2; shift 2 ;;
    --terms) terms=$2; shift 2 ;;
    --terms-name) termsName=$2; shift 2 ;;
    --changelog) changelog=$2; shift 2 ;;
    *) echo "assemble-bundle: opção desconhecida: $1" >&2; exit 2 ;;
  esac
done
[ -n "$icons" ] || icons=$staging
[ -n "$terms" ] || terms=$staging/TermoDeUsoQuilmarKOVANT.md
[ -n "$changelog" ] || changelog=$staging/CHANGELOG.md

root="$out.d/root"
rm -rf "$out.d"
mkdir -p "$root"
umask 022

for p in "${programs[@]}"; do
  install -m 0755 "$p" "$root/$(basename "$p")"
done

mkdir -p "$root/lib/plugins"
install -m 0644 "$jar" "$root/lib/kovant-signer-$version.jar"
printf '*.jar\n' > "$root/lib/.gitignore"
: > "$root/lib/plugins/.gitignore"
chmod 0775 "$root/lib/.gitignore" "$root/lib/plugins/.gitignore"

cp -a "$runtime" "$root/jre_amd64"
chmod -R u+rwX,go+rX,go-w "$root/jre_amd64"

install -m 0664 "$icons/kovant-signer.png" "$icons/desinstalador-icon.png" "$icons/instalador-icon.png" "$root/"
install -m 0664 "$changelog" "$root/CHANGELOG.md"
install -m 0664 "$terms" "$root/$termsName"
install -m 0664 "$staging/kovant-signer.desktop" "$root/"

mkdir -p "$root/usr/bin" "$root/usr/share/applications" "$root/usr/share/icons/hicolor/256x256/apps"
install -m 0664 "$staging/kovant-signer.desktop" "$staging/kovant-signer-uninstall.desktop" \
  "$root/usr/share/applications/"
install -m 0664 "$icons/desinstalador-icon.png" \
  "$root/usr/share/icons/hicolor/256x256/apps/kovant-signer-uninstall.png"
ln -s kovant-signer.png "$root/.DirIcon"

find "$root" -type d -exec chmod 0755 {} +

# Packed into a file first, then compressed in pieces: one Zstandard frame for each group of entries (a
# new group starts once the last reached `group` bytes), a frame of its own for a large entry and for the
# signer's JAR. An update patch is made against the earlier release's file: a frame whose entries did not
# change is the same bytes as before, and a change inside one entry reaches no other frame. Each frame
# records its unpacked size (the installer checks the free space against their sum) and its checksum.
LC_ALL=C tar --format=gnu --sort=name --owner=1000 --group=1000 --numeric-owner --mtime="@$date" \
  -C "$root" -cf "$out.d/bundle.tar" .
group=$((4 << 20))
tarSize=$(stat -c %s "$out.d/bundle.tar")
# "block N: NAME" for every entry, in 512-byte blocks; a piece is "index first-block blocks".
LC_ALL=C tar -t --block-number -f "$out.d/bundle.tar" | awk -v group=$((group / 512)) -v end=$((tarSize / 512)) '
  /^block [0-9]+: / && !/: \*\* / {
    at = substr($2, 1, length($2) - 1) + 0
    name = substr($0, index($0, ": ") + 2)
    starts[n] = at; names[n] = name; n++
  }
  END {
    starts[n] = end
    from = 0; pieces = 0
    for (i = 1; i <= n; i++) {
      own = names[i] ~ /\/lib\/kovant-signer-[^\/]*\.jar$/ || starts[i + 1] - starts[i] >= group
      ownBefore = names[i - 1] ~ /\/lib\/kovant-signer-[^\/]*\.jar$/ || starts[i] - starts[i - 1] >= group
      if (i == n || own || ownBefore || starts[i] - from >= group) {
        if (starts[i] > from) printf "%d %d %d\n", pieces++, from, starts[i] - from
        from = starts[i]
      }
    }
  }' > "$out.d/pieces"
# Each piece is cut from the archive into a file of its own, so that zstd records its size; the pieces
# are compressed side by side and joined in order. zstd's multi-threaded output does not depend on the
# number of threads, nor does the order in which the pieces are done.
mkdir -p "$out.d/pieces.d"
while read -r index first blocks; do
  dd if="$out.d/bundle.tar" of="$out.d/pieces.d/$index" bs=512 skip="$first" count="$blocks" status=none
done < "$out.d/pieces"
cut -d' ' -f1 "$out.d/pieces" |
  xargs -P "$(nproc)" -I{} zstd -q -f --check "-$level" -T0 --rm "$out.d/pieces.d/{}" -o "$out.d/pieces.d/{}.zst"
# The version that the bundle belongs to, in a skippable frame first (decoders pass over it): the installer
# refuses a bundle of another version. Magic 0x184D2A50 and the text's length, both little-endian.
tag="quilmar-kovant-bundle $version"
le32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
{ printf '\x50\x2a\x4d\x18'; le32 "${#tag}"; printf '%s' "$tag"; } > "$out.tmp"
while read -r index _; do
  cat "$out.d/pieces.d/$index.zst" >> "$out.tmp"
done < "$out.d/pieces"
rm -rf "$out.d/bundle.tar" "$out.d/pieces" "$out.d/pieces.d"
mv -f "$out.tmp" "$out"
