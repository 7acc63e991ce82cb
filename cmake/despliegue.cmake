# Deployment constants. These cache variables are the only place where the
# community's hosts and keys enter the program. Unset, they fail closed: the
# hosts fall under the reserved .invalid domain and the keys never verify.

set(VURMO_HOST_PRINCIPAL "" CACHE STRING "Primary community host name")
set(VURMO_HOST_RESPALDO "" CACHE STRING "Fallback community host name")
set(VURMO_LLAVE_CATALOGO "" CACHE FILEPATH "minisign public key file that signs catalogues and packs")
set(VURMO_LLAVE_ACTUALIZACION "" CACHE FILEPATH "minisign public key file that signs program releases")

if(VURMO_HOST_PRINCIPAL STREQUAL "")
  message(WARNING "VURMO_HOST_PRINCIPAL is unset: the primary server is vurmo-principal.invalid")
  set(_host_principal "vurmo-principal.invalid")
else()
  set(_host_principal "${VURMO_HOST_PRINCIPAL}")
endif()
if(VURMO_HOST_RESPALDO STREQUAL "")
  message(WARNING "VURMO_HOST_RESPALDO is unset: the fallback server is vurmo-respaldo.invalid")
  set(_host_respaldo "vurmo-respaldo.invalid")
else()
  set(_host_respaldo "${VURMO_HOST_RESPALDO}")
endif()
foreach(_h IN ITEMS "${_host_principal}" "${_host_respaldo}")
  if(NOT _h MATCHES "^[A-Za-z0-9.-]+$")
    message(FATAL_ERROR "Host name '${_h}' holds characters a host name cannot hold")
  endif()
endforeach()

# A placeholder that the verifier can never accept: its key line is missing,
# so every check fails with "llave pública inválida: …".
set(_placeholder "${CMAKE_BINARY_DIR}/generado/llave-sin-configurar.pub")
file(WRITE "${_placeholder}" "untrusted comment: VurmoSync sin llave configurada\n")

function(_vurmo_llave var out)
  set(_ruta "${${var}}")
  if(_ruta STREQUAL "")
    message(WARNING "${var} is unset: every signature it should check is refused")
    set(${out} "${_placeholder}" PARENT_SCOPE)
    return()
  endif()
  if(NOT EXISTS "${_ruta}")
    message(FATAL_ERROR "${var}: ${_ruta} does not exist")
  endif()
  file(STRINGS "${_ruta}" _lineas)
  list(LENGTH _lineas _n)
  set(_ok FALSE)
  if(_n GREATER_EQUAL 2)
    list(GET _lineas 0 _l0)
    list(GET _lineas 1 _l1)
    if(_l0 MATCHES "^untrusted comment: " AND _l1 MATCHES "^RW[A-Za-z0-9+/]+$")
      string(LENGTH "${_l1}" _len)
      if(_len EQUAL 56)
        set(_ok TRUE)
      endif()
    endif()
  endif()
  if(NOT _ok)
    message(FATAL_ERROR "${var}: ${_ruta} is not a minisign public key file")
  endif()
  set(${out} "${_ruta}" PARENT_SCOPE)
endfunction()

_vurmo_llave(VURMO_LLAVE_CATALOGO _llave_catalogo)
_vurmo_llave(VURMO_LLAVE_ACTUALIZACION _llave_actualizacion)

set(VURMO_HOST_PRINCIPAL_EFECTIVO "${_host_principal}")
set(VURMO_HOST_RESPALDO_EFECTIVO "${_host_respaldo}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/despliegue.h.in" "${CMAKE_BINARY_DIR}/generado/base/despliegue_hosts.h" @ONLY)

# Debian's root certificates, embedded so the client never reads the system store.
set(VURMO_RAICES_CA "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle of trusted roots to embed")

set(VURMO_LLAVE_CATALOGO_ARCHIVO "${_llave_catalogo}")
set(VURMO_LLAVE_ACTUALIZACION_ARCHIVO "${_llave_actualizacion}")
