#!/bin/bash
# What a hostile preferences file costs the launcher: wall time and peak memory of whole launcher runs
# with an ordinary preferences file (the reference row) and with a FIFO, links to /dev/zero and
# /dev/urandom and an oversized file at its path. Each row is the median of its runs; the rows take
# turns run by run. The "java" is /bin/true and the version request goes to a port where nothing
# listens, so a row measures the launcher alone.
#
#   bench/hostile_preferences.sh [build dir] [runs per row]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${2:-20}"
launcher="$build/installers/lancador-comum-a-todas-as-plataformas/quilmar-kovant"
[ -x "$launcher" ] || { echo "quilmar-kovant não encontrado em $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time (pacote time) é necessário" >&2; exit 1; }

source "$here/launcher_scratch.sh"
scratch="$(launcher_scratch "$build" bench-prefs)"
trap 'rm -rf "$scratch"' EXIT
app="$scratch/app"
mkdir -p "$app/jre_amd64/bin" "$app/lib/plugins"
cp "$launcher" "$app/quilmar-kovant"
cp /bin/true "$app/jre_amd64/bin/java"
: > "$app/lib/kovant-signer-4.5.1.jar"

cases=(ordinary fifo zero urandom oversized)
for c in "${cases[@]}"; do
    mkdir -p "$scratch/$c/.kovant"
    p="$scratch/$c/.kovant/update_config.json"
    case $c in
    ordinary) printf '{\n  "always_update": false\n}' > "$p" ;;
    fifo) mkfifo "$p" ;;
    zero) ln -s /dev/zero "$p" ;;
    urandom) ln -s /dev/urandom "$p" ;;
    oversized) { printf '{"always_update": false}'; head -c $((1024 * 1024)) /dev/zero | tr '\0' ' '; } > "$p" ;;
    esac
done

declare -A secs kib
for ((i = 0; i < runs; i++)); do
    for c in "${cases[@]}"; do
        out="$(HOME="$scratch/$c" PATH=/nonexistent QUILMAR_UPDATE_URL=http://127.0.0.1:9/v \
            /usr/bin/timeout 30 /usr/bin/time -f '%e %M' "$app/quilmar-kovant" 2>&1 >/dev/null | tail -1)"
        secs[$c]+="${out% *} "
        kib[$c]+="${out#* } "
    done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
printf '%-10s %10s %14s\n' "caso" "tempo (s)" "pico RSS (KiB)"
for c in "${cases[@]}"; do
    printf '%-10s %10s %14s\n' "$c" "$(median <<< "${secs[$c]}")" "$(median <<< "${kib[$c]}")"
done
