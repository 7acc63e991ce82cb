#!/usr/bin/env bash
# Installs the build under /usr inside a temporary DESTDIR, as a package does,
# and checks what the desktop reads there: the menu entry and the metadata
# (with the desktop's own validators), the icons, and that every one of them
# names the program by the same application id.
#   archivos_instalados.sh BUILD VERSION
set -euo pipefail
build=$1
version=$2
id=online.serversvurmo.vurmosync

destino=$(mktemp -d)
trap 'rm -rf "$destino"' EXIT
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
  share/icons/hicolor/32x32/apps/$id.png share/icons/hicolor/128x128/apps/$id.png \
  share/icons/hicolor/256x256/apps/$id.png share/icons/hicolor/scalable/apps/$id.svg; do
  [ -f "$usr/$f" ] || fallo "missing $f"
done
[ "$fallos" -eq 0 ] || exit 1
# Nothing else: no test, tool or library of the build.
otros=$(cd "$destino" && find . -type f | grep -v -e "^./usr/bin/vurmosync$" -e "^./usr/share/applications/" \
  -e "^./usr/share/metainfo/" -e "^./usr/share/icons/hicolor/" || true)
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
[ "$(valor Exec)" = "vurmosync" ] || fallo "Exec is '$(valor Exec)'"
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

[ "$fallos" -eq 0 ] || exit 1
echo "instalación: ok"
