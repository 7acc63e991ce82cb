#!/usr/bin/env bash
# Installs the build under /usr inside a temporary DESTDIR, as a package does,
# and checks what the desktop reads there: the menu entry and the metadata
# (with the desktop's own validators), the icons, and that every one of them
# names the program by the same application id. Then installs it under a
# prefix outside PATH, where the menu entry must still start the program, and
# removes it again by the install manifest.
#   archivos_instalados.sh BUILD VERSION LANZAR_ENTRADA
# (LANZAR_ENTRADA starts an entry as systemd's autostart generator would:
# tests/instalacion/lanzar_entrada.cpp.)
set -euo pipefail
build=$1
version=$2
lanzar_entrada=$3
id=online.serversvurmo.vurmosync

destino=$(mktemp -d)
# Scratch files of the checks, outside DESTDIR: the staged tree holds only
# what the install wrote.
trabajo=$(mktemp -d)
trap 'rm -rf "$destino" "$trabajo"' EXIT
fallos=0
fallo() {
  echo "FALLO: $*" >&2
  fallos=$((fallos + 1))
}

DESTDIR=$destino cmake --install "$build" --prefix /usr >/dev/null
usr=$destino/usr
entrada=$usr/share/applications/$id.desktop
metainfo=$usr/share/metainfo/$id.metainfo.xml

for f in bin/vurmosync share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
  share/man/man1/vurmosync.1.gz share/doc/vurmosync/copyright share/icons/hicolor/32x32/apps/$id.png share/icons/hicolor/128x128/apps/$id.png \
  share/icons/hicolor/256x256/apps/$id.png share/icons/hicolor/scalable/apps/$id.svg; do
  [ -f "$usr/$f" ] || fallo "missing $f"
done
[ "$fallos" -eq 0 ] || exit 1
# Nothing else: no test, tool or library of the build.
otros=$(cd "$destino" && find . -type f | grep -v -e "^./usr/bin/vurmosync$" -e "^./usr/share/applications/" \
  -e "^./usr/share/metainfo/" -e "^./usr/share/icons/hicolor/" -e "^./usr/share/man/man1/vurmosync.1.gz$" \
  -e "^./usr/share/doc/vurmosync/copyright$" || true)
[ -z "$otros" ] || fallo "unexpected installed files: $otros"

# The validators: any complaint fails (desktop-file-validate says nothing
# when all is well; appstreamcli fails on errors and warnings).
salida=$(desktop-file-validate "$entrada" 2>&1) || true
[ -z "$salida" ] || fallo "desktop-file-validate: $salida"
appstreamcli validate --no-net "$metainfo" >/dev/null 2>&1 || fallo "appstreamcli: $(appstreamcli validate --no-net "$metainfo" 2>&1)"

# The same id everywhere: the entry's file name, its icon and the window class
# the program gives its window; the metadata's id and launchable.
valor() { grep -m1 "^$1=" "$entrada" | cut -d= -f2-; }
[ "$(valor Name)" = "VurmoSync" ] || fallo "Name is '$(valor Name)'"
# The program by its full path under the prefix, never under DESTDIR.
[ "$(valor Exec)" = "/usr/bin/vurmosync" ] || fallo "Exec is '$(valor Exec)'"
[ "$(valor Icon)" = "$id" ] || fallo "Icon is '$(valor Icon)'"
[ "$(valor StartupWMClass)" = "$id" ] || fallo "StartupWMClass is '$(valor StartupWMClass)'"
[ "$(valor Categories)" = "Game;" ] || fallo "Categories is '$(valor Categories)'"
grep -q "<id>$id</id>" "$metainfo" || fallo "metainfo id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fallo "metainfo launchable"
grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"/>" "$metainfo" || fallo "metainfo release"
grep -q '<content_rating type="oars-1.1">' "$metainfo" || fallo "metainfo content rating"

# Each PNG at the size its folder names.
for tam in 32 128 256; do
  medida=$(identify -format '%wx%h' "$usr/share/icons/hicolor/${tam}x${tam}/apps/$id.png")
  [ "$medida" = "${tam}x${tam}" ] || fallo "${tam}x${tam} icon is $medida"
done

