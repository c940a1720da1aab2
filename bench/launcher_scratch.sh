# Sourced by the benchmarks that run a copy of the launcher. launcher_scratch BUILD NAME prints a new
# scratch directory whose path holds no "/tmp/" (below such a path the launcher takes itself for a
# development copy) and where programs may run: the build directory when it qualifies, else
# /dev/shm or /run. Fails with a message when none does.
launcher_scratch() {
  local build=$1 name=$2 base dir
  for base in "$build" /dev/shm /run; do
    [ -d "$base" ] && [ -w "$base" ] || continue
    base=$(realpath "$base")
    case "$base/" in */tmp/*) continue ;; esac
    dir=$(mktemp -d "$base/$name.XXXXXX") || continue
    if cp /bin/true "$dir/.exec-check" 2>/dev/null && "$dir/.exec-check"; then
      rm -f "$dir/.exec-check"
      echo "$dir"
      return 0
    fi
    rm -rf "$dir"
  done
  echo "nenhum diretório sem \"/tmp/\" no caminho onde se possa executar programas (tentados: $build, /dev/shm, /run)" >&2
  return 1
}
