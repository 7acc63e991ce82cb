# The Debian package that `./dev paquete` builds with cpack: everything the
# install rules put under the prefix, installed under /usr, with the
# dependencies that dpkg-shlibdeps finds for the libraries the program links.

set(VURMO_MANTENEDOR_PAQUETE "VurmoSync" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vurmosync)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Instalador y actualizador de mods del Servidor Vurmo")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VURMO_MANTENEDOR_PAQUETE}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The long description, under the summary.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "VurmoSync mantiene al día los perfiles de mods de Minecraft de la comunidad:\n"
       "muestra su catálogo firmado, instala cada perfil en una carpeta de juego\n"
       "propia verificando cada descarga, lo actualiza y lo registra en el launcher\n"
       "oficial.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the notification-area
# icon's library and xdg-open for links and folders.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libayatana-appindicator3-1 | libappindicator3-1, xdg-utils")

include(CPack)