# The installed program answers without a display.
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$usr/bin/vurmosync" --version)" = "VurmoSync $version" ] ||
  fallo "the installed program's --version"

# The manual page, as man renders it (and as man's warnings, which lintian
# reads, find nothing in it): its name line as the program's name, what the
# program's own --help says, the exit statuses the program really gives, and
# the files it keeps.
manual=$trabajo/vurmosync.1
zcat "$usr/share/man/man1/vurmosync.1.gz" >"$manual"
avisos=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null) ||
  fallo "man cannot render the manual page: $avisos"
[ -z "$avisos" ] || fallo "man warns about the manual page: $avisos"
pagina=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$manual" 2>/dev/null | sed 's/  */ /g')
que_es=$(lexgrog "$manual" 2>&1 || true)
[ "$que_es" = "$manual: \"vurmosync - instalador y actualizador de mods del Servidor Vurmo\"" ] ||
  fallo "the manual page's name line: $que_es"
for seccion in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES; do
  grep -qx "$seccion" <<<"$pagina" || fallo "the manual page has no $seccion section"
done
grep -qx ' vurmosync \[--oculto\]' <<<"$pagina" || fallo "the manual page's synopsis: $pagina"
# DESCRIPTION says what --help says after its usage lines, which SYNOPSIS has.
descripcion=$(sed -n '/^DESCRIPTION$/,/^EXIT STATUS$/p' <<<"$pagina")
grep -qx ' VurmoSync: instalador y actualizador de mods del Servidor Vurmo\.' <<<"$descripcion" ||
  fallo "the manual page's DESCRIPTION lacks what the program is: $descripcion"
if grep -q -e 'Uso:' -e '^ *vurmosync ' <<<"$descripcion"; then
  fallo "the manual page's DESCRIPTION repeats the usage lines: $descripcion"
fi
while read -r opcion texto; do
  grep -qF -- "$texto" <<<"$pagina" || fallo "the manual page lacks --help's line for $opcion: $texto"
done < <(env -u DISPLAY -u WAYLAND_DISPLAY "$usr/bin/vurmosync" --help | sed -n 's/^ *\(--[a-z]*\)  *\(.*\)$/\1 \2/p')
# Each status as the program gives it, and the page's line for it.
casa=$trabajo/casa
mkdir -p "$casa"
estado=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$casa" XDG_CONFIG_HOME="$casa/.config" "$usr/bin/vurmosync" \
  >"$trabajo/sin-pantalla.log" 2>&1 || estado=$?
[ "$estado" -eq 101 ] || fallo "without a display the program ends with $estado: $(cat "$trabajo/sin-pantalla.log")"
estado=0
env -u DISPLAY -u WAYLAND_DISPLAY "$usr/bin/vurmosync" --version >/dev/full 2>/dev/null || estado=$?
[ "$estado" -eq 1 ] || fallo "--version that cannot write ends with $estado"
# The display goes away while the program runs: the X server it shows its
# window on ends, once the window holds the page (the web view has made its
# data folder).
casa_x=$trabajo/casa-x
mkdir -p "$casa_x"
dbus-run-session -- bash -c '
  trabajo=$1 casa=$2 programa=$3
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$trabajo/pantalla" >/dev/null 2>&1 &
  x=$!
  for _ in $(seq 100); do [ -s "$trabajo/pantalla" ] && break; sleep 0.1; done
  env -u WAYLAND_DISPLAY DISPLAY=":$(cat "$trabajo/pantalla")" HOME="$casa" XDG_CONFIG_HOME="$casa/.config" \
    XDG_DATA_HOME="$casa/.local/share" XDG_CACHE_HOME="$casa/.cache" "$programa" >"$trabajo/pantalla-ida.log" 2>&1 &
  p=$!
  for _ in $(seq 600); do
    { [ -d "$casa/.local/share/online.serversvurmo.vurmosync" ] || ! kill -0 "$p" 2>/dev/null; } && break
    sleep 0.1
  done
  if ! [ -d "$casa/.local/share/online.serversvurmo.vurmosync" ]; then
    kill -9 "$p" "$x" 2>/dev/null
    echo "nothing: its window never held the page" >"$trabajo/estado-x"
    exit
  fi
  kill "$x"
  for _ in $(seq 300); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$p" 2>/dev/null; then
    kill -9 "$p"
    echo "nothing: it still ran 30 s later" >"$trabajo/estado-x"
    exit
  fi
  estado=0
  wait "$p" || estado=$?
  echo "$estado" >"$trabajo/estado-x"
