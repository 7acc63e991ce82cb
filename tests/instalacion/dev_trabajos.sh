#!/usr/bin/env bash
# The build jobs of ./dev: CMAKE_BUILD_PARALLEL_LEVEL when it is set, else
# one per processor; a value that is no number of jobs stops it before it
# builds anything. ./dev runs here with stand-ins for cmake, nproc and the
# package tools, which only write down how they were called.
#   dev_trabajos.sh SOURCE_DIR
set -euo pipefail
fuentes=$1
carpeta=$(mktemp -d)
trap 'rm -rf "$carpeta"' EXIT
fallos=0
falla() { echo "FALLA: $*" >&2; fallos=1; }

falsos=$carpeta/falsos
mkdir -p "$falsos"
cat >"$falsos/cmake" <<'FIN'
#!/bin/sh
echo "cmake $*" >>"$REGISTRO"
FIN
printf '#!/bin/sh\necho 7\n' >"$falsos/nproc"
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$falsos/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$falsos/node"
printf '#!/bin/sh\nexit 0\n' >"$falsos/npm"
chmod +x "$falsos"/*

# ./dev build with CMAKE_BUILD_PARALLEL_LEVEL as given ("-" unset), then the
# jobs of its build, or "no build" when it built nothing, and its status.
construir() {
  local nivel=$1 estado=0
  export REGISTRO=$carpeta/registro
  : >"$REGISTRO"
  if [ "$nivel" = - ]; then
    env -u CMAKE_BUILD_PARALLEL_LEVEL PATH="$falsos:$PATH" VURMO_BUILD="$carpeta/build" \
      bash "$fuentes/dev" build >"$carpeta/salida" 2>&1 || estado=$?
  else
    env CMAKE_BUILD_PARALLEL_LEVEL="$nivel" PATH="$falsos:$PATH" VURMO_BUILD="$carpeta/build" \
      bash "$fuentes/dev" build >"$carpeta/salida" 2>&1 || estado=$?
  fi
  local linea
  linea=$(grep -- '--build' "$REGISTRO" || true)
  if [ -z "$linea" ]; then
    echo "no build, status $estado"
  else
    echo "$(grep -o -- ' -j[^ ]*' <<<"$linea" | tr -d ' '), status $estado"
  fi
}

# Whether the real cmake --build takes the value as CMAKE_BUILD_PARALLEL_LEVEL
# ("-" unset), in a project with nothing to build.
mkdir -p "$carpeta/vacio"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(vacio NONE)\n' >"$carpeta/vacio/CMakeLists.txt"
cmake -S "$carpeta/vacio" -B "$carpeta/vacio/b" -G Ninja >/dev/null
cmake_acepta() {
  if [ "$1" = - ]; then
    env -u CMAKE_BUILD_PARALLEL_LEVEL cmake --build "$carpeta/vacio/b" >/dev/null 2>&1
  else
    env CMAKE_BUILD_PARALLEL_LEVEL="$1" cmake --build "$carpeta/vacio/b" >/dev/null 2>&1
  fi
}

# CMAKE_BUILD_PARALLEL_LEVEL | what ./dev build does. It takes what cmake
# takes, as a number of jobs (leading blanks, "+" and zeros; decimal, so
# 010 is ten), and refuses at once what cmake would refuse only later.
while IFS='|' read -r nivel quiero; do
  visto=$(construir "$nivel")
  [ "$visto" = "$quiero" ] ||
    falla "CMAKE_BUILD_PARALLEL_LEVEL '$nivel': $visto, wanted $quiero; ./dev said: $(cat "$carpeta/salida")"
  if cmake_acepta "$nivel"; then cmake_dice=0; else cmake_dice=2; fi
  [ "${visto##*status }" = "$cmake_dice" ] ||
    falla "CMAKE_BUILD_PARALLEL_LEVEL '$nivel': ./dev $visto, but cmake --build $([ "$cmake_dice" = 0 ] && echo takes || echo refuses) it"
done <<'CASOS'
-|-j7, status 0
|-j7, status 0
3|-j3, status 0
04|-j4, status 0
+4|-j4, status 0
 +4|-j4, status 0
010|-j10, status 0
2147483647|-j2147483647, status 0
0|no build, status 2
00|no build, status 2
+0|no build, status 2
tres|no build, status 2
 |no build, status 2
4 |no build, status 2
0x10|no build, status 2
1e3|no build, status 2
-2|no build, status 2
2147483648|no build, status 2
4294967300|no build, status 2
99999999999999999999|no build, status 2
CASOS
grep -q "CMAKE_BUILD_PARALLEL_LEVEL must be a number of jobs from 1 to 2147483647, not '99999999999999999999'" \
  "$carpeta/salida" || falla "the refusal does not name the value: $(cat "$carpeta/salida")"

[ "$fallos" -eq 0 ] && echo "./dev builds with the jobs it is given"
exit "$fallos"
