#!/usr/bin/env bash
# Builds the Debian package from the build with cpack into a temporary folder
# and checks it: it holds the program, the desktop entry, the metadata, the
# icons, the manual page, the copyright file and the changelog under /usr, its
# menu entry starts /usr/bin/vurmosync, it depends on the libraries the
# program links (found by dpkg-shlibdeps), its program is built hardened, and
# lintian finds nothing to warn about. Without a maintainer cpack refuses.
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

# No maintainer, no package.
if cpack --config "$build/CPackConfig.cmake" -G DEB -B "$salida/sin" -D CPACK_DEBIAN_PACKAGE_MAINTAINER= \
  >"$salida/sin.log" 2>&1; then
  fallo "cpack made a package without a maintainer"
fi
grep -q 'needs its maintainer as "Name <address>"' "$salida/sin.log" || fallo "cpack without a maintainer: $(cat "$salida/sin.log")"

# The test's own maintainer, for this scratch package only.
mantenedor="Pruebas de VurmoSync <pruebas@vurmosync.invalid>"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$salida" -D "CPACK_DEBIAN_PACKAGE_MAINTAINER=$mantenedor" \
  >"$salida/cpack.log" 2>&1; then
  cat "$salida/cpack.log" >&2
  exit 1
fi
deb=$salida/vurmosync_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$salida" >&2; echo "FALLO: no $deb" >&2; exit 1; }

contenido=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/vurmosync ./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml \
  ./usr/share/man/man1/vurmosync.1.gz ./usr/share/doc/vurmosync/copyright ./usr/share/doc/vurmosync/changelog.gz \
  ./usr/share/icons/hicolor/32x32/apps/$id.png ./usr/share/icons/hicolor/128x128/apps/$id.png \
  ./usr/share/icons/hicolor/256x256/apps/$id.png ./usr/share/icons/hicolor/scalable/apps/$id.svg; do
  grep -qxF "$f" <<<"$contenido" || fallo "the package lacks $f"
done

campo() { dpkg-deb -f "$deb" "$1"; }
[ "$(campo Package)" = "vurmosync" ] || fallo "Package is '$(campo Package)'"
[ "$(campo Version)" = "$version" ] || fallo "Version is '$(campo Version)'"
[ "$(campo Section)" = "utils" ] || fallo "Section is '$(campo Section)'"
[ "$(campo Maintainer)" = "$mantenedor" ] || fallo "Maintainer is '$(campo Maintainer)'"
dependencias=$(campo Depends)
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libnotify4; do
  grep -q "\b$lib\b" <<<"$dependencias" || fallo "Depends lacks $lib: $dependencias"
done

# The program in the package runs.
dpkg-deb -x "$deb" "$salida/raiz"
programa=$salida/raiz/usr/bin/vurmosync
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$programa" --version)" = "VurmoSync $version" ] ||
  fallo "the packaged program's --version"

# The menu entry starts the installed program, not the staging folder's.
exec_menu=$(grep -m1 '^Exec=' "$salida/raiz/usr/share/applications/$id.desktop" | cut -d= -f2-)
[ "$exec_menu" = "/usr/bin/vurmosync" ] || fallo "the package's menu entry has Exec=$exec_menu"

# The changelog is this version's, signed by the maintainer.
zcat "$salida/raiz/usr/share/doc/vurmosync/changelog.gz" | head -1 | grep -qF "vurmosync ($version) " ||
  fallo "changelog: $(zcat "$salida/raiz/usr/share/doc/vurmosync/changelog.gz" | head -1)"
zcat "$salida/raiz/usr/share/doc/vurmosync/changelog.gz" | grep -qF " -- $mantenedor  " || fallo "changelog trailer"

# Hardened as the distribution builds: PIE, full RELRO with immediate binding,
# the stack protector and fortified libc calls.
readelf -hW "$programa" | grep -q 'Type: *DYN' || fallo "the program is not PIE"
readelf -lW "$programa" | grep -q 'GNU_RELRO' || fallo "no read-only relocations"
readelf -dW "$programa" | grep -q 'FLAGS.*BIND_NOW\|FLAGS_1.*NOW' || fallo "no immediate binding"
simbolos=$(readelf --dyn-syms -W "$programa")
grep -q '__stack_chk_fail' <<<"$simbolos" || fallo "no stack protector"
grep -q '__[a-z_]*_chk@' <<<"$simbolos" || fallo "no fortified libc functions"

# What Debian's own checks say: no error and no warning (lintian warns as
# root that it runs as root; that line is no finding).
if ! lintian --fail-on error,warning "$deb" >"$salida/lintian.log" 2>&1; then
  fallo "lintian: $(grep -v 'root privileges' "$salida/lintian.log")"
fi

[ "$fallos" -eq 0 ] || exit 1
echo "paquete: ok ($(du -h "$deb" | cut -f1))"
