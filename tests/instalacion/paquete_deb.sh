#!/usr/bin/env bash
# Builds the Debian package from the build with cpack into a temporary folder
# and checks it: it holds the program, the desktop entry, the metadata and the
# icons under /usr, is filed under games, and depends on the libraries the
# program links (found by dpkg-shlibdeps).
#   paquete_deb.sh BUILD VERSION
set -euo pipefail
build=$1
version=$2
id=online.serversvurmo.vurmosync

salida=$(mktemp -d)
trap 'rm -rf "$salida"' EXIT
fallos=0
fallo() {
  echo "FALLO: $*" >&2
  fallos=$((fallos + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$salida" >"$salida/cpack.log" 2>&1; then
  cat "$salida/cpack.log" >&2
  exit 1
fi
deb=$salida/vurmosync_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$salida" >&2; echo "FALLO: no $deb" >&2; exit 1; }

contenido=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/vurmosync ./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml \
  ./usr/share/icons/hicolor/32x32/apps/$id.png ./usr/share/icons/hicolor/128x128/apps/$id.png \
  ./usr/share/icons/hicolor/256x256/apps/$id.png ./usr/share/icons/hicolor/scalable/apps/$id.svg; do
  grep -qxF "$f" <<<"$contenido" || fallo "the package lacks $f"
done

campo() { dpkg-deb -f "$deb" "$1"; }
[ "$(campo Package)" = "vurmosync" ] || fallo "Package is '$(campo Package)'"
[ "$(campo Version)" = "$version" ] || fallo "Version is '$(campo Version)'"
[ "$(campo Section)" = "games" ] || fallo "Section is '$(campo Section)'"
dependencias=$(campo Depends)
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libnotify4; do
  grep -q "\b$lib\b" <<<"$dependencias" || fallo "Depends lacks $lib: $dependencias"
done

# The program in the package runs.
dpkg-deb -x "$deb" "$salida/raiz"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$salida/raiz/usr/bin/vurmosync" --version)" = "VurmoSync $version" ] ||
  fallo "the packaged program's --version"

[ "$fallos" -eq 0 ] || exit 1
echo "paquete: ok ($(du -h "$deb" | cut -f1))"
