# The Debian package that `./dev paquete` builds with cpack: everything the
# install rules put under the prefix, installed under /usr, with the
# dependencies that dpkg-shlibdeps finds for the libraries the program links.

# A Maintainer field as Debian reads it: a name, then an address in <>.
set(VURMO_FORMA_MANTENEDOR "^[^<>,]*[^<>, ] <[^<>@ ]+@[^<> ]+\\.[^<> ]+>$")

# Whoever publishes the package answers for it: there is no default, and
# cpack refuses to pack without a "Name <address>" here (./dev paquete says so
# before building).
set(VURMO_MANTENEDOR_PAQUETE "" CACHE STRING "Maintainer field of the Debian package: Name <address>")
if(VURMO_MANTENEDOR_PAQUETE STREQUAL "VurmoSync")
  # The placeholder that earlier builds cached, never anybody's choice.
  set_property(CACHE VURMO_MANTENEDOR_PAQUETE PROPERTY VALUE "")
endif()
if(NOT VURMO_MANTENEDOR_PAQUETE STREQUAL "" AND NOT VURMO_MANTENEDOR_PAQUETE MATCHES "${VURMO_FORMA_MANTENEDOR}")
  message(FATAL_ERROR "VURMO_MANTENEDOR_PAQUETE is '${VURMO_MANTENEDOR_PAQUETE}', not \"Name <address>\"")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vurmosync)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Instalador y actualizador de mods del Servidor Vurmo")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VURMO_MANTENEDOR_PAQUETE}")
# Not "games": that section holds the games themselves, in /usr/games, and
# this program stays in /usr/bin, where earlier releases' start-at-login
# entries look for it.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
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

# While packing: the maintainer's check and the changelog of this native
# package, which names the maintainer (paquete_cpack.cmake).
set(CPACK_INSTALL_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/paquete_cpack.cmake")
set(CPACK_VURMO_FORMA_MANTENEDOR "${VURMO_FORMA_MANTENEDOR}")

include(CPack)