' _ "$trabajo" "$casa_x" "$usr/bin/vurmosync" >/dev/null 2>&1
estado=$(cat "$trabajo/estado-x" 2>/dev/null || echo "nothing: the session did not run")
[ "$estado" = 1 ] ||
  fallo "the program whose display went away ends with $estado: $(cat "$trabajo/pantalla-ida.log")"
for linea in "^ 0 Terminó bien: " "^ 1 --help o --version no pudo escribir su salida; o la pantalla se fue mientras corría" \
  "^ 101 No pudo iniciar\. Sin pantalla " \
  "^ ~/.config/VurmoSync/ajustes.json$" "^ ~/.config/VurmoSync/sesion-mercado$" "^ ~/.minecraft/vurmosync/$" \
  "^ ~/.config/autostart/VurmoSync.desktop$"; do
  grep -q -- "$linea" <<<"$pagina" || fallo "the manual page has no line $linea"
done

# The copyright file names the page font by the name in the font file its
# stanza lists, the packed copy by the name the build gave it, and every
# character the build redrew in it.
fuentes=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
python=$(sed -n 's/^VURMO_PYTHON3:FILEPATH=//p' "$build/CMakeCache.txt")
copyright=$usr/share/doc/vurmosync/copyright
ttf=$(sed -n 's/^Files: \(.*\.ttf\)$/\1/p' "$copyright")
# The Comment of that stanza on one line.
comentario=$(awk -v ttf="$ttf" '
  $0 == "Files: " ttf { dentro = 1; next }
  dentro && /^$/ { exit }
  dentro && /^Comment:/ { sub(/^Comment: */, ""); texto = $0; seguir = 1; next }
  dentro && seguir && /^ / { sub(/^ +/, ""); texto = texto " " $0; next }
  { seguir = 0 }
  END { print texto }' "$copyright")
if [ -z "$ttf" ] || [ ! -f "$fuentes/$ttf" ]; then
  fallo "the copyright file's font stanza names no font of the sources: '$ttf'"
else
  # One line each: the font's family, the packed copy's, then the redrawn
  # characters.
  mapfile -t nombres < <("$python" - "$fuentes/$ttf" "$build/generado/configuracion/Jersey10-Regular.ttf" \
    "$fuentes/tools" <<'FIN'
import sys
sys.path.insert(0, sys.argv[3])
from fontTools.ttLib import TTFont
import fuente_pixel
original = TTFont(sys.argv[1])
print(original["name"].getDebugName(1))
print(TTFont(sys.argv[2])["name"].getDebugName(1))
caracteres = {nombre: chr(c) for c, nombre in original.getBestCmap().items()}
for nombre in fuente_pixel.GLIFOS:
    if nombre in caracteres:
        print(caracteres[nombre])
FIN
  )
  if [ "${#nombres[@]}" -lt 3 ]; then
    fallo "cannot read the page fonts' names: ${nombres[*]}"
  else
    grep -qF "The pages' pixel font, ${nombres[0]}, and its licence" <<<"$comentario" ||
      fallo "the copyright file does not name the page font ${nombres[0]}: $comentario"
    grep -qF "\"${nombres[1]}\"" <<<"$comentario" ||
      fallo "the copyright file does not name the packed font ${nombres[1]}: $comentario"
    for c in "${nombres[@]:2}"; do
      grep -qF " $c " <<<"$comentario " || fallo "the copyright file does not say that $c is redrawn: $comentario"
    done
  fi
fi

# The staged install's manifest lists every file as CMake lists what it
# installs, the written menu entry too: by its path under the prefix, not
# under DESTDIR. The README's recipe for a staged install removes them all
# inside DESTDIR, and nothing of the live system.
manifiesto=$build/install_manifest.txt
instalados=$(cd "$destino" && find . -type f | sed 's|^\.||' | sort)
[ "$(sort "$manifiesto")" = "$instalados" ] ||
  fallo "the staged install's manifest is not the list of installed files under the prefix: $(cat "$manifiesto")"
receta="xargs -d '\\n' -I{} rm -f -- \"/tmp/stage{}\" < build/install_manifest.txt"
fuentes_readme=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")/README.md
grep -qF -- "$receta" "$fuentes_readme" || fallo "README.md lacks the staged removal: $receta"
vivo_antes=$(ls -l /usr/bin/vurmosync /usr/share/applications/$id.desktop 2>&1 || true)
xargs -d '\n' -I{} rm -f -- "$destino{}" <"$manifiesto"
restos=$(find "$destino" -type f)
[ -z "$restos" ] || fallo "left in DESTDIR after removing the manifest's files: $restos"
[ "$(ls -l /usr/bin/vurmosync /usr/share/applications/$id.desktop 2>&1 || true)" = "$vivo_antes" ] ||
  fallo "removing the staged install touched the live /usr"

# Under a prefix outside PATH (with a blank in it, which Exec must quote): the
# entry's Exec names the program installed there, which runs.
prefijo="$destino/otro prefijo"
cmake --install "$build" --prefix "$prefijo" >/dev/null
entrada=$prefijo/share/applications/$id.desktop
exec_otro=$(valor Exec)
[ "$exec_otro" = "\"$prefijo/bin/vurmosync\"" ] || fallo "Exec under $prefijo is '$exec_otro'"
programa=${exec_otro#\"}
programa=${programa%\"}
if [ -x "$programa" ]; then
  [ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$programa" --version)" = "VurmoSync $version" ] ||
    fallo "the program that Exec names under $prefijo"
else
  fallo "Exec under $prefijo names no executable: $programa"
fi
salida=$(desktop-file-validate "$entrada" 2>&1) || true
[ -z "$salida" ] || fallo "desktop-file-validate under $prefijo: $salida"
# The install manifest lists every file, the written menu entry too, so
# removing what it lists leaves nothing behind.
manifiesto=$build/install_manifest.txt
grep -qxF "$entrada" "$manifiesto" || fallo "the install manifest lacks $entrada"
xargs -d '\n' rm -f <"$manifiesto"
restos=$(find "$prefijo" -type f)
[ -z "$restos" ] || fallo "left after removing the manifest's files: $restos"

# Under prefixes holding '%', an apostrophe and a blank, and '%' with '=':
# GLib (gio launch) and systemd's autostart generator both start the program
# that Exec names, here a stand-in that writes down its arguments.
registro=$destino/registro
export REGISTRO_SUPLENTE=$registro
for prefijo in "$destino/Pedro's Apps" "$destino/100% x" "$destino/100%=listo"; do
  cmake --install "$build" --prefix "$prefijo" >/dev/null
  entrada=$prefijo/share/applications/$id.desktop
  salida=$(desktop-file-validate "$entrada" 2>&1) || true
  [ -z "$salida" ] || fallo "desktop-file-validate under $prefijo: $salida"
  printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" > "$REGISTRO_SUPLENTE"\n' >"$prefijo/bin/vurmosync"
  rm -f "$registro"
  if gio launch "$entrada" 2>"$destino/gio"; then
    for _ in $(seq 100); do
      [ -s "$registro" ] && break
      sleep 0.1
    done
    [ "$(cat "$registro" 2>/dev/null)" = "$prefijo/bin/vurmosync" ] ||
      fallo "gio launch under $prefijo started: $(cat "$registro" 2>&1)"
  else
    fallo "gio launch under $prefijo: $(cat "$destino/gio")"
  fi
  rm -f "$registro"
  if "$lanzar_entrada" "$entrada" 2>"$destino/systemd"; then
    [ "$(cat "$registro" 2>/dev/null)" = "$prefijo/bin/vurmosync" ] ||
      fallo "systemd's generator under $prefijo started: $(cat "$registro" 2>&1)"
  else
    fallo "systemd's generator under $prefijo: $(cat "$destino/systemd")"
  fi
done

[ "$fallos" -eq 0 ] || exit 1
echo "instalación: ok"
