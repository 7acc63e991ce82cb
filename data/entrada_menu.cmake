# Run by `cmake --install` (and by cpack): writes the menu entry with the
# installed program's full path in Exec, so the entry starts the program from
# any prefix, also one outside PATH. The prefix is only known now (--prefix);
# DESTDIR, a package's staging folder, is no part of that path.
#   VURMO_PLANTILLA  the entry, with @VURMO_EXEC@ where the program goes
#   VURMO_BINDIR     where the program is installed (relative to the prefix)
#   VURMO_DESTINO    where the entry is installed (relative to the prefix)
if(IS_ABSOLUTE "${VURMO_BINDIR}")
  set(_programa "${VURMO_BINDIR}/vurmosync")
else()
  set(_programa "${CMAKE_INSTALL_PREFIX}/${VURMO_BINDIR}/vurmosync")
endif()
if(_programa MATCHES "[\n\r\t]")
  message(FATAL_ERROR "The menu entry cannot name a program path with a control character: ${_programa}")
endif()

# As an Exec argument: quoted when it holds a character the launcher reads as
# its own, with '"', '`', '$' and '\' escaped inside the quotes; '%' doubled.
# Then written as a string value, where '\' takes another backslash.
set(_exec "${_programa}")
string(REPLACE "%" "%%" _exec "${_exec}")
if(_exec MATCHES "[ \"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" _exec "${_exec}")
  set(_exec "\"${_exec}\"")
endif()
# A path holding '%' or a quote cannot head Exec: GLib and systemd look the
# first word up before they read "%%" as '%', and systemd refuses a program's
# name with a quote. env starts it, or nice (by nothing) where env would take
# the path for a variable; neither needs a '$', which systemd's autostart
# generator would not hand on as written.
if(_programa MATCHES "[%'\"]")
  if(_programa MATCHES "=")
    set(_exec "nice -n 0 ${_exec}")
  else()
    set(_exec "env ${_exec}")
  endif()
endif()
string(REPLACE "\\" "\\\\" _exec "${_exec}")

file(READ "${VURMO_PLANTILLA}" _texto)
string(REPLACE "@VURMO_EXEC@" "${_exec}" _texto "${_texto}")
get_filename_component(_nombre "${VURMO_PLANTILLA}" NAME)
string(REGEX REPLACE "\\.in$" "" _nombre "${_nombre}")
if(IS_ABSOLUTE "${VURMO_DESTINO}")
  set(_instalado "${VURMO_DESTINO}/${_nombre}")
else()
  set(_instalado "${CMAKE_INSTALL_PREFIX}/${VURMO_DESTINO}/${_nombre}")
endif()
set(_archivo "$ENV{DESTDIR}${_instalado}")
message(STATUS "Installing: ${_archivo}")
file(WRITE "${_archivo}" "${_texto}")
# The manifest lists it as CMake lists every file it installs: by its path
# under the prefix, without DESTDIR.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_instalado}")
