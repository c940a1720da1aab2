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

# Packed into a file first, so that zstd records the unpacked size in the frame header: the installer
# checks the free space against it before unpacking.
LC_ALL=C tar --format=gnu --sort=name --owner=1000 --group=1000 --numeric-owner --mtime="@$date" \
  -C "$root" -cf "$out.d/bundle.tar" .
# The version that the bundle belongs to, in a skippable frame first (decoders pass over it): the installer
# refuses a bundle of another version. Magic 0x184D2A50 and the text's length, both little-endian.
tag="quilmar-kovant-bundle $version"
le32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
{ printf '\x50\x2a\x4d\x18'; le32 "${#tag}"; printf '%s' "$tag"; } > "$out.tmp"
# zstd's multi-threaded output does not depend on the number of threads.
zstd -q -f --check "-$level" -T0 -c "$out.d/bundle.tar" >> "$out.tmp"
rm -f "$out.d/bundle.tar"
mv -f "$out.tmp" "$out"
