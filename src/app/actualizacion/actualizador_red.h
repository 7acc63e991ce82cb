// The self-updater's own HTTP client over libcurl. Unlike the program's
// client it trusts the system's certificate store.
#pragma once

#include <string>
#include <vector>

#include "app/actualizacion/actualizador.h"

namespace vurmo {

// Settings only tests pass; production never builds one.
struct OpcionesPruebaActualizador {
  // PEM certificates to trust; libcurl then reads them in place of the
  // system's bundle file.
  std::string raices_extra_pem;
  // Host names whose connections go to 127.0.0.1 (same port, same TLS name).
  std::vector<std::string> hosts_locales;
};

// GET with the user agent `agente`, following at most 10 redirects, TLS
// certificates and host names checked against the system store, no total
// time limit; a transfer that receives nothing for 60 s is given up. An
// answer whose Transfer-Encoding names any coding but chunked is refused
// before its body is read (Red "error decoding response body for url (…)"),
// and so is a body past the limit or one that cannot be held in memory (Red
// "request or response body error for url (…)").
PedirActualizador pedir_del_actualizador(std::string agente);
// The same client with test settings; never a proxy from the environment.
PedirActualizador pedir_del_actualizador(std::string agente, const OpcionesPruebaActualizador& prueba);

}  // namespace vurmo
