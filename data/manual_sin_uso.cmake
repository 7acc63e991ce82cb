# Run on the manual page help2man wrote: its DESCRIPTION opens with the usage
# lines of --help ("Uso: …"), which help2man takes for a synopsis only when
# they start with its own word "Usage". The page's SYNOPSIS already says them
# (vurmosync.h2m), so they go from DESCRIPTION; a page without them where they
# are looked for stops the build, so that a help2man that writes them
# otherwise is seen.
#   VURMO_MANUAL  the page
file(READ "${VURMO_MANUAL}" _pagina)
set(_uso "\n\\.SH DESCRIPTION\nUso: [^\n]*\n(\\.IP\n[^\n]*\n)*\\.PP\n")
if(NOT _pagina MATCHES "${_uso}")
  message(FATAL_ERROR "${VURMO_MANUAL}: no usage lines where DESCRIPTION begins")
endif()
string(REGEX REPLACE "${_uso}" "\n.SH DESCRIPTION\n" _pagina "${_pagina}")
file(WRITE "${VURMO_MANUAL}" "${_pagina}")
