# Run by cpack while it stages the Debian package (CPACK_INSTALL_SCRIPTS),
# with the package's settings as cpack has them (-D on cpack's command line
# included): refuses a package without a maintainer to answer for it, and
# writes the changelog that Debian wants of a native package.
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "${CPACK_VURMO_FORMA_MANTENEDOR}")
  message(FATAL_ERROR "The Debian package needs its maintainer as \"Name <address>\" "
                      "(-DVURMO_MANTENEDOR_PAQUETE=...; now '${CPACK_DEBIAN_PACKAGE_MAINTAINER}').")
endif()

# One entry for this version, dated SOURCE_DATE_EPOCH when set (the same
# package from the same sources), else now.
string(TIMESTAMP _fecha "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_texto "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * VurmoSync ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${_fecha}
")
set(_doc "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${_doc}")
file(WRITE "${_doc}/changelog" "${_texto}")
# gzip -9n: no name or time stamp inside, as Debian compresses its documents.
execute_process(COMMAND gzip -9nf "${_doc}/changelog" RESULT_VARIABLE _r)
if(NOT _r EQUAL 0)
  message(FATAL_ERROR "gzip of ${_doc}/changelog failed: ${_r}")
endif()
