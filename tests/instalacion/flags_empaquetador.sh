#!/usr/bin/env bash
# A plain configure as a distribution's packager runs it: its own flags in
# CXXFLAGS (here the fortify level newer distributions use), no -D of ours.
# The build must keep that level, not define another over it, and must not
# treat warnings as errors. Usage: flags_empaquetador.sh SOURCE_DIR
set -euo pipefail
fuentes=$1
carpeta=$(mktemp -d)
trap 'rm -rf "$carpeta"' EXIT

CFLAGS="-Wp,-D_FORTIFY_SOURCE=3" CXXFLAGS="-Wp,-D_FORTIFY_SOURCE=3" \
  cmake -S "$fuentes" -B "$carpeta" -G Ninja -Wno-dev -DVURMO_TESTS=OFF -DVURMO_BENCH=OFF >"$carpeta/configurar.log" 2>&1 ||
  { cat "$carpeta/configurar.log"; exit 1; }
cmake --build "$carpeta" --target vurmo_base -j2

comandos=$carpeta/compile_commands.json
fallos=0
falla() { echo "FALLA: $*" >&2; fallos=1; }
grep -q -- '-Wp,-D_FORTIFY_SOURCE=3' "$comandos" || falla "the packager's fortify level is not in the compile commands"
grep -q -- '-D_FORTIFY_SOURCE=2' "$comandos" && falla "the build defines _FORTIFY_SOURCE over the packager's level"
grep -Eq -- '(^|[" ])-Werror([" ]|$)' "$comandos" && falla "a plain configure treats every warning as an error"
grep -q -- '-Werror=format-security' "$comandos" || falla "the hardening flags are gone"
[ "$fallos" -eq 0 ] && echo "the base library builds with the packager's flags"
exit "$fallos"
